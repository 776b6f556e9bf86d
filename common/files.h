// The files the system keeps: text files in the old text mode (every LF
// written as CR LF), whole files replaced atomically, and machine texts made
// safe as file-name parts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Joins path parts with '/'.
std::string join_path(std::string_view a, std::string_view b);

// Text as text mode writes it: every LF becomes CR LF (also one after a CR).
std::string to_text_mode(std::string_view text);

// Appends text in text mode; creates the file when missing. False on any
// write error (a full disk included), errno then saying which: the caller
// knows nothing was kept (a part written is taken back).
bool append_text_file(const std::string& path, std::string_view text);
// The same for raw bytes, written as they are.
bool append_file(const std::string& path, std::string_view bytes);

// Writes bytes whole to a temporary file beside the target, flushes it,
// renames it over the target and flushes the folder. On failure the old file
// stays as it was and the temporary file is removed.
bool write_file_atomically(const std::string& path, const void* data, size_t size);
inline bool write_text_file_atomically(const std::string& path, std::string_view text) {
  std::string t = to_text_mode(text);
  return write_file_atomically(path, t.data(), t.size());
}

// Writes all n bytes to an open file, through interruptions and short
// writes; false on an error (errno says which) or when no more goes in.
bool write_all(int fd, const void* data, size_t n);

// Where read_file_at reads from the file's own position, moving it on.
constexpr int64_t at_file_position = -1;
// Reads up to n bytes of an open file from offset on, through interruptions
// and short reads; returns how many were read (fewer at the end of the file
// or on an error, which sets *failed when given).
size_t read_file_at(int fd, uint8_t* data, size_t n, int64_t offset, bool* failed = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);
bool read_whole_file(const std::string& path, std::string& out);

// Splits text into lines, accepting LF and CR LF.
std::vector<std::string> split_text_lines(std::string_view text);

// A machine text (ID, nickname, model) as one file-name part: '/', '\',
// control characters (DEL and C1 included) and bytes that are not UTF-8 become
// '_'; a part that begins with '-' or '.' gets a leading '_'; an empty part or
// one of blanks only is "_". A sane name comes back unchanged.
std::string safe_file_name(std::string_view text);
// True when the text is empty or holds only blanks (names it as an empty one).
bool blank_text(std::string_view text);

// Creates one folder (not its parents); true when it exists afterwards.
bool make_folder(const std::string& path);
bool file_exists(const std::string& path);
