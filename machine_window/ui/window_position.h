// The machine window's position file: the machine ID on the first line, Top,
// Left, Width and Height on the second, in text mode.
#pragma once
#include <string>

struct WindowPosition {
  int top = 0;
  int left = 0;
  int width = 0;
  int height = 0;
};

// "<database folder>/<machine ID made safe>.qm4.par"
std::string window_position_path(const std::string& database_folder, const std::string& machine_id);

// True when the file could be read; accepted only when its first word is the
// machine ID exactly and its second line holds four numbers.
bool load_window_position(const std::string& path, const std::string& machine_id, WindowPosition& position,
                          bool& accepted);
bool save_window_position(const std::string& path, const std::string& machine_id, const WindowPosition& position);
