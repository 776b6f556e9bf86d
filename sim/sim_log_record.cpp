#include "sim/sim_log_record.h"

#include <array>
#include <cstring>

namespace {

// Where a field lies in one form: first byte and width; width 0 where the form
// has no such field.
struct Place {
  uint16_t at;
  uint8_t width;
};
using Layout = std::array<Place, size_t(SimLogField::COUNT_)>;

// In the order of SimLogField.
constexpr Layout SHORT_FORM = {{
    {0, 4},   // NUMBER
    {80, 2},  // PORT
    {4, 1},   // YEAR
    {5, 1},   // MONTH
    {6, 1},   // DAY
    {7, 1},   // HOUR
    {8, 1},   // MINUTE
    {9, 1},   // SECOND
    {13, 1},  // TARGET_TYPE
    {14, 1},  // FUNCTION
    {17, 1},  // RESULT_MARK
    {62, 1},  // RESULT
    {24, 4},  // CAPACITY
    {32, 4},  // DATA_SIZE
    {40, 4},  // FAIL_ADDRESS
    {44, 4},  // READ_SPEED
    {48, 4},  // WRITE_SPEED
    {52, 4},  // RUN_TIME
    {56, 2},  // COPY_TIME
    {58, 2},  // COMPARE_TIME
    {64, 2},  // VID
    {66, 2},  // PID
    {82, 2},  // SECTOR_SIZE
}};
constexpr uint16_t SHORT_TEXT_AT = 88;

constexpr Layout LONG_FORM = {{
    {0, 4},   // NUMBER
    {4, 2},   // PORT
    {8, 1},   // YEAR
    {9, 1},   // MONTH
    {10, 1},  // DAY
    {11, 1},  // HOUR
    {12, 1},  // MINUTE
    {13, 1},  // SECOND
    {14, 1},  // TARGET_TYPE
    {15, 1},  // FUNCTION
    {0, 0},   // RESULT_MARK: the long form says low speed in RESULT
    {22, 1},  // RESULT
    {24, 8},  // CAPACITY
    {48, 8},  // DATA_SIZE
    {40, 8},  // FAIL_ADDRESS
    {60, 4},  // READ_SPEED
    {64, 4},  // WRITE_SPEED
    {68, 4},  // RUN_TIME
    {72, 4},  // COPY_TIME
    {76, 4},  // COMPARE_TIME
    {80, 2},  // VID
    {82, 2},  // PID
    {84, 2},  // SECTOR_SIZE
}};
constexpr uint16_t LONG_TEXT_AT = 216;

}  // namespace

SimLogRecordWriter::SimLogRecordWriter(bool long_form)
    : long_form_(long_form), bytes_(long_form ? LONG_SIZE : SHORT_SIZE, 0) {}

SimLogRecordWriter& SimLogRecordWriter::set(SimLogField field, uint64_t value) {
  const Place p = (long_form_ ? LONG_FORM : SHORT_FORM)[size_t(field)];
  // The long form is little-endian: the lowest byte comes first.
  for (uint8_t k = 0; k < p.width; ++k) {
    const unsigned shift = 8u * (long_form_ ? k : unsigned(p.width - 1 - k));
    bytes_[p.at + k] = uint8_t(value >> shift);
  }
  return *this;
}

SimLogRecordWriter& SimLogRecordWriter::set_time(int year, int month, int day, int hour, int minute, int second) {
  return set(SimLogField::YEAR, uint64_t(year - 2000))
      .set(SimLogField::MONTH, uint64_t(month))
      .set(SimLogField::DAY, uint64_t(day))
      .set(SimLogField::HOUR, uint64_t(hour))
      .set(SimLogField::MINUTE, uint64_t(minute))
      .set(SimLogField::SECOND, uint64_t(second));
}

SimLogRecordWriter& SimLogRecordWriter::set_text(std::string_view text) {
  const size_t n = text.size() < TEXT_WIDTH ? text.size() : TEXT_WIDTH;
  std::memcpy(&bytes_[long_form_ ? LONG_TEXT_AT : SHORT_TEXT_AT], text.data(), n);
  return *this;
}
