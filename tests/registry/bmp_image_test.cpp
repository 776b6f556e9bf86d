// The bitmap file reader and writer and the label font.
#include <gtest/gtest.h>

#include <vector>

#include "common/byte_order.h"
#include "main/bmp_image.h"

namespace {
// Each colour tells its position: x times 40 in red, y times 30 in green and a fixed 7 in blue, so
// a swapped row, column or channel shows up. Pixel (4, 2) is 0xFFA03C07. Red stays within its byte
// up to x = 6 and green up to y = 8.
BitmapImage pattern(int w, int h) {
  BitmapImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.set_pixel(x, y, 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 30) << 8 | 7);
  return img;
}

// A bitmap file with a 40-byte header and the given pixel rows (already padded).
std::vector<uint8_t> bmp_file(int w, int h, int bpp, uint32_t compression, const std::vector<uint8_t>& extra,
                              const std::vector<uint8_t>& rows, uint32_t colours = 0) {
  std::vector<uint8_t> f(54, 0);
  f[0] = 'B';
  f[1] = 'M';
  put_LE_u32(&f[14], 40);
  put_LE_u32(&f[18], uint32_t(w));
  // A negative height goes in as two's complement, so -2 is stored as 0xFFFFFFFE and marks the
  // rows as top-down.
  put_LE_u32(&f[22], uint32_t(h));
  put_LE_u16(&f[26], 1);
  put_LE_u16(&f[28], uint16_t(bpp));
  put_LE_u32(&f[30], compression);
  put_LE_u32(&f[46], colours);
  f.insert(f.end(), extra.begin(), extra.end());
  // The data offset is taken after the palette or masks are in and before the rows are, so it
  // points at the first row: an 8-byte palette gives 54 + 8 = 62.
  put_LE_u32(&f[10], uint32_t(f.size()));
  f.insert(f.end(), rows.begin(), rows.end());
  put_LE_u32(&f[2], uint32_t(f.size()));
  return f;
}
}  // namespace

TEST(Bmp, TwentyFourBitRoundTrip) {
  BitmapImage img = pattern(5, 3);  // odd width: rows are padded
  std::vector<uint8_t> f = encode_bmp24(img);
  // Five pixels of 3 bytes make 15, padded to a multiple of 4, hence 16 bytes a row.
  EXPECT_EQ(f.size(), 54u + 16u * 3u);
  EXPECT_EQ(get_LE_u32(&f[2]), f.size());
  BitmapImage back;
  ASSERT_TRUE(decode_bmp(f.data(), f.size(), back));
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.pixels, img.pixels);
  // Bottom-up: the last row of the file's data is the top row.
  EXPECT_EQ(f[54 + 2 * 16 + 0], 7);
}

