// Readers of a log database file for the viewer (its last records, without
// reading the whole file) and the report (the records between two dates).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/database_result.h"
#include "log/log_record.h"

struct LogRecords {
  size_t record_size = 128;
  uint64_t first_position = 0;  // position in the file of the first record held
  uint64_t file_count = 0;      // whole records in the file
  std::vector<uint8_t> bytes;   // the records as stored, one after the other

  size_t count() const { return record_size ? bytes.size() / record_size : 0; }
  const uint8_t* record(size_t i) const { return bytes.data() + i * record_size; }
};

// The last max_records whole records of the file, in file order. Results:
// 0; 1 the file cannot be opened; 2 no memory; 3 a short header or read;
// 4 wrong title; 5 wrong version.
DATABASE_RESULT load_last_log_records(const std::string& path, size_t record_size, size_t max_records,
                                      LogRecords& out);

// Every record whose own date lies from start to end (both included), in file order.
DATABASE_RESULT load_log_records_between(const std::string& path, size_t record_size, const LogDate& start,
                                         const LogDate& end, LogRecords& out);
