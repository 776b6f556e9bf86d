// The watermark byte for byte: bit texts, the padded CRC, the length, the notice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc.h"
#include "log/watermark.h"

namespace {

// Checks the mark that add_watermark_at_end() puts behind a text against one built here: six lead
// characters, 32 characters for the CRC, 32 for the length, then this notice. reference_crc() and
// bits() work out the two coded parts on their own, so the library is not compared with itself
// alone. Buffers are filled with garbage first, because the CRC counts the bytes missing up to a
// multiple of four as zeros, whatever the memory held.
const std::string NOTICE =
    "\r\nThe content was protected by Veiled-Trace Technology ! Please check it by QM24Z.exe\r\n";

// Bit by bit, most significant first, seeded, no final inversion.
uint32_t reference_crc(const uint8_t* bytes, size_t n) {
  uint32_t crc = CRC_C32_seed();
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(bytes[i]) << 24;
    // The bit shifted out at the top decides: when it is 1 the polynomial is folded into the
    // remainder, otherwise the shift stands alone.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::string bits(uint32_t v) {
  std::string s;
  // Bit 0 comes first, so 5 (binary 101) gives backspace, blank, backspace and then 29 blanks.
  for (int i = 0; i < 32; ++i) s += (v >> i & 1) ? '\b' : ' ';
  return s;
}

std::string text_of(uint32_t v) {
  char out[32];
  convert_To_Text(v, out);
  // The 32 characters carry no terminating zero, so the length has to be given.
  return std::string(out, 32);
}

TEST(Watermark, BitTextOfZeroIsBlanksAndOfAllOnesBackspaces) {
  EXPECT_EQ(text_of(0), std::string(32, ' '));
  EXPECT_EQ(text_of(0xFFFFFFFFu), std::string(32, '\b'));
  EXPECT_EQ(text_of(5), std::string("\b \b") + std::string(29, ' '));
  EXPECT_EQ(text_of(0x80000000u), std::string(31, ' ') + "\b");
}

TEST(Watermark, BitTextWritesNoTerminatingZero) {
  char out[33];
  std::memset(out, 'x', sizeof out);
  convert_To_Text(1, out);
  EXPECT_EQ(out[32], 'x');
}

TEST(Watermark, FromTextGivesTheValueBack) {
  for (uint32_t v : {0u, 1u, 5u, 0x12345678u, 0x80000001u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    char t[32];
    convert_To_Text(v, t);
    // Starts non-zero so that bits left standing in the target would show.
    uint32_t back = 7;
    convert_From_Text(back, t);
    EXPECT_EQ(back, v) << v;
  }
}

TEST(Watermark, FromTextReadsAnythingButBackspaceAsZero) {
  std::string t = std::string(32, 'A');
  t[0] = '\b';
  t[31] = '\b';
  uint32_t v = 0;
  convert_From_Text(v, t.data());
  EXPECT_EQ(v, 0x80000001u);
}

struct MarkCase {
  std::string text;
};

class WatermarkBytes : public ::testing::TestWithParam<MarkCase> {};

TEST_P(WatermarkBytes, AppendsLeadCrcLengthAndNoticeByteForByte) {
  const std::string text = GetParam().text;
  const uint32_t L = uint32_t(text.size());
  std::vector<uint8_t> buffer(L + 16 + watermark_size() + 8, 0xFF);  // garbage after the text
  std::memcpy(buffer.data(), text.data(), L);

  const uint32_t m = add_watermark_at_end(L, buffer.data());

  std::vector<uint8_t> padded(text.begin(), text.end());
  // Rounds up to whole groups of four: 5 gives 8 / 4 * 4 = 8, while 4 and 0 stay as they are. For
  // the empty text the CRC is then just the seed.
  padded.resize((L + 3) / 4 * 4, 0);
  const uint32_t crc = reference_crc(padded.data(), padded.size());
  ASSERT_EQ(crc, CRC_C32(padded.data(), int32_t(padded.size())));
  const std::string expected = text + "   \b\b " + bits(crc) + bits(L) + NOTICE;
  ASSERT_EQ(m, expected.size());
  EXPECT_EQ(m, L + 70 + NOTICE.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), m), expected);
  EXPECT_EQ(with_watermark(text), expected);
  for (uint32_t i = L; i < m; ++i) EXPECT_NE(buffer[i], 0) << i;
}

// Lengths 0, 4, 5, 6 and 7 reach each remainder modulo 4.
INSTANTIATE_TEST_SUITE_P(Lengths, WatermarkBytes,
                         ::testing::Values(MarkCase{""}, MarkCase{"ABCD"}, MarkCase{"ABCDE"}, MarkCase{"ABCDEF"},
                                           MarkCase{"ABCDEFG"}, MarkCase{"report\r\n\r\n\r\n\r\n"}));

TEST(Watermark, FiveBytesAreCheckedOverEightWithThreeZeros) {
  uint8_t buffer[256];
  std::memset(buffer, 0xAA, sizeof buffer);
  std::memcpy(buffer, "HELLO", 5);
  const uint32_t m = add_watermark_at_end(5, buffer);
  const uint8_t eight[8] = {'H', 'E', 'L', 'L', 'O', 0, 0, 0};
  // The CRC text starts 6 characters behind the text, the length text at 6 + 32 = 38.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 5 + 6), 32), bits(CRC_C32(eight, 8)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 5 + 38), 32),
            std::string("\b \b") + std::string(29, ' '));
  EXPECT_EQ(m, 5 + watermark_size());
  EXPECT_EQ(watermark_size(), size_t(70 + 87));
}

TEST(Watermark, AMultipleOfFourIsCheckedOverExactlyTheText) {
  uint8_t buffer[256];
  std::memset(buffer, 0x55, sizeof buffer);
  std::memcpy(buffer, "12345678", 8);
  add_watermark_at_end(8, buffer);
  const uint8_t text[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 8 + 6), 32), bits(CRC_C32(text, 8)));
}

}  // namespace
