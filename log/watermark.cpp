// The report watermark: CRC and length as bit texts of blanks and backspaces.
#include "log/watermark.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/crc.h"

namespace {
constexpr char BIT_1 = 0x08;
constexpr char BIT_0 = 0x20;
// The CRC runs up to 3 bytes past the text, and these zeros make those bytes known.
constexpr size_t ZEROED_AFTER_TEXT = 16;
}  // namespace

size_t watermark_size() { return WATERMARK_CODE_SIZE + std::strlen(WATERMARK_NOTICE); }

// The value 5 gives a backspace, a blank, a backspace and then 29 blanks.
void convert_To_Text(uint32_t value, char out[32]) {
  for (int i = 0; i < 32; ++i) out[i] = ((value >> i) & 1u) ? BIT_1 : BIT_0;
}

// Each bit enters at the top and is shifted down by the rounds after it, so the first character
// ends as bit 0 after 31 shifts.
void convert_From_Text(uint32_t& value, const char text[32]) {
  value = 0;
  for (int i = 0; i < 32; ++i) {
    value >>= 1;
    if (text[i] == BIT_1) value |= 0x80000000u;
  }
}

void watermark_debug_print(const char*) {}

uint32_t add_watermark_at_end(uint32_t length, uint8_t* buffer) {
  char line[96];
  std::snprintf(line, sizeof line, "watermark: length %u at %p", unsigned(length), static_cast<void*>(buffer));
  watermark_debug_print(line);
  std::memset(buffer + length, 0, ZEROED_AFTER_TEXT);
  // Rounded up to a multiple of 4: a text of 5 bytes is checked over 8, three of them zero.
  const uint32_t padded = (length + 3u) & ~3u;
  const uint32_t crc = CRC_C32(buffer, int32_t(padded));
  std::snprintf(line, sizeof line, "watermark: CRC %08X over %u", unsigned(crc), unsigned(padded));
  watermark_debug_print(line);
  char id_code[64];
  convert_To_Text(crc, id_code);
  // The code carries the text's own length, not the padded one.
  convert_To_Text(length, id_code + 32);
  uint32_t back_crc = 0, back_length = 0;
  convert_From_Text(back_crc, id_code);
  convert_From_Text(back_length, id_code + 32);
  std::snprintf(line, sizeof line, "watermark: codes %08X %u", unsigned(back_crc), unsigned(back_length));
  watermark_debug_print(line);
  // The mark overwrites the zeroed bytes, so the CRC must be computed before this. Six lead bytes
  // and 64 code bytes make the 70 after which the notice starts.
  uint8_t* at = buffer + length;
  const uint8_t lead[6] = {' ', ' ', ' ', 0x08, 0x08, ' '};
  std::memcpy(at, lead, sizeof lead);
  std::memcpy(at + sizeof lead, id_code, sizeof id_code);
  const size_t notice = std::strlen(WATERMARK_NOTICE);
  std::memcpy(at + WATERMARK_CODE_SIZE, WATERMARK_NOTICE, notice);
  const uint32_t total = length + uint32_t(WATERMARK_CODE_SIZE + notice);
  std::snprintf(line, sizeof line, "watermark: new length %u", unsigned(total));
  watermark_debug_print(line);
  return total;
}

std::string with_watermark(const std::string& text) {
  // Larger than the result, because add_watermark_at_end needs the zeroed bytes as room too; only
  // total bytes are returned.
  std::vector<uint8_t> buffer(text.size() + ZEROED_AFTER_TEXT + watermark_size());
  std::memcpy(buffer.data(), text.data(), text.size());
  const uint32_t total = add_watermark_at_end(uint32_t(text.size()), buffer.data());
  return std::string(reinterpret_cast<const char*>(buffer.data()), total);
}
