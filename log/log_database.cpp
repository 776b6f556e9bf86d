// Log database file and daily text files.
#include "log/log_database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "log/log_record.h"
#include "log/log_text.h"

namespace {
// A file we cannot read in step is kept for whoever wants to look at it.
bool set_aside_damaged(const std::string& path) {
  std::string aside = path + ".damaged";
  for (int i = 2; file_exists(aside); ++i) aside = path + ".damaged." + std::to_string(i);
  return ::rename(path.c_str(), aside.c_str()) == 0;
}

std::string error_text(const std::string& file, int error) { return file + ": " + std::strerror(error); }

// A partial record at the end of the record area (a crash or a full disk
// outside the program) would put every record appended after it out of
// step. Its bytes go to "<file>.partial" first, flushed, so nothing is thrown
// away; only then is the file cut back to its last whole record. fd is open
// for reading and writing. False, with the file as it was, when the bytes
// cannot be kept aside; note says what happened either way.
bool set_aside_partial_tail(int fd, const std::string& path, off_t& size, size_t record_size, std::string& note) {
  const off_t header = off_t(LOG_DATABASE_HEADER_SIZE);
  if (size <= header || record_size == 0 || record_size > LOG_RECORD_256_SIZE) return true;
  const off_t tail = (size - header) % off_t(record_size);
  if (tail == 0) return true;
  const off_t whole = size - tail;
  const std::string aside = path + ".partial";
  std::array<uint8_t, LOG_RECORD_256_SIZE> bytes{};
  errno = 0;
  if (read_file_at(fd, bytes.data(), size_t(tail), whole) != size_t(tail)) {
    note = error_text(path, errno ? errno : EIO) + " (the partial record at its end cannot be read)";
    return false;
  }
  int out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    note = error_text(aside, errno);
    return false;
  }
  struct stat before {};
  bool ok = ::fstat(out, &before) == 0 && write_all(out, bytes.data(), size_t(tail)) && ::fsync(out) == 0;
  int error = errno;
  if (!ok) (void)::ftruncate(out, before.st_size);  // no half copy of the bytes aside
  if (::close(out) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    note = error_text(aside, error);
    return false;
  }
  if (::ftruncate(fd, whole) != 0) {
    note = error_text(path, errno) + " (cannot be cut back to its last whole record)";
    return false;
  }
  char text[160];
  std::snprintf(text, sizeof text, ": %lld bytes after %lld whole records set aside to ", (long long)tail,
                (long long)((whole - header) / off_t(record_size)));
  note = path + text + aside;
  size = whole;
  return true;
}

// Opens for appending; creates a missing file with its header, replaces one
// shorter than its header and sets a partial record at its end aside. -1
// when the file cannot be used, with the reason.
int open_for_append(const std::string& path, size_t record_size, off_t& size, std::string& reason,
                    std::string& note) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) {
        reason = error_text(path, errno);
        return -1;
      }
      if (!create_log_database(path) && errno != EEXIST) {
        reason = error_text(path, errno);
        return -1;
      }
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      reason = path + ": not a regular file";
      ::close(fd);
      return -1;
    }
    if (st.st_size < off_t(LOG_DATABASE_HEADER_SIZE)) {
      ::close(fd);
      if (!set_aside_damaged(path) || !create_log_database(path)) {
        reason = error_text(path, errno);
        return -1;
      }
      continue;
    }
    size = st.st_size;
    if (!set_aside_partial_tail(fd, path, size, record_size, note)) {
      reason = note;
      note.clear();
      ::close(fd);
      return -1;
    }
    return fd;
  }
  reason = path + ": changed while being opened";
  return -1;
}
}  // namespace

std::array<uint8_t, LOG_DATABASE_HEADER_SIZE> make_log_database_header() {
  std::array<uint8_t, LOG_DATABASE_HEADER_SIZE> header{};
  std::string title = padded_database_field(LOG_DATABASE_TITLE, DATABASE_TITLE_WIDTH);
  std::string version = padded_database_field(LOG_DATABASE_VERSION, LOG_DATABASE_VERSION_WIDTH);
  std::memcpy(header.data(), title.data(), DATABASE_TITLE_WIDTH);
  std::memcpy(header.data() + LOG_DATABASE_VERSION_OFFSET, version.data(), LOG_DATABASE_VERSION_WIDTH);
  return header;
}

