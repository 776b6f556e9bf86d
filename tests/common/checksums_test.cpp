/*
 * Checks the checksum, byte-order, function-code and size-label helpers against fixed values. The
 * 32-bit CRC is also compared with a bit-by-bit loop written out in the test, and with itself when
 * the data is fed in two parts. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/function_codes.h"
#include "common/size_label.h"

TEST(Crc, Crc16KnownValues) {
  const char* digits = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM: polynomial 0x1021, zero start, high bit
  // first.
  EXPECT_EQ(CRC16(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
  EXPECT_EQ(CRC16(nullptr, 0), 0);
}

TEST(Crc, Crc32UpdateBasics) {
  uint8_t one = 0x01;
  // The single set bit reaches the top after seven shifts; the eighth drops it and leaves just the
  // polynomial.
  EXPECT_EQ(crc32_update(0, &one, 1), 0x04C11DB7u);
  EXPECT_EQ(crc32_update(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
}

TEST(Crc, SplitCrcC32EqualsWhole) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  uint32_t whole = CRC_C32(data.data(), int32_t(data.size()));
  // Cuts at 0 and 1000 leave one part empty, so an empty part must hand the running value on
  // unchanged.
  for (int32_t cut : {0, 1, 333, 999, 1000}) {
    uint32_t first = CRC_C32_with_seed(data.data(), cut, CRC_C32_seed());
    EXPECT_EQ(CRC_C32_with_seed(data.data() + cut, int32_t(data.size()) - cut, first), whole) << cut;
  }
  EXPECT_EQ(CRC_C32(nullptr, 0), CRC_C32_seed());
}

// The eight-bytes-a-step form against the plain byte-at-a-time loop, over
// every length around the step, odd starts and seeds with high bits set.
TEST(Crc, Crc32MatchesBytewiseReference) {
  auto reference = [](uint32_t crc, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      crc ^= uint32_t(bytes[i]) << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
  };
  const char* digits = "123456789";
  // CRC-32/MPEG-2: the same polynomial and direction, all-ones start.
  EXPECT_EQ(crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(digits), 9), 0x0376E6E7u);
  std::vector<uint8_t> data(300);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  // Lengths to 40 cover up to five whole steps with every remainder from 0 to 7.
  for (uint32_t seed : {0u, 0xFFFFFFFFu, CRC_C32_seed(), 0x80000001u})
    for (size_t start : {size_t(0), size_t(1), size_t(3), size_t(7)})
      for (size_t n = 0; n <= 40; ++n)
        ASSERT_EQ(crc32_update(seed, data.data() + start, int32_t(n)), reference(seed, data.data() + start, n))
            << seed << " " << start << " " << n;
  EXPECT_EQ(CRC_C32(data.data(), 300), reference(CRC_C32_seed(), data.data(), 300));
  // A negative length counts as empty and gives the seed back.
  EXPECT_EQ(crc32_update(7, data.data(), -1), 7u);
}

TEST(ByteOrder, ReadersAndSwaps) {
  uint8_t b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  EXPECT_EQ(get_BE_u32(b), 0x12345678u);
  EXPECT_EQ(get_LE_u32(b), 0x78563412u);
  swap32(b + 1);  // unaligned
  // The four bytes 34 56 78 9A are reversed in place to 9A 78 56 34.
  EXPECT_EQ(get_BE_u32(b + 1), 0x9A785634u);
  swap32(b + 1);
  EXPECT_EQ(get_BE_u32(b), 0x12345678u);
  swap64(b);
  EXPECT_EQ(get_BE_u64(b), 0xF0DEBC9A78563412ull);
  // After swap64 the buffer begins F0 DE, and this turns only those two around.
  swap16(b);
  EXPECT_EQ(b[0], 0xDE);
  EXPECT_EQ(b[1], 0xF0);
}

TEST(FunctionCodes, Families) {
  // Walking all 256 codes also proves that no code outside the two lists is accepted.
  for (int c = 0; c < 256; ++c) {
    bool cc = c == 1 || c == 4 || c == 5 || c == 23 || c == 54 || c == 55 || c == 84 || c == 85;
    bool async = c == 6 || c == 9 || c == 10;
    EXPECT_EQ(is_copy_compare_function(uint8_t(c)), cc) << c;
    EXPECT_EQ(is_async_copy_compare_function(uint8_t(c)), async) << c;
    EXPECT_EQ(is_any_copy_compare_function(uint8_t(c)), cc || async) << c;
  }
  EXPECT_FALSE(is_any_copy_compare_function(29));
  for (int t : {2, 7, 8, 9, 15, 16}) EXPECT_TRUE(is_USB_deviceType(uint8_t(t)));
  for (int t : {0, 1, 3, 10, 14, 17, 51}) EXPECT_FALSE(is_USB_deviceType(uint8_t(t)));
}

TEST(SizeLabel, TableAndOverflow) {
  EXPECT_STREQ(get_sizeLabel(0), "1MB");
  EXPECT_STREQ(get_sizeLabel(10), "100MB");
  EXPECT_STREQ(get_sizeLabel(32), "9000MB");
  // Index 32 is the last label; from 33 on the lookup falls back to the first one.
  EXPECT_STREQ(get_sizeLabel(33), "1MB");
  EXPECT_STREQ(get_sizeLabel(255), "1MB");
}
