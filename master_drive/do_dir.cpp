// The directory worker's thread body and its four tree walks over POSIX
// folders and files.
#include "master_drive/do_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/crc.h"
#include "common/files.h"

namespace {

// Runs one numbered command at a time on a worker thread that counts, checksums, copies or
// compares a folder tree. The starting call writes the paths, clears the counters and publishes
// the command by storing 0 in command_done; Execute picks it up, run_command chooses the walk, and
// storing 1 hands the results back. The walks recurse through Listing and report trouble in
// command_error and the error texts. set_buffers has to come first, since it supplies the blocks
// and starts the thread.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string join(const std::string& folder, const char* name) { return folder + "/" + name; }

// Up to n bytes from the file's position, riding over short reads so block
// lengths compare; -1 on a read error.
ssize_t read_block(int fd, uint8_t* data, size_t n) {
  bool failed = false;
  const size_t got = read_file_at(fd, data, n, at_file_position, &failed);
  return failed ? -1 : ssize_t(got);
}

void make_writable_and_delete(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link is not followed here; when nothing exists at the
  // path there is nothing to delete.
  if (::lstat(path.c_str(), &st) != 0) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  ::unlink(path.c_str());
}

// One folder listing. "." and ".." are dropped by name; links to folders are
// not walked, so a tree cannot lead back into itself; only regular files
// (or links to them) are taken.
struct Listing {
  Listing(const std::string& folder, bool strict_entries)
      : dir(::opendir(folder.c_str())), path(folder), strict(strict_entries) {}
  ~Listing() {
    if (dir) ::closedir(dir);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // Must be checked before next(), which reads from dir without testing it.
  bool started() const { return dir != nullptr; }
  // Next entry to handle; false at the end of the listing.
  bool next() {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      name = e->d_name;
      full = join(path, e->d_name);
      struct stat link {}, st {};
      if (::lstat(full.c_str(), &link) != 0) {
        // strict: an entry that cannot be looked at ends the listing as failed
        if (strict) {
          failed = true;
          return false;
        }
        continue;
      }
      if (S_ISDIR(link.st_mode)) {
        is_dir = true;
        size = 0;
        return true;
      }
      // stat follows links, so a link to a file passes with the size of its target, while a link
      // to a folder or to nothing is skipped, in strict mode too.
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      is_dir = false;
      size = uint64_t(st.st_size);
      return true;
    }
    return false;
  }
  DIR* dir;
  std::string path, name, full;
  bool strict = false;
  bool failed = false;
  bool is_dir = false;
  uint64_t size = 0;
};

}  // namespace

bool set_dir_text(DirText& field, const std::string& text) {
  // One byte is kept for the terminator: a 600-byte text leaves its first 511 bytes in the
  // 512-byte field and the result is false.
  size_t n = std::min(text.size(), field.size() - 1);
  std::memcpy(field.data(), text.data(), n);
  field[n] = '\0';
  return n == text.size();
}

// The length is bounded by the field, so a field filled without a terminator is not read past its
// end.
std::string dir_text(const DirText& field) { return std::string(field.data(), strnlen(field.data(), field.size())); }

DO_DIR::DO_DIR() : open_for_reading([](const char* path, int flags) { return ::open(path, flags); }) {}

DO_DIR::~DO_DIR() { terminate(); }

void DO_DIR::terminate() {
  // Nothing sets this back to false, so set_buffers cannot start a new thread after the worker was
  // ended.
  terminate_request.store(true);
  wake_worker();
  if (thread.joinable()) thread.join();
}

void DO_DIR::wake_worker() {
  // Taking the lock once orders the store before the worker's next look.
  { std::lock_guard<std::mutex> lock(idle_mutex); }
  idle_wake.notify_one();
}

void DO_DIR::set_buffers(uint8_t* buffer_a, uint8_t* buffer_b, uint32_t size) {
  block_buffer = buffer_a;
  compare_buffer = buffer_b;
  block_size = size;
  command = 0;
  // Later calls replace the buffers but keep the running thread, so they belong between commands,
  // not during one.
  if (!thread.joinable() && !terminate_request.load()) thread = std::thread([this] { Execute(); });
}

// checksum is not among the values cleared, so a checksum command carries on from whatever value
// it holds at the start.
void DO_DIR::reset_counters() {
  abort_request.store(0);
  command_error = 0;
  depth = 0;
  dirs_found = 0;
  files_found = 0;
  bytes_found = 0;
  dirs_copied = 0;
  files_copied = 0;
  bytes_copied = 0;
  files_2g = 0;
  files_4g = 0;
  for (DirText* t : {&narrow_error_source, &narrow_error_destination, &narrow_error_new_dir, &error_source_dir,
                     &error_destination_dir, &error_new_dir})
    t->fill('\0');
}

