// The HID layer and the listener told of devices found gone, as set in hooks().
#include "link/hid_device.h"

#include "common/hooks.h"

HidBackend* installed_hid_backend() { return hooks().hid_backend(); }

void report_hid_gone(const char* device_path) { hooks().hid_gone(device_path); }
