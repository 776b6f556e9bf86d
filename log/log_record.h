// The two layouts of a machine's log record (128 bytes big-endian, 256 bytes
// little-endian), read through offset readers, and the job families they name.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_order.h"

// Besides sizing the buffers, these two values tell the layouts apart: LogStore compares a record
// size with LOG_RECORD_256_SIZE to choose the byte order.
inline constexpr size_t LOG_RECORD_128_SIZE = 128;
inline constexpr size_t LOG_RECORD_256_SIZE = 256;
inline constexpr size_t LOG_TARGET_TEXT_WIDTH = 40;

namespace lr128 {
// Offsets count from the start of the record and hold for stored and converted bytes alike, since
// the conversion swaps within a field and moves none.
inline constexpr size_t logNo = 0;
inline constexpr size_t year = 4;
inline constexpr size_t month = 5;
inline constexpr size_t day = 6;
inline constexpr size_t hour = 7;
inline constexpr size_t minute = 8;
inline constexpr size_t second = 9;
inline constexpr size_t targetType = 13;
inline constexpr size_t functionCode = 14;
// 0x50 and 0x51 make the result read as low speed, and 0x22 keeps the real size of a capacity
// check from being shown.
inline constexpr size_t resultMark = 17;
// Bit 0x10 marks write protection for code 1 and bit 0x01 for code 5; bit 0x08 then selects the
// other wording, see wp_mark.
inline constexpr size_t wpFlags = 18;
// Counted in sectors of sectorSize bytes, like dataSize.
inline constexpr size_t capacity = 24;
inline constexpr size_t dataSize = 32;
inline constexpr size_t testSizeMB = 36;
inline constexpr size_t failAddress = 40;
inline constexpr size_t readSpeed = 44;
inline constexpr size_t writeSpeed = 48;
inline constexpr size_t runTime = 52;
inline constexpr size_t copyTime = 56;
inline constexpr size_t compareTime = 58;
// For copy jobs this selects the data, partition or whole wording; for H tests and burn-in it
// carries the tested share, with 0 meaning 100 percent.
inline constexpr size_t mode = 60;
inline constexpr size_t result = 62;
inline constexpr size_t LogStatus = 63;
// VID and PID share bytes 64 to 67 with ataExtraText. targetType decides the reading: 1 and 7 take
// them as USB numbers, 3 may take them as text.
inline constexpr size_t VID = 64;
inline constexpr size_t PID = 66;
inline constexpr size_t ataExtraText = 64;  // 16 bytes, see LOG_RECORD_128::ata_text
inline constexpr size_t ataExtraText_width = 16;
// loop, readLoop and errorCount also lie inside ataExtraText, so a burn-in record has counters
// there and its bytes must not be printed as text.
inline constexpr size_t loop = 68;
inline constexpr size_t readLoop = 72;
// CD jobs reuse readLoop as the CD's sector count and errorCount as its sector size.
inline constexpr size_t errorCount = 76;
inline constexpr size_t portNo = 80;
inline constexpr size_t sectorSize = 82;
inline constexpr size_t targetText = 88;
// Same bytes as targetText: target types 2 and 5 store a binary CID here, the others that use the
// field store text.
inline constexpr size_t CID = 88;
}  // namespace lr128

namespace lr256 {
// The number sits at offset 0 in both layouts, which lets LogStore skip it with one constant when
// it compares records.
inline constexpr size_t logNo = 0;
inline constexpr size_t portNo = 4;
inline constexpr size_t year = 8;
inline constexpr size_t month = 9;
inline constexpr size_t day = 10;
inline constexpr size_t hour = 11;
inline constexpr size_t minute = 12;
inline constexpr size_t second = 13;
inline constexpr size_t targetType = 14;
inline constexpr size_t functionCode = 15;
inline constexpr size_t mode = 20;
inline constexpr size_t result = 22;
inline constexpr size_t LogStatus = 23;
// Eight bytes wide here, 24 to 31, against four in the 128-byte layout; failAddress and dataSize
// are widened the same way.
inline constexpr size_t capacity = 24;
inline constexpr size_t failAddress = 40;
inline constexpr size_t dataSize = 48;
inline constexpr size_t readSpeed = 60;
inline constexpr size_t writeSpeed = 64;
inline constexpr size_t runTime = 68;
inline constexpr size_t copyTime = 72;
inline constexpr size_t compareTime = 76;
inline constexpr size_t VID = 80;
inline constexpr size_t PID = 82;
inline constexpr size_t sectorSize = 84;
inline constexpr size_t wpFlags = 89;
// Takes the part that mode plays for H tests in the 128-byte layout, but 0 stays 0 percent here.
inline constexpr size_t testPercent = 91;
inline constexpr size_t loop = 92;
inline constexpr size_t readLoop = 96;
inline constexpr size_t errorCount = 100;
// Value 4 together with a testSubVariant of 0 or 3 marks an H test that also formats, see
// put_function_256.
inline constexpr size_t testVariant = 105;
inline constexpr size_t testSubVariant = 106;
// The 40 bytes from 216 end exactly at 256, so the text field closes the record and cannot grow.
inline constexpr size_t targetText = 216;
}  // namespace lr256

