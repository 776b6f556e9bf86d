// Reading and writing of the machine window's position file.
#include "machine_window/ui/window_position.h"

#include <cstdio>
#include <vector>

#include "common/files.h"

// Keeps a window's place in a small text file tied to one machine ID, such as "M1", then "10 20
// 800 600". Loading gives two results: the return value says the file was read, accepted says its
// content fits this machine.
std::string window_position_path(const std::string& database_folder, const std::string& machine_id) {
  return join_path(database_folder, safe_file_name(machine_id) + ".qm4.par");
}

bool load_window_position(const std::string& path, const std::string& machine_id, WindowPosition& position,
                          bool& accepted) {
  accepted = false;
  std::string text;
  if (!read_whole_file(path, text)) return false;
  std::vector<std::string> lines = split_text_lines(text);
  if (lines.size() < 2) return true;
  for (auto& line : lines)
    if (line.size() > 1023) line.resize(1023);  // the old line buffer
  char word[1024] = {};
  if (std::sscanf(lines[0].c_str(), "%1023s", word) != 1 || machine_id != word) return true;
  // Parsed into a copy, so a line with only three numbers leaves the caller's position untouched.
  WindowPosition p;
  if (std::sscanf(lines[1].c_str(), "%d %d %d %d", &p.top, &p.left, &p.width, &p.height) != 4) return true;
  position = p;
  accepted = true;
  return true;
}

bool save_window_position(const std::string& path, const std::string& machine_id, const WindowPosition& position) {
  // Four 32-bit numbers of up to 11 characters, four spaces, the newline and the terminator need
  // 50 bytes.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%d %d %d %d \n", position.top, position.left, position.width,
                position.height);
  return write_text_file_atomically(path, machine_id + " \n" + numbers);
}
