// Unix socket helpers shared by the HID layer and the simulated machines:
// a path too long for sun_path goes through its folder's /proc/self/fd entry.
// Return 0 or -1 with errno set.
#pragma once

int connect_unix_path(int fd, const char* path);
int bind_unix_path(int fd, const char* path);
