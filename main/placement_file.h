// The main window's placement file: a heading line, then "Top Left Width Height".
#pragma once
#include <string>

inline constexpr const char* PLACEMENT_FILE_NAME = "varo_dor_linker.QM4";

struct WindowPlacement {
  int top = 0;
  int left = 0;
  int width = 0;
  int height = 0;
};

// False when the file does not open; `loaded` tells whether line 2 held four numbers.
bool read_placement_file(const std::string& path, WindowPlacement& placement, bool& loaded);
// Written whole in text mode (CR LF); false when it could not be written.
bool write_placement_file(const std::string& path, const std::string& heading, const WindowPlacement& placement);

// The default: 600 x 350 (cut to the screen), centred.
WindowPlacement default_placement(int screen_width, int screen_height);
