// Partial readers of the log database file.
#include "log/log_reader.h"

#include <algorithm>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "log/log_database.h"

namespace {
// Opens and checks the header; gives the number of whole records.
DATABASE_RESULT open_checked(const std::string& path, size_t record_size, int& fd, uint64_t& count) {
  // On success the caller owns fd and must close it; on every failure fd is -1 and count is left
  // untouched.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DATABASE_NOT_EXIST;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return DATABASE_NOT_EXIST;
  }
  uint8_t header[LOG_DATABASE_HEADER_SIZE];
  size_t got = read_file_at(fd, header, sizeof header, 0);
  DATABASE_RESULT check = check_log_database_header(header, got);
  // A zero record size is refused here because the count below divides by it.
  if (check != DATABASE_PASS || record_size == 0) {
    ::close(fd);
    fd = -1;
    return check != DATABASE_PASS ? check : DATABASE_CORRUPT;
  }
  // Division drops a partial record at the end: 434 bytes after the header at 128 bytes each count
  // as 3 records.
  count = uint64_t(st.st_size - off_t(LOG_DATABASE_HEADER_SIZE)) / record_size;
  return DATABASE_PASS;
}
}  // namespace

DATABASE_RESULT load_last_log_records(const std::string& path, size_t record_size, size_t max_records,
                                      LogRecords& out) {
  out = LogRecords{};
  out.record_size = record_size;
  int fd = -1;
  uint64_t n = 0;
  DATABASE_RESULT r = open_checked(path, record_size, fd, n);
  if (r != DATABASE_PASS) return r;
  // Comparing first avoids unsigned wraparound: 1000 records with a limit of 300 start at 700,
  // while 200 records start at 0.
  uint64_t first = n > max_records ? n - max_records : 0;
  size_t bytes = size_t(n - first) * record_size;
  try {
    out.bytes.resize(bytes);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return MEMORY_NOT_ENOUGH_FOR_DATABASE;
  }
  size_t got = read_file_at(fd, out.bytes.data(), bytes, off_t(LOG_DATABASE_HEADER_SIZE + first * record_size));
  ::close(fd);
  // A short read gives no partial result; first_position and file_count are set only after this
  // check.
  if (got != bytes) {
    out.bytes.clear();
    return DATABASE_CORRUPT;
  }
  out.first_position = first;
  out.file_count = n;
  return DATABASE_PASS;
}

DATABASE_RESULT load_log_records_between(const std::string& path, size_t record_size, const LogDate& start,
                                         const LogDate& end, LogRecords& out) {
  out = LogRecords{};
  out.record_size = record_size;
  int fd = -1;
  uint64_t n = 0;
  DATABASE_RESULT r = open_checked(path, record_size, fd, n);
  if (r != DATABASE_PASS) return r;
  // Counts the whole file, not the matches, which may lie apart and so get no first_position.
  out.file_count = n;
  bool record256 = record_size == LOG_RECORD_256_SIZE;
  constexpr uint64_t kChunk = 4096;
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(size_t(kChunk) * record_size);
    // Fixed chunks bound the read buffer whatever the file size: 10000 records are read as 4096,
    // 4096 and 1808.
    for (uint64_t at = 0; at < n; at += kChunk) {
      size_t take = size_t(std::min<uint64_t>(kChunk, n - at)) * record_size;
      if (read_file_at(fd, chunk.data(), take, off_t(LOG_DATABASE_HEADER_SIZE + at * record_size)) != take) {
        ::close(fd);
        out.bytes.clear();
        return DATABASE_CORRUPT;
      }
      for (size_t off = 0; off < take; off += record_size) {
        LogDate d = stored_log_date(chunk.data() + off, record256);
        // Both end dates are included. The scan runs on past later dates, so records need not be
        // in date order, and matches keep their file order.
        if (compare_log_dates(d, start) >= 0 && compare_log_dates(d, end) <= 0)
          out.bytes.insert(out.bytes.end(), chunk.data() + off, chunk.data() + off + record_size);
      }
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    // Either allocation, the chunk or the growing result, can land here with fd still open.
    out.bytes.clear();
    return MEMORY_NOT_ENOUGH_FOR_DATABASE;
  }
  ::close(fd);
  return DATABASE_PASS;
}