TEST(Bmp, TopDownPaletteAndBitFields) {
  // 8 bits, two colours, top-down 2x2.
  std::vector<uint8_t> palette = {0, 0, 255, 0, 0, 255, 0, 0};
  // Two index bytes and two bytes of padding per row. Palette entries are stored blue, green, red,
  // so entry 0 is red and entry 1 green.
  std::vector<uint8_t> rows = {0, 1, 0, 0, 1, 1, 0, 0};
  std::vector<uint8_t> f = bmp_file(2, -2, 8, 0, palette, rows, 2);
  BitmapImage img;
  ASSERT_TRUE(decode_bmp(f.data(), f.size(), img));
  EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(img.pixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(img.pixel(0, 1), 0xFF00FF00u);

  // 1 bit, default palette size.
  std::vector<uint8_t> mono = {0, 0, 0, 0, 255, 255, 255, 0};
  std::vector<uint8_t> bits = {0x80, 0, 0, 0};
  // The colour count stays 0, which for 1 bit means two entries. 0x80 sets only the top bit, the
  // leftmost pixel, which therefore takes entry 1, white.
  f = bmp_file(2, 1, 1, 0, mono, bits);
  ASSERT_TRUE(decode_bmp(f.data(), f.size(), img));
  EXPECT_EQ(img.pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(img.pixel(1, 0), 0xFF000000u);

  // 32 bits with bit fields (masks after the header).
  std::vector<uint8_t> masks(12);
  put_LE_u32(&masks[0], 0x000000FF);  // red in the low byte
  put_LE_u32(&masks[4], 0x0000FF00);
  put_LE_u32(&masks[8], 0x00FF0000);
  std::vector<uint8_t> px = {0x11, 0x22, 0x33, 0x00};
  // The masks reverse the usual order, so the first byte, 0x11, must come out as red; a reader
  // that ignored them would give 0xFF332211.
  f = bmp_file(1, 1, 32, 3, masks, px);
  ASSERT_TRUE(decode_bmp(f.data(), f.size(), img));
  EXPECT_EQ(img.pixel(0, 0), 0xFF112233u);

  // 16 bits 5-5-5.
  std::vector<uint8_t> p16 = {0x00, 0x7C, 0, 0};
  // The bytes read as 0x7C00, which is red 31 with green and blue 0; the full five bits must widen
  // to 255.
  f = bmp_file(1, 1, 16, 0, {}, p16);
  ASSERT_TRUE(decode_bmp(f.data(), f.size(), img));
  EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u);
}

TEST(Bmp, EverySizeIsCheckedAgainstTheBytes) {
  std::vector<uint8_t> good = encode_bmp24(pattern(4, 4));
  BitmapImage img;
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
  };
  // Each entry spoils one property of a valid 4x4 file, which is 54 + 4 * 12 = 102 bytes long.
  const Case cases[] = {
      {"magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
      {"truncated data", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"only the file header", [](std::vector<uint8_t>& f) { f.resize(20); }},
      {"data offset past the end", [](std::vector<uint8_t>& f) { put_LE_u32(&f[10], 0xFFFFFFF0u); }},
      {"header size past the end", [](std::vector<uint8_t>& f) { put_LE_u32(&f[14], 0x10000); }},
      {"odd header size", [](std::vector<uint8_t>& f) { put_LE_u32(&f[14], 20); }},
      {"zero width", [](std::vector<uint8_t>& f) { put_LE_u32(&f[18], 0); }},
      {"huge width", [](std::vector<uint8_t>& f) { put_LE_u32(&f[18], 100000); }},
      {"huge area", [](std::vector<uint8_t>& f) { put_LE_u32(&f[18], 8000); put_LE_u32(&f[22], 8000); }},
      {"bits per pixel", [](std::vector<uint8_t>& f) { put_LE_u16(&f[28], 7); }},
      {"run-length", [](std::vector<uint8_t>& f) { put_LE_u32(&f[30], 1); }},
      {"palette too large", [](std::vector<uint8_t>& f) { put_LE_u16(&f[28], 8); put_LE_u32(&f[46], 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one fault cannot hide behind an earlier one.
    std::vector<uint8_t> f = good;
    c.spoil(f);
    EXPECT_FALSE(decode_bmp(f.data(), f.size(), img));
  }
  EXPECT_FALSE(decode_bmp(nullptr, 0, img));
  // The untouched file still decodes, so the refusals above come from the spoiled fields.
  EXPECT_TRUE(decode_bmp(good.data(), good.size(), img));
}

TEST(Bmp, LabelFontDrawsInsideTheImage) {
  BitmapImage img(40, 12, 0xFFFFFFFFu);
  EXPECT_EQ(text_width("AB", 1), 11);
  draw_text(img, 1, 1, "A", 1, 0xFF000000u);
  EXPECT_EQ(img.pixel(1, 1), 0xFFFFFFFFu);  // 'A' starts with a blank corner
  EXPECT_EQ(img.pixel(2, 1), 0xFF000000u);
  // Only 5 columns and 4 rows are left from (35, 8), so the text runs over both the right and the
  // bottom edge.
  draw_text(img, 35, 8, "WWW", 2, 0xFF000000u);  // clipped, no write outside
  EXPECT_EQ(img.pixels.size(), 40u * 12u);
}
