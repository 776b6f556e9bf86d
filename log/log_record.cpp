// Byte-order conversion, field readers and job families of the log records.
#include "log/log_record.h"

#include <cstring>

namespace {
// A multi-byte field read through get_LE_u32 or get_LE_u16 on a converted record has to be listed
// in one of these two tables, or its bytes come out reversed. Bytes 64 to 79 are covered too,
// though they may hold text instead of numbers; ata_text undoes that.
constexpr size_t kSwap32[] = {0, 24, 32, 40, 44, 48, 52, 68, 72, 76};
constexpr size_t kSwap16[] = {56, 58, 64, 66, 80, 82};
}  // namespace

// Swapping is its own inverse, so a second call on the same buffer brings back the stored order.
void swap_LogRecord128(uint8_t* record) {
  for (size_t off : kSwap32) swap32(record + off);
  for (size_t off : kSwap16) swap16(record + off);
}

std::string bounded_text(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

LOG_RECORD_128 LOG_RECORD_128::from_stored(const uint8_t* stored) {
  LOG_RECORD_128 r;
  std::memcpy(r.raw.data(), stored, SIZE);
  swap_LogRecord128(r.raw.data());
  return r;
}

// No zero in all 40 bytes means the text may go on elsewhere; put_target_128 uses this to decide
// whether to add ata_text.
bool LOG_RECORD_128::targetText_fills_field() const {
  return std::memchr(&raw[lr128::targetText], 0, LOG_TARGET_TEXT_WIDTH) == nullptr;
}

// Works on a copy, so raw keeps its converted numbers. The swap widths must mirror kSwap16 and
// kSwap32 for offsets 64, 66, 68, 72 and 76.
std::string LOG_RECORD_128::ata_text() const {
  uint8_t received[lr128::ataExtraText_width];
  std::memcpy(received, &raw[lr128::ataExtraText], sizeof received);
  swap16(received + 0);
  swap16(received + 2);
  swap32(received + 4);
  swap32(received + 8);
  swap32(received + 12);
  return bounded_text(received, sizeof received);
}

LOG_RECORD_256 LOG_RECORD_256::from_stored(const uint8_t* stored) {
  LOG_RECORD_256 r;
  std::memcpy(r.raw.data(), stored, SIZE);
  return r;
}

// Takes the bytes as they stand in the file. A 128-byte record already converted by from_stored
// would give a reversed number here.
uint32_t stored_log_number(const uint8_t* stored, bool record256) {
  return record256 ? get_LE_u32(stored + lr256::logNo) : get_BE_u32(stored + lr128::logNo);
}

void put_stored_log_number(uint8_t* stored, bool record256, uint32_t number) {
  if (record256)
    put_LE_u32(stored + lr256::logNo, number);
  else
    put_BE_u32(stored + lr128::logNo, number);
}

LogDate stored_log_date(const uint8_t* stored, bool record256) {
  // Year, month and day are adjacent single bytes in both layouts, so one base pointer serves and
  // no swap is needed. A year byte of 24 gives 2024.
  const uint8_t* d = stored + (record256 ? lr256::year : lr128::year);
  return LogDate{2000 + d[0], d[1], d[2]};
}

int compare_log_dates(const LogDate& a, const LogDate& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

bool is_log_copy_family(uint8_t code) {
  switch (code) {
    case 1: case 4: case 5: case 6: case 9: case 10: case 29: case 71: case 72: case 73: case 84: case 85:
      return true;
    default:
      return false;
  }
}
bool is_log_cd_function(uint8_t code) { return code == 54 || code == 63 || code == 67; }
bool is_log_cd_format_function(uint8_t code) { return code == 55 || code == 64; }
bool is_log_h_test(uint8_t code, bool record256) {
  switch (code) {
    case 14: case 15: case 32: case 38: case 74:
      return true;
    case 87:
      return !record256;
    default:
      return false;
  }
}
bool is_log_burn_in(uint8_t code) { return code == 22 || code == 23; }
bool is_log_capacity_check(uint8_t code) { return code == 16 || code == 17; }
