// The 114-byte port record the machine window keeps for each port, the update
// formats and port-information records merged into it, and the byte-order rule.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t MAX_PORT_PER_MACHINE = 256;

namespace pr {
// offsets of PORT_RECORD
inline constexpr size_t addr = 0;
inline constexpr size_t capacity = 8;
inline constexpr size_t completeSector = 16;
inline constexpr size_t dataSize = 24;
inline constexpr size_t realCapacity = 32;
inline constexpr size_t failAddress = 40;
inline constexpr size_t loop = 52;
inline constexpr size_t reserved56 = 56;
inline constexpr size_t speed = 64;
inline constexpr size_t rSpeed = 72;
inline constexpr size_t wSpeed = 76;
inline constexpr size_t sectorsPerMB = 80;
inline constexpr size_t writeSeconds = 88;
inline constexpr size_t compareSeconds = 90;
inline constexpr size_t rLoop = 92;
inline constexpr size_t sectorSize = 94;
inline constexpr size_t usbCardStatus = 96;
inline constexpr size_t reserved97 = 97;
inline constexpr size_t life = 98;
inline constexpr size_t chipStatus = 99;
inline constexpr size_t readPhase = 101;
inline constexpr size_t comparePhase = 102;
inline constexpr size_t result = 103;
inline constexpr size_t cardExist = 104;
inline constexpr size_t inWorking = 105;
inline constexpr size_t subProcess = 106;
inline constexpr size_t erasePattern = 107;
inline constexpr size_t testStep = 108;
inline constexpr size_t reserved109 = 109;
inline constexpr size_t fsType = 111;
inline constexpr size_t writeProtect = 112;
inline constexpr size_t writeProtect2 = 113;
}  // namespace pr

// One stored port record. Its numbers are kept in host order (little-endian
// bytes), whatever order the machine sent them in.
struct PORT_RECORD {
  static constexpr size_t SIZE = 114;
  std::array<uint8_t, SIZE> raw{};

  void clear() { raw.fill(0); }
  uint8_t u8(size_t off) const { return raw[off]; }
  void set_u8(size_t off, uint8_t v) { raw[off] = v; }
  uint16_t u16(size_t off) const { return uint16_t(raw[off] | (raw[off + 1] << 8)); }
  uint32_t u32(size_t off) const {
    return uint32_t(raw[off]) | (uint32_t(raw[off + 1]) << 8) | (uint32_t(raw[off + 2]) << 16) |
           (uint32_t(raw[off + 3]) << 24);
  }
  uint64_t u64(size_t off) const { return uint64_t(u32(off)) | (uint64_t(u32(off + 4)) << 32); }
  void set_number(size_t off, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) raw[off + i] = uint8_t(v >> (8 * i));
  }
  void set_u16(size_t off, uint16_t v) { set_number(off, 2, v); }
  void set_u32(size_t off, uint32_t v) { set_number(off, 4, v); }
  void set_u64(size_t off, uint64_t v) { set_number(off, 8, v); }

  uint64_t addr() const { return u64(pr::addr); }
  uint64_t capacity() const { return u64(pr::capacity); }
  uint64_t completeSector() const { return u64(pr::completeSector); }
  uint64_t dataSize() const { return u64(pr::dataSize); }
  uint64_t realCapacity() const { return u64(pr::realCapacity); }
  uint64_t failAddress() const { return u64(pr::failAddress); }
  uint32_t loop() const { return u32(pr::loop); }
  uint32_t speed() const { return u32(pr::speed); }
  uint32_t rSpeed() const { return u32(pr::rSpeed); }
  uint32_t wSpeed() const { return u32(pr::wSpeed); }
  uint32_t sectorsPerMB() const { return u32(pr::sectorsPerMB); }
  uint16_t sectorSize() const { return u16(pr::sectorSize); }
  uint8_t usbCardStatus() const { return raw[pr::usbCardStatus]; }
  uint8_t life() const { return raw[pr::life]; }
  uint8_t chipStatus() const { return raw[pr::chipStatus]; }
  uint8_t readPhase() const { return raw[pr::readPhase]; }
  uint8_t comparePhase() const { return raw[pr::comparePhase]; }
  uint8_t result() const { return raw[pr::result]; }
  uint8_t cardExist() const { return raw[pr::cardExist]; }
  uint8_t inWorking() const { return raw[pr::inWorking]; }
  uint8_t erasePattern() const { return raw[pr::erasePattern]; }
  uint8_t testStep() const { return raw[pr::testStep]; }
  uint8_t fsType() const { return raw[pr::fsType]; }
  uint8_t writeProtect() const { return raw[pr::writeProtect]; }
  uint8_t writeProtect2() const { return raw[pr::writeProtect2]; }
};
static_assert(sizeof(PORT_RECORD) == PORT_RECORD::SIZE);

// Reverses the multi-byte fields of a whole record (u32 at 84 and bytes 96..113 stay).
void swap_port_record(PORT_RECORD& record);

// Bytes of one update record of a PORT_UPDATE_FORMAT; 0 for a format we do not know.
uint32_t port_update_size(uint32_t format);

// Merges one update record (port_update_size(format) bytes) into record;
// same_byte_order is MACHINE_INFO's flag_same_byte_order == 1. Unknown formats write nothing.
void merge_port_update(uint32_t format, const uint8_t* source, bool same_byte_order, PORT_RECORD& record);

// Port-information replies: where the records start and how long one is; 0 for
// a type letter we do not know.
uint32_t port_info_records_offset(uint8_t letter);
uint32_t port_info_record_size(uint8_t letter);
void merge_port_info_record(uint8_t letter, const uint8_t* source, bool same_byte_order, PORT_RECORD& record);

// The 256 records of one machine window.
struct PortRecordStore {
  std::array<PORT_RECORD, MAX_PORT_PER_MACHINE> records{};
  void clear() {
    for (auto& r : records) r.clear();
  }
  PORT_RECORD& operator[](uint32_t port) { return records[port]; }
  const PORT_RECORD& operator[](uint32_t port) const { return records[port]; }
};