DATABASE_RESULT check_log_database_header(const uint8_t* bytes, size_t length) {
  if (length < LOG_DATABASE_HEADER_SIZE) return DATABASE_CORRUPT;
  static const std::array<uint8_t, LOG_DATABASE_HEADER_SIZE> expected = make_log_database_header();
  if (std::memcmp(bytes, expected.data(), DATABASE_TITLE_WIDTH) != 0) return DATABASE_WRONG_TITLE;
  if (std::memcmp(bytes + LOG_DATABASE_VERSION_OFFSET, expected.data() + LOG_DATABASE_VERSION_OFFSET,
                  LOG_DATABASE_VERSION_WIDTH) != 0)
    return DATABASE_WRONG_VERSION;
  return DATABASE_PASS;
}

size_t log_record_size(const MACHINE_INFO& info) {
  return info.flag_log_record_256() ? LOG_RECORD_256_SIZE : LOG_RECORD_128_SIZE;
}

std::string log_database_path(const std::string& database_folder, const MACHINE_INFO& info) {
  return join_path(database_folder, safe_file_name(info.machineID()) + ".QM24.LOGDATA");
}

bool create_log_database(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto header = make_log_database_header();
  bool ok = write_all(fd, header.data(), header.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    // Ours since the exclusive create: a half header would read as damaged.
    ::unlink(path.c_str());
    errno = EIO;
  }
  return ok;
}

DATABASE_RESULT open_log_database(const std::string& path, MACHINE_INFO& info, std::string* note) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that is not there is created; any other refusal leaves it be.
    if (errno != ENOENT || !create_log_database(path)) return DATABASE_CREATE_FAIL;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DATABASE_CREATE_FAIL;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return DATABASE_CREATE_FAIL;
  }
  std::array<uint8_t, LOG_DATABASE_HEADER_SIZE> header{};
  size_t got = read_file_at(fd, header.data(), header.size(), 0);
  DATABASE_RESULT check = check_log_database_header(header.data(), got);
  if (check == DATABASE_CORRUPT) {
    ::close(fd);
    if (st.st_size >= off_t(LOG_DATABASE_HEADER_SIZE)) return DATABASE_CORRUPT;  // a read error, not a short file
    // Records appended behind a short header would be read out of step.
    if (set_aside_damaged(path) && create_log_database(path)) info.set_u32(mi::PC_LOG_lastNo, 0);
    return DATABASE_CORRUPT;
  }
  if (check != DATABASE_PASS) {
    ::close(fd);
    return check;
  }
  info.set_u32(mi::PC_LOG_lastNo, 0);
  size_t R = log_record_size(info);
  off_t size = st.st_size;
  if (size > off_t(LOG_DATABASE_HEADER_SIZE) && (size - off_t(LOG_DATABASE_HEADER_SIZE)) % off_t(R) != 0) {
    std::string text;
    int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (rw < 0) {
      text = error_text(path, errno);
    } else {
      set_aside_partial_tail(rw, path, size, R, text);
      ::close(rw);
    }
    if (size != st.st_size) {
      if (note) *note = text;
    } else if (note) {
      // Kept as it is: the whole records still count, and every append tries again.
      *note = "partial record at the end not set aside: " + text;
    }
  }
  uint64_t n = size > off_t(LOG_DATABASE_HEADER_SIZE) ? uint64_t(size - off_t(LOG_DATABASE_HEADER_SIZE)) / R : 0;
  if (info.flag_log_queue()) {
    info.set_u32(mi::PC_LOG_lastNo, uint32_t(n));
  } else if (n >= 1) {
    std::array<uint8_t, LOG_RECORD_256_SIZE> last{};
    if (read_file_at(fd, last.data(), R, off_t(LOG_DATABASE_HEADER_SIZE + (n - 1) * R)) != R) {
      ::close(fd);
      return DATABASE_CORRUPT;
    }
    info.set_u32(mi::PC_LOG_lastNo, stored_log_number(last.data(), R == LOG_RECORD_256_SIZE));
  }
  ::close(fd);
  return DATABASE_PASS;
}

std::string database_error_text(int code) { return database_result_name(code); }

bool log_database_holds_record(const std::string& path, const MACHINE_INFO& info) {
  return log_database_record_count(path, log_record_size(info)) != 0;
}

