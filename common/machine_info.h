// MACHINE_INFO, the 1168-byte machine-information record: built by the
// identification, stored byte for byte in the system database, read by the
// windows and the log. Numbers are little-endian; every field goes through an
// offset accessor, never a struct cast, and texts are read within their width.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace mi {
// offsets and widths of the record
inline constexpr size_t record_used = 0;
// Offsets 1 to 12 are single bytes read with u8. The offsets describe stored records too, so
// moving one changes how records already in the database are read.
inline constexpr size_t deviceType = 1;
inline constexpr size_t support_LogRecord = 2;
inline constexpr size_t portQty_per_Row = 3;
inline constexpr size_t flag_support_asynchronous_erase = 4;
inline constexpr size_t flag_support_one_Tarvik_Device = 5;
inline constexpr size_t flag_support_asynchronous_TarvikCopy = 6;
inline constexpr size_t flag_support_batch_Command = 7;
inline constexpr size_t flag_support_RUN_ACTION_Command = 8;
inline constexpr size_t flag_support_TARVIK_FORMAT = 9;
inline constexpr size_t flag_support_HARDWARE_CHECK_HDD_EXIST = 10;
inline constexpr size_t flag_capability_bit5 = 11;
inline constexpr size_t machineType = 12;
inline constexpr size_t machineID = 13;
// 13 + 64 = 77, so nickName begins right behind this field and a wider machineID would run into
// it.
inline constexpr size_t machineID_width = 64;
inline constexpr size_t nickName = 77;
inline constexpr size_t nickName_width = 56;
// From here the numbers are four-byte values read with u32 or i32, each taking the offset given
// and the three after it.
inline constexpr size_t boardQty = 208;
inline constexpr size_t portQty_per_board = 212;
inline constexpr size_t maxDeviceQty = 216;
inline constexpr size_t systemTotalBufferSize = 220;
inline constexpr size_t modelName = 224;
inline constexpr size_t modelName_width = 20;
// 288 + 32 = 320, so the text ends exactly where cleared_by_database starts.
inline constexpr size_t version = 288;
inline constexpr size_t version_width = 32;
inline constexpr size_t cleared_by_database = 320;
inline constexpr size_t PC_LOG_lastNo = 324;
inline constexpr size_t Machine_LOG_startNo = 328;
inline constexpr size_t Machine_LOG_nextNewNo = 332;
inline constexpr size_t controller_version_MAJOR = 592;
inline constexpr size_t controller_version_SUB = 596;
inline constexpr size_t controller_version_MINOR = 600;
inline constexpr size_t flag_support_probe_machine = 608;
inline constexpr size_t flag_support_probe_machine_sensor = 609;
inline constexpr size_t flag_support_PC_job = 610;
inline constexpr size_t flag_support_WP_job = 611;
inline constexpr size_t flag_log_record_256 = 613;
inline constexpr size_t flag_port_record_114 = 614;
inline constexpr size_t flag_controller_little_endian = 615;
inline constexpr size_t flag_same_byte_order = 616;
inline constexpr size_t flag_log_queue = 617;
// Ends before 618 + 16 = 634, which leaves two unnamed bytes ahead of FPGA_Version at 636.
inline constexpr size_t productNumber = 618;
inline constexpr size_t productNumber_width = 16;
inline constexpr size_t FPGA_Version = 636;
inline constexpr size_t build_code = 640;
inline constexpr size_t build_code_secondBoard = 644;
// The four values sit at 648, 650, 652 and 654, so a reader steps by two bytes and calls u16 for
// each.
inline constexpr size_t machine_DNS = 648;  // four u16
}  // namespace mi

// Holds the record as plain bytes and turns them into numbers and texts on request. Shifts, not
// the host's own byte order, decide how numbers are put together, so the bytes can be stored and
// loaded unchanged. The mi:: prefix in the readers is needed because many offsets share their name
// with a member function.
struct MACHINE_INFO {
  static constexpr size_t SIZE = 1168;
  // The braces zero the array, so a new record reads as zeros and empty texts before anything is
  // filled in.
  std::array<uint8_t, SIZE> raw{};

  void clear() { raw.fill(0); }
  uint8_t* data() { return raw.data(); }
  const uint8_t* data() const { return raw.data(); }

