// The log records the simulated machine keeps, written by its own table of
// fields: 128 bytes with big-endian numbers on most machines, 256 bytes with
// little-endian numbers on machines that announce the long form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum class SimLogField : uint8_t {
  NUMBER,
  PORT,
  YEAR,  // minus 2000
  MONTH,
  DAY,
  HOUR,
  MINUTE,
  SECOND,
  TARGET_TYPE,
  FUNCTION,
  RESULT_MARK,  // short form only: P or Q marks a slow target
  RESULT,
  CAPACITY,
  DATA_SIZE,
  FAIL_ADDRESS,
  READ_SPEED,
  WRITE_SPEED,
  RUN_TIME,
  COPY_TIME,
  COMPARE_TIME,
  VID,
  PID,
  SECTOR_SIZE,
  COUNT_
};

class SimLogRecordWriter {
 public:
  static constexpr size_t SHORT_SIZE = 128;
  static constexpr size_t LONG_SIZE = 256;
  static constexpr size_t TEXT_WIDTH = 40;

  // long_form: the 256-byte record; every byte starts at zero.
  explicit SimLogRecordWriter(bool long_form);

  // A number in the form's byte order, cut to the field's width; a field the
  // form does not have is left out.
  SimLogRecordWriter& set(SimLogField field, uint64_t value);
  // year is the full year.
  SimLogRecordWriter& set_time(int year, int month, int day, int hour, int minute, int second);
  // The serial-number text, cut to its field.
  SimLogRecordWriter& set_text(std::string_view text);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  bool long_form_;
  std::vector<uint8_t> bytes_;
};
