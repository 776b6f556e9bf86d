// The system database file: title, version and eight MACHINE_INFO records.
#include "main/system_database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/messages.h"

namespace {
const std::string& expected_title() {
  static const std::string t = padded_database_field(SYSTEM_DATABASE_TITLE, SYSTEM_DATABASE::TITLE_WIDTH);
  return t;
}
const std::string& expected_version() {
  static const std::string v = padded_database_field(SYSTEM_DATABASE_VERSION, SYSTEM_DATABASE::VERSION_WIDTH);
  return v;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads at most limit bytes; -1 when the file cannot be opened, -2 on a read error.
long read_head(const std::string& path, uint8_t* out, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < limit) {
    ssize_t r = ::read(fd, out + got, limit - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return -2;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  ::close(fd);
  return long(got);
}
}  // namespace

std::string picture_failure_message(const std::string& what) { return "Can't load picture " + what; }

std::string database_save_failure_message(const std::string& path, int result) {
  return "Can't save the machine database " + path + " (" + database_result_name(result) +
         "). The file keeps the machines as they were at its last save.";
}

SYSTEM_DATABASE::SYSTEM_DATABASE() {
  for (auto& r : records) r.clear();
  for (auto& r : savedRecords) r.clear();
}

SYSTEM_DATABASE::~SYSTEM_DATABASE() { pictures.clear(); }

bool SYSTEM_DATABASE::records_changed() const {
  for (size_t i = 0; i < RECORD_COUNT; ++i)
    if (records[i].raw != savedRecords[i].raw) return true;
  return false;
}

bool SYSTEM_DATABASE::record_used(int index) const {
  return index >= 0 && size_t(index) < RECORD_COUNT && records[size_t(index)].u8(mi::record_used) == 1;
}

int SYSTEM_DATABASE::used_record_count() const {
  int n = 0;
  for (int i = 0; i < int(RECORD_COUNT); ++i) n += record_used(i) ? 1 : 0;
  return n;
}

DATABASE_RESULT SYSTEM_DATABASE::load(const std::string& database_path, const std::string& program_path) {
  load_machine_pictures(program_path, pictures);
  if (!pictures.first_failure.empty()) show_message("Message", picture_failure_message(pictures.first_failure));

  databasePath = database_path;
  usable_ = false;
  std::vector<uint8_t> image(FILE_SIZE, 0);
  long got = read_head(databasePath, image.data(), FILE_SIZE);
  if (got == -1) return DATABASE_NOT_EXIST;
  // A header shorter than its size, or missing records: nothing is taken from it.
  if (got < long(RECORDS_OFFSET)) return DATABASE_CORRUPT;
  if (std::memcmp(image.data() + TITLE_OFFSET, expected_title().data(), TITLE_WIDTH) != 0) return DATABASE_WRONG_TITLE;
  if (std::memcmp(image.data() + VERSION_OFFSET, expected_version().data(), VERSION_WIDTH) != 0)
    return DATABASE_WRONG_VERSION;
  if (got < long(FILE_SIZE)) return DATABASE_CORRUPT;

  for (size_t i = 0; i < RECORD_COUNT; ++i) {
    std::memcpy(savedRecords[i].data(), image.data() + RECORDS_OFFSET + i * MACHINE_INFO::SIZE, MACHINE_INFO::SIZE);
  }
  // Icons and records share one index, so used records must come first; a
  // damaged file with a free record between used ones is closed up here (and
  // written back at close) rather than letting one machine's record be stored
  // over another's.
  size_t next = 0;
  for (size_t i = 0; i < RECORD_COUNT; ++i)
    if (savedRecords[i].u8(mi::record_used) == 1) records[next++] = savedRecords[i];
  for (size_t i = 0; i < RECORD_COUNT; ++i)
    if (savedRecords[i].u8(mi::record_used) != 1) records[next++] = savedRecords[i];
  usable_ = true;
  return DATABASE_PASS;
}

DATABASE_RESULT SYSTEM_DATABASE::create(const std::string& database_path) {
  databasePath = database_path;
  struct stat st {};
  // Only a missing file is made: one that exists but could not be read stays.
  if (::lstat(databasePath.c_str(), &st) == 0 || errno != ENOENT) return DATABASE_CREATE_FAIL;
  DATABASE_RESULT r = write_image(true);
  if (r == DATABASE_PASS) usable_ = true;
  return r;
}

DATABASE_RESULT SYSTEM_DATABASE::save() {
  if (!usable_) return DATABASE_CREATE_FAIL;
  return write_image(false);
}

DATABASE_RESULT SYSTEM_DATABASE::save_changes() { return records_changed() ? save() : DATABASE_PASS; }

DATABASE_RESULT SYSTEM_DATABASE::write_image(bool empty_records) {
  if (databasePath.empty()) return DATABASE_CREATE_FAIL;
  std::vector<uint8_t> image(FILE_SIZE, 0);
  std::memcpy(image.data() + TITLE_OFFSET, expected_title().data(), TITLE_WIDTH);
  std::memcpy(image.data() + VERSION_OFFSET, expected_version().data(), VERSION_WIDTH);
  if (!empty_records) {
    for (size_t i = 0; i < RECORD_COUNT; ++i)
      std::memcpy(image.data() + RECORDS_OFFSET + i * MACHINE_INFO::SIZE, records[i].data(), MACHINE_INFO::SIZE);
  }
  if (!write_file_atomically(databasePath, image.data(), image.size())) {
    // No room for the temporary file beside it is a create failure; the rest a write failure.
    return ::access(folder_of(databasePath).c_str(), W_OK) == 0 ? DATABASE_WRITE_FAIL : DATABASE_CREATE_FAIL;
  }
  savedRecords = records;
  return DATABASE_PASS;
}

bool SYSTEM_DATABASE::find_record(int& position, const MACHINE_INFO& machine) const {
  const std::string id = machine.machineID();
  int used_before = 0;
  for (int i = 0; i < int(RECORD_COUNT); ++i) {
    if (!record_used(i)) continue;
    if (records[size_t(i)].machineID() == id) {
      position = used_before;
      return true;
    }
    ++used_before;
  }
  return false;
}

void SYSTEM_DATABASE::store_record(int index, const MACHINE_INFO& machine) {
  if (index < 0 || size_t(index) >= RECORD_COUNT) return;
  records[size_t(index)] = machine;
  records[size_t(index)].set_u8(mi::record_used, 1);
}

bool SYSTEM_DATABASE::add_record(int& index, MACHINE_INFO& machine) {
  for (int i = 0; i < int(RECORD_COUNT); ++i) {
    if (record_used(i)) continue;
    index = i;
    machine.set_u32(mi::cleared_by_database, 0);
    machine.set_u32(mi::PC_LOG_lastNo, 0);
    records[size_t(i)] = machine;
    records[size_t(i)].set_u8(mi::record_used, 1);
    save();  // a failed save is tried again at close
    return true;
  }
  return false;
}

int SYSTEM_DATABASE::picture_index(const MACHINE_INFO& machine) const { return ::picture_index(pictures, machine); }

std::string SYSTEM_DATABASE::error_name(int code) { return database_result_name(code); }
