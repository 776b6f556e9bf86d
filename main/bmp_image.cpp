// Bitmap file decoding and encoding, and the label font.
#include "main/bmp_image.h"

#include <algorithm>
#include <array>

#include "common/byte_order.h"

// Holds an image as 32-bit ARGB values in one vector, row after row from the top, and converts it
// from and to bitmap files. decode_bmp checks header, palette and pixel range against the length
// before it reads them, and brings the accepted formats to this one layout; encode_bmp24 writes it
// back without alpha. draw_text paints a built-in 5 by 7 font through fill_rect, which clips to
// the image. A negative side becomes 0 and gives an image without pixels.
BitmapImage::BitmapImage(int w, int h, uint32_t fill)
    : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(size_t(width) * size_t(height), fill) {}

void BitmapImage::set_pixel(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[size_t(y) * size_t(width) + size_t(x)] = argb;
}

// Clips to the image: x = -2 with w = 5 paints columns 0 to 2. A rectangle wholly outside leaves
// an empty range, and nothing is painted.
void BitmapImage::fill_rect(int x, int y, int w, int h, uint32_t argb) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) pixels[size_t(yy) * size_t(width) + size_t(xx)] = argb;
}

void BitmapImage::frame_rect(int x, int y, int w, int h, uint32_t argb) {
  fill_rect(x, y, w, 1, argb);
  fill_rect(x, y + h - 1, w, 1, argb);
  fill_rect(x, y, 1, h, argb);
  fill_rect(x + w - 1, y, 1, h, argb);
}

namespace {
constexpr size_t kFileHeader = 14;

// Counts the zero bits below the mask: 0x03E0 gives 5. A zero mask returns early because the loop
// would never end on it.
int mask_shift(uint32_t mask) {
  if (mask == 0) return 0;
  int s = 0;
  while (!(mask & 1u)) { mask >>= 1; ++s; }
  return s;
}

// Scales a masked channel to 8 bits.
uint32_t channel(uint32_t value, uint32_t mask) {
  // A missing channel reads as 0; this also keeps the division below from dividing by zero.
  if (mask == 0) return 0;
  int shift = mask_shift(mask);
  uint32_t m = mask >> shift;
  uint32_t v = (value & mask) >> shift;
  // Adding m / 2 rounds to nearest: 16 of 31 becomes (4080 + 15) / 31 = 132, and 31 becomes 255.
  // The product is 64 bits wide because a mask may span up to 32 bits.
  return uint32_t((uint64_t(v) * 255u + m / 2) / m);
}
}  // namespace

bool decode_bmp(const uint8_t* b, size_t length, BitmapImage& out) {
  // 26 bytes cover the file header and the shortest info header, so the reads up to b + 17 stay
  // inside.
  if (!b || length < kFileHeader + 12) return false;
  if (b[0] != 'B' || b[1] != 'M') return false;
  uint32_t data_offset = get_LE_u32(b + 10);
  uint32_t header_size = get_LE_u32(b + 14);
  if (header_size != 12 && header_size < 40) return false;
  // Added in 64 bits, so that a huge header size cannot wrap round and pass.
  if (uint64_t(kFileHeader) + header_size > length) return false;
  const uint8_t* h = b + kFileHeader;
  // 64 bits also hold the negated height when the file gives the lowest 32-bit number.
  int64_t width, height;
  unsigned bpp;
  uint32_t compression = 0, colours_used = 0;
  if (header_size == 12) {
    width = get_LE_u16(h + 4);
    height = get_LE_u16(h + 6);
    bpp = get_LE_u16(h + 10);
  } else {
    width = int32_t(get_LE_u32(h + 4));
    height = int32_t(get_LE_u32(h + 8));
    bpp = get_LE_u16(h + 14);
    compression = get_LE_u32(h + 16);
    colours_used = get_LE_u32(h + 32);
  }
  // A negative height marks rows stored from the top down; a negative width is refused below.
  bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0 || width > BMP_MAX_SIDE || height > BMP_MAX_SIDE) return false;
  if (width * height > BMP_MAX_PIXELS) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;

  uint32_t rmask = 0, gmask = 0, bmask = 0;
  if (compression == 3) {  // bit fields: 16 and 32 bits only
    if (bpp != 16 && bpp != 32) return false;
    // The masks follow a 40-byte header and lie inside a longer one.
    if (uint64_t(kFileHeader) + 40 + 12 > length) return false;
    rmask = get_LE_u32(h + 40);
    gmask = get_LE_u32(h + 44);
    bmask = get_LE_u32(h + 48);
  } else if (compression == 0) {
    // Without masks in the file, 16 bits mean five bits per channel with the top bit ignored, and
    // 32 bits mean eight per channel with the top byte ignored.
    if (bpp == 16) { rmask = 0x7C00; gmask = 0x03E0; bmask = 0x001F; }
    if (bpp == 32) { rmask = 0x00FF0000; gmask = 0x0000FF00; bmask = 0x000000FF; }
  } else {
    return false;  // run-length and embedded formats are not ours
  }

  std::array<uint32_t, 256> palette{};
  size_t palette_size = 0;
  if (bpp <= 8) {
    size_t max_entries = size_t(1) << bpp;
    // Zero stands for the full table, for example 16 entries at 4 bits per pixel.
    size_t entries = colours_used ? colours_used : max_entries;
    if (entries > max_entries) return false;
    // The 12-byte header goes with three-byte entries; the others have a fourth byte, which is not
    // read.
    size_t entry_bytes = header_size == 12 ? 3 : 4;
    uint64_t start = kFileHeader + uint64_t(header_size) + (compression == 3 && header_size == 40 ? 12 : 0);
    if (start + entries * entry_bytes > length) return false;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = b + start + i * entry_bytes;
      palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
    palette_size = entries;
  }

  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
  // 3 words, so 12 bytes for 9 of data.
  uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  // Covers all rows at once, so the pixel loop needs no check of its own.
  if (uint64_t(data_offset) + stride * uint64_t(height) > length) return false;

  BitmapImage img(int(width), int(height), 0xFF000000u);
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* src = b + data_offset + size_t(row) * stride;
    // Rows usually run from the bottom up: with height 4, row 0 of the file goes to y = 3.
    int y = int(top_down ? row : height - 1 - row);
    for (int64_t x = 0; x < width; ++x) {
      uint32_t argb;
      if (bpp <= 8) {
        size_t bit = size_t(x) * bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0 shifts by 4 and
        // x = 1 by 0.
        unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A palette may be shorter than the index range; an index past its end gives black.
        argb = index < palette_size ? palette[index] : 0xFF000000u;
      } else if (bpp == 24) {
        const uint8_t* p = src + size_t(x) * 3;
        argb = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      } else {
        uint32_t v = bpp == 16 ? get_LE_u16(src + size_t(x) * 2) : get_LE_u32(src + size_t(x) * 4);
        argb = 0xFF000000u | (channel(v, rmask) << 16) | (channel(v, gmask) << 8) | channel(v, bmask);
      }
      img.pixels[size_t(y) * size_t(width) + size_t(x)] = argb;
    }
  }
  // out changes only here, so a refused file leaves the caller's image as it was.
  out = std::move(img);
  return true;
}