  // None of the accessors checks its offset: the caller must keep the offset plus the value's
  // width within SIZE.
  uint8_t u8(size_t off) const { return raw[off]; }
  void set_u8(size_t off, uint8_t v) { raw[off] = v; }
  // Low byte first: the bytes 34 12 (hex) read as 0x1234.
  uint16_t u16(size_t off) const { return uint16_t(raw[off] | (raw[off + 1] << 8)); }
  void set_u16(size_t off, uint16_t v) { raw[off] = uint8_t(v); raw[off + 1] = uint8_t(v >> 8); }
  uint32_t u32(size_t off) const {
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(raw[off]) | (uint32_t(raw[off + 1]) << 8) | (uint32_t(raw[off + 2]) << 16) |
           (uint32_t(raw[off + 3]) << 24);
  }
  void set_u32(size_t off, uint32_t v) {
    // Writes the lowest byte first, the mirror of u32: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) raw[off + i] = uint8_t(v >> (8 * i));
  }
  // Same bytes as u32, taken as signed: FF FF FF FF reads as -1.
  int32_t i32(size_t off) const { return int32_t(u32(off)); }

  // The text of a field up to its first NUL, never past the field's width.
  std::string text(size_t off, size_t width) const {
    const uint8_t* p = raw.data() + off;
    // The width is tested before the byte, so a field filled to its last byte, with no NUL, ends
    // at its width instead of running into the next field.
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  // Copies at most width bytes and zero-fills the rest of the field.
  void set_text(size_t off, size_t width, const void* bytes, size_t length) {
    // Clearing first removes the tail of a longer earlier text. It also means bytes must not point
    // into this same field, since they would be zeroed before the copy.
    std::memset(raw.data() + off, 0, width);
    // A text as long as the field or longer fills it without a closing NUL: 25 bytes given to
    // modelName keep the first 20. text() copes with that, a C string function would not.
    std::memcpy(raw.data() + off, bytes, length < width ? length : width);
  }
  // A NUL inside s is copied along, but text() will later stop at it.
  void set_text(size_t off, size_t width, const std::string& s) { set_text(off, width, s.data(), s.size()); }

  // Named readers for what everyone asks.
  uint8_t deviceType() const { return u8(mi::deviceType); }
  uint8_t machineType() const { return u8(mi::machineType); }
  uint8_t portQty_per_Row() const { return u8(mi::portQty_per_Row); }
  uint8_t support_LogRecord() const { return u8(mi::support_LogRecord); }
  uint32_t boardQty() const { return u32(mi::boardQty); }
  uint32_t portQty_per_board() const { return u32(mi::portQty_per_board); }
  uint32_t maxDeviceQty() const { return u32(mi::maxDeviceQty); }
  uint32_t systemTotalBufferSize() const { return u32(mi::systemTotalBufferSize); }
  uint32_t PC_LOG_lastNo() const { return u32(mi::PC_LOG_lastNo); }
  uint32_t Machine_LOG_startNo() const { return u32(mi::Machine_LOG_startNo); }
  uint32_t Machine_LOG_nextNewNo() const { return u32(mi::Machine_LOG_nextNewNo); }
  std::string machineID() const { return text(mi::machineID, mi::machineID_width); }
  std::string nickName() const { return text(mi::nickName, mi::nickName_width); }
  std::string modelName() const { return text(mi::modelName, mi::modelName_width); }
  std::string version() const { return text(mi::version, mi::version_width); }
  std::string productNumber() const { return text(mi::productNumber, mi::productNumber_width); }
  // The three controller version parts are read as signed, unlike the quantities above.
  int32_t controller_version_MAJOR() const { return i32(mi::controller_version_MAJOR); }
  int32_t controller_version_SUB() const { return i32(mi::controller_version_SUB); }
  int32_t controller_version_MINOR() const { return i32(mi::controller_version_MINOR); }
  // The flag readers return the stored byte, not a bool, so a caller comparing with 1 treats a
  // stored 2 as not set.
  uint8_t flag_support_one_Tarvik_Device() const { return u8(mi::flag_support_one_Tarvik_Device); }
  uint8_t flag_support_probe_machine() const { return u8(mi::flag_support_probe_machine); }
  uint8_t flag_support_probe_machine_sensor() const { return u8(mi::flag_support_probe_machine_sensor); }
  uint8_t flag_support_PC_job() const { return u8(mi::flag_support_PC_job); }
  uint8_t flag_support_WP_job() const { return u8(mi::flag_support_WP_job); }
  uint8_t flag_log_record_256() const { return u8(mi::flag_log_record_256); }
  uint8_t flag_port_record_114() const { return u8(mi::flag_port_record_114); }
  uint8_t flag_controller_little_endian() const { return u8(mi::flag_controller_little_endian); }
  uint8_t flag_same_byte_order() const { return u8(mi::flag_same_byte_order); }
  uint8_t flag_log_queue() const { return u8(mi::flag_log_queue); }
};
// Stops the build if a data member beside raw, or padding, makes the object larger than the record
// that is stored.
static_assert(sizeof(MACHINE_INFO) == MACHINE_INFO::SIZE);
