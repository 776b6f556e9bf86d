// A machine's log database file ("<ID>.QM24.LOGDATA": a 512-byte header, then
// the records as received) and its daily text files. The machine object calls
// these from its open, create and log-record operations; every file is opened
// and closed inside one call, so the viewer and the report can read any time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/machine_info.h"
#include "log/database_result.h"

inline constexpr size_t LOG_DATABASE_HEADER_SIZE = 512;
inline constexpr size_t LOG_DATABASE_VERSION_OFFSET = 120;
inline constexpr size_t LOG_DATABASE_VERSION_WIDTH = 20;
inline constexpr const char* LOG_DATABASE_VERSION = "2.01.10.03";

// The header a new file begins with.
std::array<uint8_t, LOG_DATABASE_HEADER_SIZE> make_log_database_header();
// 0 for a whole header with the right title and version; 3 when shorter than
// the header, 4 for another title, 5 for another version.
DATABASE_RESULT check_log_database_header(const uint8_t* bytes, size_t length);

// 256 when the machine's flag_log_record_256 is set, else 128.
size_t log_record_size(const MACHINE_INFO& info);
// "<database folder>/<machineID>.QM24.LOGDATA", the ID made safe as a name.
std::string log_database_path(const std::string& database_folder, const MACHINE_INFO& info);

// Writes a new file that holds only the header. Never replaces a file that
// exists; a header that cannot be written whole leaves no file behind.
bool create_log_database(const std::string& path);

// Opens the file, or creates it when it does not exist, checks its header and
// sets PC_LOG_lastNo from the records it holds. Results 0, 3, 4, 5 or 6. A file
// shorter than its header is renamed aside to "<file>.damaged" and a new one
// takes its place (result 3, PC_LOG_lastNo then 0 as for a new file). On 4, 5
// and 6 PC_LOG_lastNo keeps its value; the file is never changed. A good file
// whose record area ends in part of a record has that part appended to
// "<file>.partial" and is cut back to its last whole record before the last
// number is read; note (when given) then says so, for the debug file.
DATABASE_RESULT open_log_database(const std::string& path, MACHINE_INFO& info, std::string* note = nullptr);

// The text for a result code ("unknown error code (%d)" beyond the table).
std::string database_error_text(int code);

// True when the file holds at least one whole record.
bool log_database_holds_record(const std::string& path, const MACHINE_INFO& info);

struct LogAppendDetail {
  uint64_t position = 0;  // of the record appended, counted from 0
  std::string reason;     // why it was not: the file and the system's word
  std::string note;       // for the debug file: a partial record set aside
};

// Appends one record raw. A missing file is created with its header first; a
// file shorter than its header is set aside as above, and a partial record at
// its end goes to "<file>.partial" before anything is appended (when it
// cannot, nothing is appended). A write that fails is taken back, so the file
// never holds part of a record from us.
bool append_log_record(const std::string& path, const uint8_t* record, size_t length,
                       LogAppendDetail* detail = nullptr);

// The stored record at a position (from 0), raw; false past the end.
bool read_log_record_at(const std::string& path, size_t record_size, uint64_t position, uint8_t* out);
// Whole records in the file (0 for a missing or short file).
uint64_t log_database_record_count(const std::string& path, size_t record_size);

// The number of the next record, as the machine window shows it.
uint32_t next_log_number(const MACHINE_INFO& info);

// Daily text files, relative to base_folder (empty: the current directory):
// "<nickname>/<nickname>(YYYY-MM-DD).txt", or with an empty nickname
// "<modelName>(<machineID>)/(YYYY-MM-DD).txt", by the record's own date.
std::string daily_log_folder(const MACHINE_INFO& info, const std::string& base_folder = std::string());
std::string daily_log_file_path(const MACHINE_INFO& info, const uint8_t* stored_record,
                                const std::string& base_folder = std::string());
// Creates the folder and appends the record's line with a CR LF line end.
// A nickname of blanks only names the files as an empty one does. On failure
// reason (when given) names the file and the system's word.
bool write_daily_log_line(const MACHINE_INFO& info, const uint8_t* stored_record,
                          const std::string& base_folder = std::string(), std::string* reason = nullptr);

struct LogRecordOutcome {
  bool stored = false;              // in the log database file
  bool daily_line_written = false;  // only tried for a stored record
  std::array<uint8_t, 256> record{};  // as stored (renumbered in queue mode)
  uint32_t length = 0;
  uint64_t position = 0;     // in the file, counted from 0, of a stored record
  std::string reason;        // why it was not stored, naming the file
  std::string daily_reason;  // why its daily line was not written
  std::string note;          // for the debug file (a partial record set aside)
};

// The record's queue-mode renumbering, its append and PC_LOG_lastNo, without
// the daily line.
LogRecordOutcome append_fetched_record(const std::string& path, MACHINE_INFO& info, const uint8_t* record,
                                       uint32_t length);

// Everything one fetched record gets: queue-mode renumbering (logNo in the
// layout's own byte order), the append, PC_LOG_lastNo, the daily line. A
// record that cannot be stored (wrong length, file not creatable or
// writable) leaves PC_LOG_lastNo as it was and gets no daily line, so a
// fetch of it later stores it once.
LogRecordOutcome store_log_record(const std::string& path, MACHINE_INFO& info, const uint8_t* record,
                                  uint32_t length, const std::string& base_folder = std::string());