// Converts a 128-byte record in place from the received big-endian order to
// the PC's order. The u32 at 36 and the byte fields stay as they are.
void swap_LogRecord128(uint8_t* record);

// Bytes up to the first zero, never past width.
std::string bounded_text(const uint8_t* p, size_t width);

// A 128-byte record converted by swap_LogRecord128: its numbers are read in
// the PC's (little-endian) order.
struct LOG_RECORD_128 {
  static constexpr size_t SIZE = LOG_RECORD_128_SIZE;
  // Zero-filled at first, so a default record reads as number 0 and code 0 rather than as leftover
  // memory.
  std::array<uint8_t, SIZE> raw{};

  // A copy of a record as stored (big-endian), converted.
  static LOG_RECORD_128 from_stored(const uint8_t* stored);

  // Counts from 0; the text line shows it plus one.
  uint32_t logNo() const { return get_LE_u32(&raw[lr128::logNo]); }
  // Years since 2000, as in stored_log_date.
  uint8_t year() const { return raw[lr128::year]; }
  uint8_t month() const { return raw[lr128::month]; }
  uint8_t day() const { return raw[lr128::day]; }
  uint8_t hour() const { return raw[lr128::hour]; }
  uint8_t minute() const { return raw[lr128::minute]; }
  uint8_t second() const { return raw[lr128::second]; }
  uint8_t targetType() const { return raw[lr128::targetType]; }
  uint8_t functionCode() const { return raw[lr128::functionCode]; }
  uint8_t resultMark() const { return raw[lr128::resultMark]; }
  uint8_t wpFlags() const { return raw[lr128::wpFlags]; }
  // In sectors. With 512-byte sectors, 32 bits reach just under 2 TiB.
  uint32_t capacity() const { return get_LE_u32(&raw[lr128::capacity]); }
  uint32_t dataSize() const { return get_LE_u32(&raw[lr128::dataSize]); }
  // Not converted by swap_LogRecord128; read in the PC's order.
  uint32_t testSizeMB() const { return get_LE_u32(&raw[lr128::testSizeMB]); }
  uint32_t failAddress() const { return get_LE_u32(&raw[lr128::failAddress]); }
  uint32_t readSpeed() const { return get_LE_u32(&raw[lr128::readSpeed]); }
  uint32_t writeSpeed() const { return get_LE_u32(&raw[lr128::writeSpeed]); }
  uint32_t runTime() const { return get_LE_u32(&raw[lr128::runTime]); }
  // Seconds in 16 bits, so at most 65535, a little over 18 hours; the 256-byte layout has 32 bits
  // for it.
  uint16_t copyTime() const { return get_LE_u16(&raw[lr128::copyTime]); }
  uint16_t compareTime() const { return get_LE_u16(&raw[lr128::compareTime]); }
  uint8_t mode() const { return raw[lr128::mode]; }
  uint8_t result() const { return raw[lr128::result]; }
  uint8_t LogStatus() const { return raw[lr128::LogStatus]; }
  // Meaningful for USB targets; an ATA target may have text in these bytes.
  uint16_t VID() const { return get_LE_u16(&raw[lr128::VID]); }
  uint16_t PID() const { return get_LE_u16(&raw[lr128::PID]); }
  uint32_t loop() const { return get_LE_u32(&raw[lr128::loop]); }
  uint32_t readLoop() const { return get_LE_u32(&raw[lr128::readLoop]); }
  // For CD jobs this is the CD's sector size, and put_function takes its low 16 bits.
  uint32_t errorCount() const { return get_LE_u32(&raw[lr128::errorCount]); }
  uint16_t portNo() const { return get_LE_u16(&raw[lr128::portNo]); }
  uint16_t sectorSize() const { return get_LE_u16(&raw[lr128::sectorSize]); }
  // Points into raw, so it lasts no longer than the record. The conversion touches nothing from
  // offset 84 on, which leaves the CID in the order received.
  const uint8_t* CID() const { return &raw[lr128::CID]; }
  std::string targetText() const { return bounded_text(&raw[lr128::targetText], LOG_TARGET_TEXT_WIDTH); }
  bool targetText_fills_field() const;
  // The further ATA text at 64..79, in the order received: the conversion has
  // turned the number fields there around, so they are turned back here.
  std::string ata_text() const;
};
// from_stored copies SIZE bytes into raw; the check keeps the struct free of further members or
// padding, so its size stays that of a record.
static_assert(sizeof(LOG_RECORD_128) == LOG_RECORD_128_SIZE);