std::vector<uint8_t> encode_bmp24(const BitmapImage& image) {
  size_t stride = ((size_t(image.width) * 24 + 31) / 32) * 4;
  size_t data = stride * size_t(image.height);
  // Filled with zeros, which serve as the row padding and as the header fields not set below.
  std::vector<uint8_t> f(kFileHeader + 40 + data, 0);
  f[0] = 'B';
  f[1] = 'M';
  put_LE_u32(&f[2], uint32_t(f.size()));
  put_LE_u32(&f[10], uint32_t(kFileHeader + 40));
  uint8_t* h = &f[kFileHeader];
  put_LE_u32(h, 40);
  put_LE_u32(h + 4, uint32_t(image.width));
  put_LE_u32(h + 8, uint32_t(image.height));
  put_LE_u16(h + 12, 1);
  put_LE_u16(h + 14, 24);
  put_LE_u32(h + 20, uint32_t(data));
  put_LE_u32(h + 24, 2835);  // 72 dpi
  put_LE_u32(h + 28, 2835);
  for (int y = 0; y < image.height; ++y) {
    // The height is written as positive, so the rows must go in from the bottom up: y = 0 lands in
    // the last one.
    uint8_t* dst = &f[kFileHeader + 40 + size_t(image.height - 1 - y) * stride];
    for (int x = 0; x < image.width; ++x) {
      uint32_t p = image.pixel(x, y);
      dst[x * 3] = uint8_t(p);
      dst[x * 3 + 1] = uint8_t(p >> 8);
      dst[x * 3 + 2] = uint8_t(p >> 16);
    }
  }
  return f;
}

namespace {
// One byte per row from the top; draw_text takes 0x10 as the leftmost of five columns.
struct Glyph {
  char c;
  uint8_t rows[7];
};

// '?' has to stay last, because glyph falls back to the last entry.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'/', {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
};

const Glyph& glyph(char c) {
  // Small letters share the capitals' shapes.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return g;
  return kFont[sizeof kFont / sizeof kFont[0] - 1];
}
}  // namespace

int text_width(std::string_view text, int scale) {
  if (text.empty()) return 0;
  // Each character takes five columns and a gap, less the gap after the last: two characters at
  // scale 2 are 24 - 2 = 22 wide.
  return int(text.size()) * 6 * scale - scale;
}

// x and y are the top left corner of the first character. Each byte is drawn as one character on a
// single line, so a line break or a byte outside the font shows as '?'.
void draw_text(BitmapImage& image, int x, int y, std::string_view text, int scale, uint32_t argb) {
  for (char c : text) {
    const Glyph& g = glyph(c);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g.rows[row] & (0x10 >> col)) image.fill_rect(x + col * scale, y + row * scale, scale, scale, argb);
    x += 6 * scale;
  }
}
