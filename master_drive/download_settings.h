// The master-drive window's settings file: its place, the job, the source
// format, the volume label and the source folder, five text-mode lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* DOWNLOAD_SETTINGS_FILE = "varo_dor_QM24B_window_parameter.par";

struct DownloadSettings {
  // Read back: each item is set only when its line parsed.
  bool has_position = false;
  int top = 0, left = 0, width = 0, height = 0;
  bool has_job = false;
  int job_index = 0;
  bool has_format = false;
  int format_index = 0;
  std::string volume_label;      // bytes as typed (UTF-8)
  std::string source_directory;  // UTF-8 path; empty when none
};

// The five lines, with LF ends (the writer turns them into CR LF).
std::string download_settings_text(const DownloadSettings& settings);
// Lines of any length, LF or CR LF ends; a missing or bad line leaves its item
// as the defaults had it (index 0, empty label, no folder, no position).
DownloadSettings parse_download_settings(std::string_view text);

// Writes the file whole in text mode; false when it cannot be written.
bool save_download_settings_file(const std::string& path, const DownloadSettings& settings);
// False when the file cannot be read (the defaults then stand).
bool load_download_settings_file(const std::string& path, DownloadSettings& settings);

// Each character a digit: '0'..'9', 'a'..'f', 'A'..'F'; any other one 0.
uint8_t hex_pair_to_byte(char high, char low);
// The UTF-16LE bytes of a UTF-8 text as upper-case "%02X" pairs; empty for
// text that is not valid UTF-8.
std::string utf16le_hex(std::string_view utf8);
// Pairs back to UTF-16LE units up to the first zero unit, as UTF-8; an odd
// last character is dropped, an unpaired surrogate becomes U+FFFD.
std::string folder_from_utf16le_hex(std::string_view hex);

// The chosen folder as the window keeps it: one trailing '/' cut, "/" kept.
std::string chosen_folder(std::string path);
