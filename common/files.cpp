#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string join_path(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string to_text_mode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

namespace {
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

bool append_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  bool ok = write_all(fd, bytes.data(), bytes.size());
  int error = errno;  // the write's own word, for the caller's message
  // A full disk may take half a line: take it back, so a later try of the
  // same text does not follow a stump of it.
  if (!ok && sized) (void)::ftruncate(fd, before.st_size);
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok) errno = error;
  return ok;
}

bool append_text_file(const std::string& path, std::string_view text) { return append_file(path, to_text_mode(text)); }

bool write_file_atomically(const std::string& path, const void* data, size_t size) {
  std::string tmp = path + ".tmp-XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

size_t read_file_at(int fd, uint8_t* data, size_t n, int64_t offset, bool* failed) {
  if (failed) *failed = false;
  size_t done = 0;
  while (done < n) {
    ssize_t r = offset == at_file_position ? ::read(fd, data + done, n - done)
                                           : ::pread(fd, data + done, n - done, off_t(offset) + off_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (failed) *failed = true;
      break;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool read_whole_file(const std::string& path, std::string& out) {
  std::vector<uint8_t> bytes;
  bool ok = read_whole_file(path, bytes);
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t stop = (end > start && text[end - 1] == '\r') ? end - 1 : end;
    lines.emplace_back(text.substr(start, stop - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when the byte there starts none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
  const uint8_t c = b(0);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, low = 0xA0;
  else if (c == 0xED) n = 3, high = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, low = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, high = 0x8F;
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(1) < low || b(1) > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}
}  // namespace

bool blank_text(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::string safe_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text, i);
    const uint8_t c = uint8_t(text[i]);
    if (n == 0) {
      out += '_';  // not UTF-8: no one could type or show the name
      ++i;
      continue;
    }
    // Control characters (C0, DEL and the C1 range U+0080..U+009F) and the
    // two separators would change what the name does on a terminal or a path.
    const bool control = c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && uint8_t(text[i + 1]) < 0xA0);
    if (control || c == '/' || c == '\\') out += '_';
    else out.append(text.substr(i, n));
    i += n;
  }
  // A name of blanks only is named as an empty one; a leading '-' would read
  // as an option to a tool, a leading '.' hides the file (and "." and ".."
  // name folders that exist already).
  if (blank_text(out)) return "_";
  if (out[0] == '-' || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

bool make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