bool DO_DIR::start_command(uint32_t value) {
  // command_done is 1 while the worker is idle. The acquire pairs with the release in Execute, so
  // the last command's writes are complete before the fields are cleared.
  if (!thread.joinable() || command_done.load(std::memory_order_acquire) == 0) return false;
  reset_counters();
  command = value;
  // Everything above is published by this store; the worker reads it after.
  command_done.store(0, std::memory_order_release);
  wake_worker();
  return true;
}

bool DO_DIR::start_count(const std::string& path) {
  // Tested before the path is written, since a busy worker may still be reading count_path;
  // start_command repeats the test for callers that come to it directly.
  if (!thread.joinable() || command_done.load(std::memory_order_acquire) == 0) return false;
  if (!set_dir_text(count_path, path)) return false;
  return start_command(11);
}

bool DO_DIR::start_checksum(const std::string& path) {
  if (!thread.joinable() || command_done.load(std::memory_order_acquire) == 0) return false;
  if (!set_dir_text(count_path, path)) return false;
  return start_command(12);
}

bool DO_DIR::start_copy(const std::string& source, const std::string& destination) {
  if (!thread.joinable() || command_done.load(std::memory_order_acquire) == 0) return false;
  if (!set_dir_text(source_path, source) || !set_dir_text(destination_path, destination)) return false;
  return start_command(13);
}

bool DO_DIR::start_compare(const std::string& source, const std::string& destination) {
  if (!thread.joinable() || command_done.load(std::memory_order_acquire) == 0) return false;
  if (!set_dir_text(source_path, source) || !set_dir_text(destination_path, destination)) return false;
  return start_command(14);
}

void DO_DIR::Execute() {
  while (!terminate_request.load()) {
    if (command_done.load(std::memory_order_acquire) == 1) {
      std::unique_lock<std::mutex> lock(idle_mutex);
      // The condition is tested again under the lock that wake_worker takes, so a command stored
      // just before the wait is not missed.
      idle_wake.wait(lock, [this] {
        return terminate_request.load() || command_done.load(std::memory_order_acquire) == 0;
      });
      continue;
    }
    run_command(command);
    // The release makes the plain fields, such as command_error and the error texts, visible to a
    // reader that sees 1 with acquire.
    command_done.store(1, std::memory_order_release);
  }
}

void DO_DIR::run_command(uint32_t value) {
  // Commands 1 to 4 take their paths from the narrow strings, 11 to 14 from the bounded fields. An
  // unknown number does no work and is still reported as done.
  switch (value) {
    case 1: count_tree(narrow_count_path); break;
    case 2: checksum_tree(narrow_count_path, true); break;
    case 3: copy_tree(narrow_source_path, narrow_destination_path, true); break;
    case 4: compare_tree(narrow_source_path, narrow_destination_path, true); break;
    case 11: count_tree(dir_text(count_path)); break;
    case 12: checksum_tree(dir_text(count_path), false); break;
    case 13: copy_tree(dir_text(source_path), dir_text(destination_path), false); break;
    case 14: compare_tree(dir_text(source_path), dir_text(destination_path), false); break;
    default: break;
  }
}

// Covers only the end of the thread; abort_request is looked at separately by the copy. Relaxed is
// enough because no other data is handed over through this flag.
bool DO_DIR::stopping() const { return terminate_request.load(std::memory_order_relaxed); }

