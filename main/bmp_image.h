// A decoded picture (32-bit pixels, top row first), the Windows bitmap file
// reader and writer, and the little drawing the placeholder pictures need.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct BitmapImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, row by row from the top

  BitmapImage() = default;
  BitmapImage(int w, int h, uint32_t fill = 0xFFFFFFFFu);
  bool empty() const { return width <= 0 || height <= 0; }
  uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void set_pixel(int x, int y, uint32_t argb);
  void fill_rect(int x, int y, int w, int h, uint32_t argb);
  void frame_rect(int x, int y, int w, int h, uint32_t argb);
};

// Largest side a bitmap file may claim before we refuse it.
inline constexpr int BMP_MAX_SIDE = 8192;
inline constexpr int64_t BMP_MAX_PIXELS = 4 * 1024 * 1024;

// Decodes a bitmap file (file header included): 1, 4, 8, 16, 24 and 32 bits
// per pixel, uncompressed or with bit fields, bottom-up or top-down. Every
// size in the headers is checked against length; false for anything else.
bool decode_bmp(const uint8_t* bytes, size_t length, BitmapImage& out);

// A 24-bit bottom-up bitmap file of the picture.
std::vector<uint8_t> encode_bmp24(const BitmapImage& image);

// A 5x7 capital-letter font drawn at a whole-number scale: enough for labels.
int text_width(std::string_view text, int scale);
inline int text_height(int scale) { return 7 * scale; }
void draw_text(BitmapImage& image, int x, int y, std::string_view text, int scale, uint32_t argb);