bool append_log_record(const std::string& path, const uint8_t* record, size_t length, LogAppendDetail* detail) {
  LogAppendDetail scratch;
  LogAppendDetail& d = detail ? *detail : scratch;
  off_t size = 0;
  int fd = open_for_append(path, length, size, d.reason, d.note);
  if (fd < 0) return false;
  bool ok = write_all(fd, record, length);
  int error = errno;
  // Take a failed write back to the last whole record; should even that fail,
  // the next append sets the part aside before it writes.
  bool taken_back = ok || ::ftruncate(fd, size) == 0;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
    taken_back = ::truncate(path.c_str(), size) == 0;
  }
  (void)taken_back;
  if (!ok) {
    d.reason = error_text(path, error ? error : EIO);
    return false;
  }
  d.position = uint64_t(size - off_t(LOG_DATABASE_HEADER_SIZE)) / length;
  return true;
}

bool read_log_record_at(const std::string& path, size_t record_size, uint64_t position, uint8_t* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const int64_t offset = int64_t(LOG_DATABASE_HEADER_SIZE + position * record_size);
  bool ok = read_file_at(fd, out, record_size, offset) == record_size;
  ::close(fd);
  return ok;
}

uint64_t log_database_record_count(const std::string& path, size_t record_size) {
  struct stat st {};
  if (record_size == 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size <= off_t(LOG_DATABASE_HEADER_SIZE))
    return 0;
  return uint64_t(st.st_size - off_t(LOG_DATABASE_HEADER_SIZE)) / record_size;
}

uint32_t next_log_number(const MACHINE_INFO& info) {
  return info.flag_log_queue() ? info.PC_LOG_lastNo() : info.PC_LOG_lastNo() + 1;
}

namespace {
// A nickname of blanks only names the files as an empty one does.
std::string daily_nickname(const MACHINE_INFO& info) {
  std::string nick = info.nickName();
  return blank_text(nick) ? std::string() : nick;
}
}  // namespace

std::string daily_log_folder(const MACHINE_INFO& info, const std::string& base_folder) {
  std::string nick = daily_nickname(info);
  std::string name = nick.empty() ? info.modelName() + "(" + info.machineID() + ")" : nick;
  return join_path(base_folder, safe_file_name(name));
}

std::string daily_log_file_path(const MACHINE_INFO& info, const uint8_t* stored, const std::string& base_folder) {
  LogDate date = stored_log_date(stored, info.flag_log_record_256() != 0);
  char when[48];
  std::snprintf(when, sizeof when, "(%d-%02d-%02d).txt", date.year, date.month, date.day);
  std::string nick = daily_nickname(info);
  return join_path(daily_log_folder(info, base_folder), (nick.empty() ? std::string() : safe_file_name(nick)) + when);
}

bool write_daily_log_line(const MACHINE_INFO& info, const uint8_t* stored, const std::string& base_folder,
                          std::string* reason) {
  make_folder(daily_log_folder(info, base_folder));
  std::string line = convert_To_Text(stored, info.flag_log_record_256() != 0);
  line += '\n';
  const std::string file = daily_log_file_path(info, stored, base_folder);
  errno = 0;
  if (append_text_file(file, line)) return true;
  if (reason) *reason = error_text(file, errno ? errno : EIO);
  return false;
}

LogRecordOutcome append_fetched_record(const std::string& path, MACHINE_INFO& info, const uint8_t* record,
                                       uint32_t length) {
  LogRecordOutcome out;
  bool record256 = info.flag_log_record_256() != 0;
  // A record of the other layout would put every later one out of step.
  if (record == nullptr || length != log_record_size(info)) {
    char text[96];
    std::snprintf(text, sizeof text, ": a record of %u bytes where the file keeps %zu-byte records", length,
                  log_record_size(info));
    out.reason = path + text;
    return out;
  }
  std::memcpy(out.record.data(), record, length);
  out.length = length;
  bool queue = info.flag_log_queue() != 0;
  if (queue) put_stored_log_number(out.record.data(), record256, info.PC_LOG_lastNo());
  LogAppendDetail detail;
  bool appended = append_log_record(path, out.record.data(), length, &detail);
  out.note = detail.note;
  if (!appended) {
    out.reason = detail.reason;
    return out;
  }
  out.stored = true;
  out.position = detail.position;
  info.set_u32(mi::PC_LOG_lastNo, queue ? info.PC_LOG_lastNo() + 1 : stored_log_number(out.record.data(), record256));
  return out;
}

LogRecordOutcome store_log_record(const std::string& path, MACHINE_INFO& info, const uint8_t* record,
                                  uint32_t length, const std::string& base_folder) {
  LogRecordOutcome out = append_fetched_record(path, info, record, length);
  if (out.stored) out.daily_line_written = write_daily_log_line(info, out.record.data(), base_folder, &out.daily_reason);
  return out;
}