int DO_DIR::open_source(const std::string& path) {
  int fd = open_for_reading(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // One more try after 200 ms, for a file that is only briefly unavailable; the second result is
    // final.
    sleep_ms(200);
    fd = open_for_reading(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

void DO_DIR::count_tree(const std::string& folder) {
  // After an error further calls return at once, so no more subfolders are opened while the
  // recursion unwinds.
  if (command_error == 1) return;
  Listing list(folder, fail_unlistable != 0);
  if (!list.started()) {
    command_error = 1;
    return;
  }
  while (!stopping() && list.next()) {
    if (list.is_dir) {
      ++depth;
      count_tree(list.full);
      --depth;
      // Counted after its contents have been walked; the folder the command started with is not
      // counted.
      ++dirs_found;
    } else {
      ++files_found;
      bytes_found += list.size;
      current_file_size = list.size;
      // The limits are 2147483648 and 4294967296 bytes, and a file at or above the second raises
      // both counters.
      if (list.size >= (uint64_t(1) << 31)) ++files_2g;
      if (list.size >= (uint64_t(1) << 32)) ++files_4g;
    }
  }
  // An entry that could not be examined ended this listing early, so the totals cover only what
  // was reached before it.
  if (list.failed) command_error = 1;
}

void DO_DIR::checksum_tree(const std::string& folder, bool narrow) {
  if (command_error == 1) return;
  Listing list(folder, false);
  if (!list.started()) {
    command_error = 1;
    return;
  }
  while (!stopping() && list.next()) {
    if (list.is_dir) {
      ++depth;
      checksum_tree(list.full, narrow);
      --depth;
      ++dirs_found;
      continue;
    }
    ++files_found;
    bytes_found += list.size;
    current_file_size = list.size;
    if (list.size >= (uint64_t(1) << 31)) ++files_2g;
    if (list.size >= (uint64_t(1) << 32)) ++files_4g;
    int fd = open_source(list.full);
    if (fd < 0) {
      command_error = 1;
      return;
    }
    while (!stopping()) {
      if (narrow) std::memset(block_buffer, 0, block_size);
      ssize_t n = read_block(fd, block_buffer, block_size);
      if (n <= 0) break;
      // Each result seeds the next block, across file boundaries too, so one value covers the
      // whole tree.
      checksum = CRC_C32_with_seed(block_buffer, int32_t(n), checksum.load());
    }
    ::close(fd);
  }
}

// The narrow commands name the two files, the others the two folders.
void DO_DIR::record_file_error(bool narrow, const std::string& source, const std::string& destination,
                               const std::string& file, const std::string& target) {
  if (narrow) {
    set_dir_text(narrow_error_source, file);
    set_dir_text(narrow_error_destination, target);
  } else {
    set_dir_text(error_source_dir, source);
    set_dir_text(error_destination_dir, destination);
  }
  command_error = 1;
}

bool DO_DIR::copy_tree(const std::string& source, const std::string& destination, bool narrow) {
  if (command_error == 1) return false;
  Listing list(source, fail_unlistable != 0);
  if (!list.started()) {
    // Without fail_unlistable a source folder that cannot be opened counts as empty and the copy
    // goes on.
    if (!fail_unlistable) return true;
    set_dir_text(narrow ? narrow_error_source : error_source_dir, source);
    command_error = 1;
    return false;
  }
  while (list.next()) {
    // Only subfolders are created below, so the destination folder itself has to exist before the
    // first call.
    std::string target = join(destination, list.name.c_str());
    if (!list.is_dir) {
      current_file_size = list.size;
      if (!copy_one_file(list.full, target, list.size, narrow)) {
        record_file_error(narrow, source, destination, list.full, target);
        return false;
      }
      ++files_copied;
    } else {
      struct stat st {};
      // stat follows links, so an existing link to a folder serves as the target folder and mkdir
      // is skipped.
      bool is_folder = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (!is_folder && ::mkdir(target.c_str(), 0777) != 0) {
        command_error = 1;
        set_dir_text(narrow ? narrow_error_new_dir : error_new_dir, target);
        return false;
      }
      ++depth;
      bool ok = copy_tree(list.full, target, narrow);
      --depth;
      // The deeper call has already stored its error text where it has one; this level only passes
      // the failure up.
      if (!ok) {
        command_error = 1;
        return false;
      }
      ++dirs_copied;
    }
    // Checked once the entry is complete. A stop noticed here returns true and leaves no error,
    // and each outer level makes the same check as the recursion unwinds.
    if (abort_request.load() == 1 || stopping()) return true;
  }
  if (list.failed) {
    set_dir_text(narrow ? narrow_error_source : error_source_dir, source);
    command_error = 1;
    return false;
  }
  return true;
}

bool DO_DIR::copy_one_file(const std::string& source, const std::string& destination, uint64_t size, bool narrow) {
  struct stat existing {};
  // An existing file its owner may not write could refuse to be opened for writing, so it is made
  // writable and removed first, in up to three attempts.
  if (::lstat(destination.c_str(), &existing) == 0 && (existing.st_mode & S_IWUSR) == 0) {
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
      ::chmod(destination.c_str(), (existing.st_mode & 07777) | S_IWUSR);
      gone = ::unlink(destination.c_str()) == 0;
    }
    if (!gone) return false;
  }
  int in = open_source(source);
  if (in < 0) return false;
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // The target gets the same single retry after 200 ms as the source.
    sleep_ms(200);
    out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Taken from the open source file; its times are applied after the data and its mode after the
  // target is closed.
  struct stat from {};
  ::fstat(in, &from);
  // Signed so a file that grew while read cannot wrap back to a match.
  int64_t expected = int64_t(size);
  bool ok = false;
  // The kernel moves the bytes itself where it can (a block at a time, so a
  // stop still lands between blocks); else through the block buffer.
  bool in_kernel = true;
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      // Null offsets make the call use and advance both file positions, so successive calls
      // continue where the last one ended.
      n = ::copy_file_range(in, nullptr, out, nullptr, block_size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Falls back to the buffer only while expected still equals size, meaning nothing has been
      // moved yet; a later failure of this kind ends the copy as failed.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) &&
          expected == int64_t(size)) {
        in_kernel = false;
        continue;
      }
    } else {
      n = read_block(in, block_buffer, block_size);
    }
    if (n < 0) break;
    expected -= n;
    if (n == 0) {
      // With 131072-byte blocks, a 300000-byte file moves 131072, 131072 and 37856 bytes, then 0
      // with expected at 0. A file that shrank leaves a positive rest and one that grew a negative
      // one, and both fail.
      ok = expected == 0;
      break;
    }
    // copy_file_range has already written its bytes, so only the buffered way writes here.
    if (!in_kernel && !write_all(out, block_buffer, size_t(n))) break;
    bytes_copied += uint64_t(n);
    // A stop between blocks leaves ok false, so the partial target is deleted and the file is
    // reported as failed.
    if (abort_request.load() == 1 || stopping()) break;
  }
  if (ok) {
    // Set after the data, since each write moves the last-write time on.
    timespec times[2] = {from.st_atim, from.st_mtim};
    if (narrow) {
      // The narrow copy leaves the access time alone and rounds the write time down to an even
      // second, so 1001.7 s becomes 1000 s.
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec &= ~time_t(1);
      times[1].tv_nsec = 0;
    }
    ::futimens(out, times);
  }
  ::close(in);
  // A delayed write error may only show up at close, so a failure here also discards the target.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    sleep_ms(500);
    make_writable_and_delete(destination);
    return false;
  }
  ::chmod(destination.c_str(), from.st_mode & 07777);
  return true;
}

