// Table CRC-32, most significant bit first, no reflection and no final XOR.
#include "common/crc.h"

#include <array>

#include "build_config.h"

namespace {
constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();
static_assert(kCrc32Table[1] == 0x04C11DB7u);

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, int32_t length) {
  for (int32_t i = 0; i < length; ++i) crc = kCrc32Table[((crc >> 24) ^ bytes[i]) & 0xFF] ^ (crc << 8);
  return crc;
}

uint32_t CRC_C32_seed() { return portwatch::kCrcSeed; }

uint32_t CRC_C32_with_seed(const uint8_t* bytes, int32_t length, uint32_t seed) {
  return crc32_update(seed, bytes, length);
}

uint32_t CRC_C32(const uint8_t* bytes, int32_t length) { return CRC_C32_with_seed(bytes, length, CRC_C32_seed()); }

uint16_t CRC16(const uint8_t* bytes, uint32_t length) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) crc = uint16_t(kCrc16Table[((crc >> 8) ^ bytes[i]) & 0xFF] ^ (crc << 8));
  return crc;
}
