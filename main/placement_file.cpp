/*
 * Reads, writes and defaults the main window's placement, held as text in the second line of a
 * small file. The four numbers stand in the order top, left, width, height on both sides, so
 * reader and writer must change together.
 */
#include "main/placement_file.h"

#include <cstdio>

#include "common/files.h"

bool read_placement_file(const std::string& path, WindowPlacement& placement, bool& loaded) {
  loaded = false;
  std::string text;
  if (!read_whole_file(path, text)) return false;
  std::vector<std::string> lines = split_text_lines(text);
  if (lines.size() >= 2) {
    // Only the first 1023 characters of a line count, as the reader's buffer held.
    std::string line = lines[1].substr(0, 1023);
    WindowPlacement p;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &p.top, &p.left, &p.width, &p.height) == 4) {
      placement = p;
      loaded = true;
    }
  }
  return true;
}

bool write_placement_file(const std::string& path, const std::string& heading, const WindowPlacement& placement) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %d %d %d \n", placement.top, placement.left, placement.width,
                placement.height);
  return write_text_file_atomically(path, heading + "\n" + line);
}

WindowPlacement default_placement(int screen_width, int screen_height) {
  WindowPlacement p;
  p.width = 600;
  p.height = 350;
  // The size is cut before centring, so neither offset goes negative: 1920 x 1080 gives left 660
  // and top 365, a 500 wide screen gives left 0.
  if (screen_width < p.width) p.width = screen_width;
  if (screen_height < p.height) p.height = screen_height;
  p.left = (screen_width - p.width) / 2;
  p.top = (screen_height - p.height) / 2;
  return p;
}
