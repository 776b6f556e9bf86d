// The settings file of the master-drive window, apart from its widgets.
#include "master_drive/download_settings.h"

#include <cstdio>
#include <vector>

#include "common/files.h"
#include "common/text_helpers.h"

namespace {

// Turns the window's settings into five text lines and back, keeping the source folder as
// hexadecimal UTF-16LE so that its line stays plain ASCII whatever the path holds. Saving builds
// the text and passes it to an atomic file write; loading reads the whole file, splits it and lets
// a bad line fail by itself. The small helpers convert between UTF-8, 16-bit units and digit
// pairs.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool parse_int(const std::string& line, int& value) { return std::sscanf(line.c_str(), "%d", &value) == 1; }

}  // namespace

uint8_t hex_pair_to_byte(char high, char low) { return uint8_t(hex_digit(high) * 16 + hex_digit(low)); }

std::string utf16le_hex(std::string_view utf8) {
  const std::optional<std::u32string> text = decode_utf8(utf8);
  if (!text) return std::string();
  std::string out;
  auto unit = [&out](uint32_t u) {
    char pair[8];
    // The low byte comes first: the unit 0x0041 becomes "4100".
    std::snprintf(pair, sizeof pair, "%02X%02X", unsigned(u & 0xFF), unsigned(u >> 8 & 0xFF));
    out += pair;
  };
  for (uint32_t cp : *text) {
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits 0x3D give the unit 0xD83D and its low ten bits
      // 0x200 give 0xDE00.
      cp -= 0x10000;
      unit(0xD800 | cp >> 10);
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string folder_from_utf16le_hex(std::string_view hex) {
  std::vector<uint16_t> units;
  // Only whole groups of four digits count, so one to three characters left at the end are
  // ignored.
  for (size_t i = 0; i + 3 < hex.size(); i += 4) {
    uint16_t u = uint16_t(hex_pair_to_byte(hex[i], hex[i + 1]) | hex_pair_to_byte(hex[i + 2], hex[i + 3]) << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // The reverse sum: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put_utf8(out, 0xFFFD);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

std::string chosen_folder(std::string path) {
  // The size test also keeps back() off an empty string.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string download_settings_text(const DownloadSettings& s) {
  char line[96];
  // Six 32-bit numbers of at most 11 characters, seven separators and the final zero need 74
  // bytes, so the line is never cut.
  std::snprintf(line, sizeof line, "%d %d %d %d \n%d\n%d\n", s.top, s.left, s.width, s.height, s.job_index,
                s.format_index);
  std::string text = line;
  text += s.volume_label;
  text += '\n';
  text += utf16le_hex(s.source_directory);
  text += '\n';
  return text;
}

DownloadSettings parse_download_settings(std::string_view text) {
  DownloadSettings s;
  std::vector<std::string> lines = split_text_lines(text);
  // Pads a short file with empty lines, so the indexes 0 to 4 below exist.
  lines.resize(5);
  int t = 0, l = 0, w = 0, h = 0;
  // Parsed into locals, so a line with fewer than four numbers leaves no half-set position.
  if (std::sscanf(lines[0].c_str(), "%d %d %d %d", &t, &l, &w, &h) == 4) {
    s.has_position = true;
    s.top = t, s.left = l, s.width = w, s.height = h;
  }
  s.has_job = parse_int(lines[1], s.job_index);
  if (!s.has_job) s.job_index = 0;
  s.has_format = parse_int(lines[2], s.format_index);
  if (!s.has_format) s.format_index = 0;
  std::string label = lines[3];
  cut_CRLF_at_end(label);
  cut_space_at_both_ends(label);
  s.volume_label = label;
  std::string folder = lines[4];
  cut_CRLF_at_end(folder);
  cut_space_at_both_ends(folder);
  s.source_directory = folder_from_utf16le_hex(folder);
  return s;
}

bool save_download_settings_file(const std::string& path, const DownloadSettings& settings) {
  return write_text_file_atomically(path, download_settings_text(settings));
}

bool load_download_settings_file(const std::string& path, DownloadSettings& settings) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  settings = parse_download_settings(text);
  return true;
}
