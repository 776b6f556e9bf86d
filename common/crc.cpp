// Table CRC-32, most significant bit first, no reflection and no final XOR;
// eight bytes a step by slicing (eight tables), the same result as the
// byte-at-a-time form on every input.
#include "common/crc.h"

#include <array>
#include <cstddef>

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

// Slice k holds the CRC of byte i followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc32_slices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = kCrc32Table;
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      slices[k][i] = (slices[k - 1][i] << 8) ^ kCrc32Table[slices[k - 1][i] >> 24];
  return slices;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = make_crc32_slices();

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
  if (length <= 0) return crc;
  size_t left = size_t(length);
  const auto& t = kCrc32Slices;
  while (left >= 8) {
    // The first four bytes meet the running value, the last four are shifted in fresh.
    const uint32_t a = crc ^ (uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][bytes[4]] ^
          t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    bytes += 8;
    left -= 8;
  }
  while (left-- > 0) crc = kCrc32Table[((crc >> 24) ^ *bytes++) & 0xFF] ^ (crc << 8);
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
