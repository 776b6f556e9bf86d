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
bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A file we cannot read in step is kept for whoever wants to look at it.
bool set_aside_damaged(const std::string& path) {
  std::string aside = path + ".damaged";
  for (int i = 2; file_exists(aside); ++i) aside = path + ".damaged." + std::to_string(i);
  return ::rename(path.c_str(), aside.c_str()) == 0;
}

// Opens for appending; creates a missing file with its header and replaces
// one shorter than its header. -1 when the file cannot be used.
int open_for_append(const std::string& path, off_t& size) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return -1;
      if (!create_log_database(path) && errno != EEXIST) return -1;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    if (st.st_size < off_t(LOG_DATABASE_HEADER_SIZE)) {
      ::close(fd);
      if (!set_aside_damaged(path) || !create_log_database(path)) return -1;
      continue;
    }
    size = st.st_size;
    return fd;
  }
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

DATABASE_RESULT open_log_database(const std::string& path, MACHINE_INFO& info) {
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
  uint64_t n = st.st_size > off_t(LOG_DATABASE_HEADER_SIZE)
                   ? uint64_t(st.st_size - off_t(LOG_DATABASE_HEADER_SIZE)) / R
                   : 0;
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_size >= off_t(LOG_DATABASE_HEADER_SIZE + log_record_size(info));
}

bool append_log_record(const std::string& path, const uint8_t* record, size_t length) {
  off_t size = 0;
  int fd = open_for_append(path, size);
  if (fd < 0) return false;
  bool ok = write_all(fd, record, length);
  // Take a failed write back to the last whole record; should even that fail,
  // readers count whole records and skip the rest.
  bool taken_back = ok || ::ftruncate(fd, size) == 0;
  if (::close(fd) != 0 && ok) {
    ok = false;
    taken_back = ::truncate(path.c_str(), size) == 0;
  }
  (void)taken_back;
  return ok;
}

uint32_t next_log_number(const MACHINE_INFO& info) {
  return info.flag_log_queue() ? info.PC_LOG_lastNo() : info.PC_LOG_lastNo() + 1;
}

std::string daily_log_folder(const MACHINE_INFO& info, const std::string& base_folder) {
  std::string nick = info.nickName();
  std::string name = nick.empty() ? info.modelName() + "(" + info.machineID() + ")" : nick;
  return join_path(base_folder, safe_file_name(name));
}

std::string daily_log_file_path(const MACHINE_INFO& info, const uint8_t* stored, const std::string& base_folder) {
  LogDate date = stored_log_date(stored, info.flag_log_record_256() != 0);
  char when[48];
  std::snprintf(when, sizeof when, "(%d-%02d-%02d).txt", date.year, date.month, date.day);
  std::string nick = info.nickName();
  return join_path(daily_log_folder(info, base_folder), (nick.empty() ? std::string() : safe_file_name(nick)) + when);
}

bool write_daily_log_line(const MACHINE_INFO& info, const uint8_t* stored, const std::string& base_folder) {
  make_folder(daily_log_folder(info, base_folder));
  std::string line = convert_To_Text(stored, info.flag_log_record_256() != 0);
  line += '\n';
  return append_text_file(daily_log_file_path(info, stored, base_folder), line);
}

LogRecordOutcome store_log_record(const std::string& path, MACHINE_INFO& info, const uint8_t* record,
                                  uint32_t length, const std::string& base_folder) {
  LogRecordOutcome out;
  bool record256 = info.flag_log_record_256() != 0;
  // A record of the other layout would put every later one out of step.
  if (record == nullptr || length != log_record_size(info)) return out;
  std::memcpy(out.record.data(), record, length);
  out.length = length;
  bool queue = info.flag_log_queue() != 0;
  if (queue) put_stored_log_number(out.record.data(), record256, info.PC_LOG_lastNo());
  if (!append_log_record(path, out.record.data(), length)) return out;
  out.stored = true;
  info.set_u32(mi::PC_LOG_lastNo, queue ? info.PC_LOG_lastNo() + 1 : stored_log_number(out.record.data(), record256));
  out.daily_line_written = write_daily_log_line(info, out.record.data(), base_folder);
  return out;
}
