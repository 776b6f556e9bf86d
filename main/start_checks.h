// What the program checks and answers before it opens a window: --help and
// --version, and whether the working folder (the current directory) takes files.
#pragma once
#include <string>

enum class StartRequest { run, help, version };

// --help (or -h) and --version as the only argument; anything else runs the
// program (Qt takes its own options).
StartRequest start_request(int argc, const char* const* argv);
std::string usage_text();
std::string version_text();

// 0 when a file can be made in folder, else the errno that refused it. Nothing
// is left behind: the probe is an unnamed file, or only a permission check
// where the file system has no unnamed files.
int working_folder_error(const std::string& folder);
std::string working_folder_message(const std::string& folder, int error);