// A 256-byte record, read as stored (little-endian).
struct LOG_RECORD_256 {
  static constexpr size_t SIZE = LOG_RECORD_256_SIZE;
  std::array<uint8_t, SIZE> raw{};

  // A plain copy with no swap, because the stored order is already the one the get_LE readers
  // expect.
  static LOG_RECORD_256 from_stored(const uint8_t* stored);

  uint32_t logNo() const { return get_LE_u32(&raw[lr256::logNo]); }
  uint16_t portNo() const { return get_LE_u16(&raw[lr256::portNo]); }
  uint8_t year() const { return raw[lr256::year]; }
  uint8_t month() const { return raw[lr256::month]; }
  uint8_t day() const { return raw[lr256::day]; }
  uint8_t hour() const { return raw[lr256::hour]; }
  uint8_t minute() const { return raw[lr256::minute]; }
  uint8_t second() const { return raw[lr256::second]; }
  uint8_t targetType() const { return raw[lr256::targetType]; }
  uint8_t functionCode() const { return raw[lr256::functionCode]; }
  uint8_t mode() const { return raw[lr256::mode]; }
  uint8_t result() const { return raw[lr256::result]; }
  uint8_t LogStatus() const { return raw[lr256::LogStatus]; }
  // In sectors, as are failAddress and dataSize, which the text code prints as an LBA and divides
  // by sectors per MB.
  uint64_t capacity() const { return get_LE_u64(&raw[lr256::capacity]); }
  uint64_t failAddress() const { return get_LE_u64(&raw[lr256::failAddress]); }
  uint64_t dataSize() const { return get_LE_u64(&raw[lr256::dataSize]); }
  uint32_t readSpeed() const { return get_LE_u32(&raw[lr256::readSpeed]); }
  uint32_t writeSpeed() const { return get_LE_u32(&raw[lr256::writeSpeed]); }
  uint32_t runTime() const { return get_LE_u32(&raw[lr256::runTime]); }
  uint32_t copyTime() const { return get_LE_u32(&raw[lr256::copyTime]); }
  uint32_t compareTime() const { return get_LE_u32(&raw[lr256::compareTime]); }
  // Read for target types 1, 7 and 9, the USB forms that put_target_256 knows.
  uint16_t VID() const { return get_LE_u16(&raw[lr256::VID]); }
  uint16_t PID() const { return get_LE_u16(&raw[lr256::PID]); }
  uint16_t sectorSize() const { return get_LE_u16(&raw[lr256::sectorSize]); }
  uint8_t wpFlags() const { return raw[lr256::wpFlags]; }
  // Up to 100 it is a percentage; above that the H test text shows dataSize in MB instead.
  uint8_t testPercent() const { return raw[lr256::testPercent]; }
  uint32_t loop() const { return get_LE_u32(&raw[lr256::loop]); }
  uint32_t readLoop() const { return get_LE_u32(&raw[lr256::readLoop]); }
  uint32_t errorCount() const { return get_LE_u32(&raw[lr256::errorCount]); }
  uint8_t testVariant() const { return raw[lr256::testVariant]; }
  uint8_t testSubVariant() const { return raw[lr256::testSubVariant]; }
  std::string targetText() const { return bounded_text(&raw[lr256::targetText], LOG_TARGET_TEXT_WIDTH); }
};
static_assert(sizeof(LOG_RECORD_256) == LOG_RECORD_256_SIZE);

// Record number and date of a stored record, whichever its layout.
uint32_t stored_log_number(const uint8_t* stored, bool record256);
// Writes in the byte order of the layout, so the buffer stays a stored record and
// stored_log_number reads the same number back.
void put_stored_log_number(uint8_t* stored, bool record256, uint32_t number);
// The defaults form a real date, 2000-01-01. Nothing here checks the ranges, so a damaged record
// can yield month 0 or day 200.
struct LogDate {
  int year = 2000;  // full year
  int month = 1;
  int day = 1;
};
// Expects at least the first 7 bytes of a 128-byte record or the first 11 of a 256-byte one.
LogDate stored_log_date(const uint8_t* stored, bool record256);
// Orders dates by year, then month, then day.
int compare_log_dates(const LogDate& a, const LogDate& b);

// Job families of the log.
bool is_log_copy_family(uint8_t code);
// The families decide which fields a record's text uses, since the same bytes mean different
// things for different codes.
bool is_log_cd_function(uint8_t code);
bool is_log_cd_format_function(uint8_t code);
// In a 256-byte record code 87 therefore gets its plain name, without amount or speeds.
bool is_log_h_test(uint8_t code, bool record256);  // 87 only in 128-byte records
bool is_log_burn_in(uint8_t code);
bool is_log_capacity_check(uint8_t code);
