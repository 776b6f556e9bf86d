// Text trimming, the snapshot path helper and UTF-8 decoding.
#include "common/text_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/clock.h"

// Walks back from the end and takes CR and LF in any order and number; a null pointer is left
// alone.
void cut_CRLF_at_end(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

void cut_space_at_end(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

void cut_space_at_both_ends(char* text) {
  if (!text) return;
  // The end goes first, so a text of blanks only is already empty here and the count of leading
  // blanks stays 0.
  cut_space_at_end(text);
  size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  if (lead == 0) return;
  size_t rest = std::strlen(text + lead);
  // Source and target overlap, which memmove allows and memcpy does not. For two blanks and "ab",
  // lead is 2 and rest is 2; the NUL is not moved, so it is written at index 2 afterwards.
  std::memmove(text, text + lead, rest);
  text[rest] = '\0';
}

void cut_CRLF_at_end(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

void cut_space_at_end(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

void cut_space_at_both_ends(std::string& text) {
  cut_space_at_end(text);
  size_t lead = text.find_first_not_of(' ');
  if (lead == std::string::npos) text.clear();
  else if (lead > 0) text.erase(0, lead);
}

namespace {
// Creates every missing level of path; levels that exist (as folders) are fine.
bool force_folders(const std::string& path) {
  // Starting at 1 skips the root slash, which would give an empty level. "/a/b" yields "/a" at i =
  // 2 and "/a/b" at i = 4.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string level = path.substr(0, i);
    // EEXIST is also reported when a plain file has the name, so the stat below decides whether
    // the path really is a folder.
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool make_picture_file_path(const char* sub_folder, char* out, size_t out_size) {
  if (!out || out_size == 0) return false;
  // Set before anything can fail, so the early returns leave an empty text.
  out[0] = '\0';
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return false;
  LocalTime t = current_clock().local_time();
  char folder[PICTURE_FOLDER_PATH_MAX];
  int n = std::snprintf(folder, sizeof folder, "%s/%s/%04d/%04d-%02d", cwd, sub_folder ? sub_folder : "", t.year,
                        t.year, t.month);
  // snprintf returns the length it wanted to write, so a value equal to the buffer size already
  // means the closing NUL pushed a character out.
  if (n < 0 || size_t(n) >= sizeof folder) return false;
  // Adds a slash and 15 characters for a four-digit year, the 16 by which PICTURE_FILE_PATH_MAX
  // exceeds the folder limit.
  int m = std::snprintf(out, out_size, "%s/%04d%02d%02d-%02d%02d%02d", folder, t.year, t.month, t.day, t.hour,
                        t.minute, t.second);
  if (m < 0 || size_t(m) >= out_size) {
    out[0] = '\0';
    return false;
  }
  // Done last, so no folder is created for a path that did not fit.
  return force_folders(folder);
}

std::string make_picture_file_path(std::string_view sub_folder) {
  std::string sub(sub_folder);
  char out[PICTURE_FILE_PATH_MAX];
  if (!make_picture_file_path(sub.c_str(), out, sizeof out)) return std::string();
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t more;
    if (c < 0x80) {
      cp = c;
      more = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      more = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      more = 3;
    } else {
      // Reached by 0x80 to 0xBF, which may only continue a sequence, and by 0xF8 and above.
      return std::nullopt;
    }
    // i + more is the index of the sequence's last byte and must lie inside the text: E2 82 alone
    // gives 0 + 2 >= 2 and is refused.
    if (i + more >= text.size()) return std::nullopt;
    for (size_t k = 1; k <= more; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return std::nullopt;
      // Appends six bits per byte: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (n & 0x3F);
    }
    // the least code point each length may carry: anything below is overlong
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused as overlong.
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += more + 1;
  }
  return out;
}

bool valid_utf8(std::string_view text) { return decode_utf8(text).has_value(); }