bool DO_DIR::compare_tree(const std::string& source, const std::string& destination, bool narrow) {
  if (command_error == 1) return false;
  Listing list(source, false);
  // A source folder that cannot be opened counts as empty here, whatever fail_unlistable says.
  if (!list.started()) return true;
  // Only the source is listed, so entries found only in the destination do not affect the result.
  while (!stopping() && list.next()) {
    std::string target = join(destination, list.name.c_str());
    if (!list.is_dir) {
      current_file_size = list.size;
      // A missing target needs no check of its own: opening it fails and the file is reported as
      // different.
      if (!compare_one_file(list.full, target, list.size)) {
        record_file_error(narrow, source, destination, list.full, target);
        return false;
      }
      // The compare reuses the copy counters for its progress, as compare_one_file does with
      // bytes_copied.
      ++files_copied;
    } else {
      ++depth;
      bool ok = compare_tree(list.full, target, narrow);
      --depth;
      if (!ok) {
        command_error = 1;
        return false;
      }
      ++dirs_copied;
    }
  }
  return true;
}

bool DO_DIR::compare_one_file(const std::string& first, const std::string& second, uint64_t size) {
  // The compare needs both blocks; without the second one each file counts as different.
  if (!compare_buffer) return false;
  int a = open_source(first);
  if (a < 0) return false;
  int b = open_source(second);
  if (b < 0) {
    ::close(a);
    return false;
  }
  int64_t expected = int64_t(size);
  // Becomes true only when both files end together at the listed size, so a read error or a stop
  // gives no match.
  bool match = false;
  while (!stopping()) {
    ssize_t na = read_block(a, block_buffer, block_size);
    if (na < 0) break;
    expected -= na;
    ssize_t nb = read_block(b, compare_buffer, block_size);
    if (nb < 0) break;
    bytes_copied += uint64_t(nb);
    // read_block fills a block unless the file ends, so unequal lengths mean one file is shorter;
    // the lengths are tested first to keep memcmp within bytes that were read.
    if (na != nb || std::memcmp(block_buffer, compare_buffer, size_t(na)) != 0) break;
    if (na == 0) {
      match = expected == 0;
      break;
    }
  }
  ::close(a);
  ::close(b);
  return match;
}
