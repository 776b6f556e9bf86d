// Position file and load message of the log viewer.
#include "log/log_viewer_position.h"

#include <cstdio>
#include <vector>

#include "common/files.h"
#include "log/database_result.h"

// Keeps a viewer window's placement in a two-line text file, one per machine ID. Saving writes the
// ID and then the four numbers; loading accepts them only when the first word of the file equals
// the ID asked for. A separate function turns a load result code into text for the user.
std::string log_viewer_position_path(const std::string& database_folder, const MACHINE_INFO& info) {
  return join_path(database_folder, safe_file_name(info.machineID()) + ".qm4.log.par");
}

bool load_log_viewer_position(const std::string& path, const std::string& machineID, LogViewerPlacement& placement) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  std::vector<std::string> lines = split_text_lines(text);
  if (lines.size() < 2) return false;
  std::string first = lines[0].substr(0, 1023);
  size_t start = first.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  size_t end = first.find_first_of(" \t", start);
  // The whole word must match: a first line "AB12 " gives the word "AB12", which an ID of "AB1"
  // does not equal.
  if (first.substr(start, end == std::string::npos ? std::string::npos : end - start) != machineID) return false;
  int top = 0, left = 0, width = 0, height = 0;
  if (std::sscanf(lines[1].c_str(), "%d %d %d %d", &top, &left, &width, &height) != 4) return false;
  placement = LogViewerPlacement{top, left, width, height};
  return true;
}

bool save_log_viewer_position(const std::string& path, const std::string& machineID,
                              const LogViewerPlacement& p) {
  char numbers[80];
  // The buffer fits any values: four ints of at most 11 characters, four spaces, the line feed and
  // the terminator make 50 bytes.
  std::snprintf(numbers, sizeof numbers, "%d %d %d %d \n", p.top, p.left, p.width, p.height);
  return write_text_file_atomically(path, machineID + " \n" + numbers);
}

std::string log_viewer_load_message(int code) {
  if (code >= 1 && code <= 7) return database_result_name(code);
  return "DATABASE ERROR !";
}
