// The image-bank box's texts of a checked image-bank block.
#include "machine_window/image_bank.h"

#include <algorithm>
#include <cstdio>

#include "link/machine.h"
#include "machine_window/c_locale.h"

// Formats the free space and image count of an image-bank block and sizes the grid that lists its
// slots. The headings come from a fixed table, with an empty string for a column past the end.
const char* image_bank_column_heading(uint32_t column) {
  static const char* const headings[IMAGE_BANK_GRID_COLUMNS] = {"Name", "Capacity", "Data Size", "Last Addr"};
  return column < IMAGE_BANK_GRID_COLUMNS ? headings[column] : "";
}

ImageBankTexts make_image_bank_texts(const uint8_t* block) {
  ImageBankTexts t;
  // Without a block the defaults stand: empty texts and one grid row for the heading.
  if (!block) return t;
  const uint32_t bytes_per_sector = tarvik_u32(block, tarvik::byteQty_per_hddSector);
  const uint32_t max_images = tarvik_u32(block, tarvik::max_image_qty);
  const uint32_t sectors_per_bank = tarvik_u32(block, tarvik::SectorQty_per_dataBank);
  const uint32_t free_images = tarvik_u32(block, tarvik::free_image_qty);
  const uint32_t free_banks = tarvik_u32(block, tarvik::free_dataBank_qty);
  // Multiplied as doubles because the product of three 32-bit values can exceed 64 bits.
  const double bytes = double(free_banks) * double(sectors_per_bank) * double(bytes_per_sector);
  t.free_gigabytes = bytes / 1024 / 1024 / 1024;
  CLocaleScope c_locale;
  char s[96];
  std::snprintf(s, sizeof s, "Free Space: %.2fGB", t.free_gigabytes);
  t.free_space = s;
  // Stored images are the slots not free: 10 slots with 3 free gives 7.
  std::snprintf(s, sizeof s, "Exist Image Qty: %d", int32_t(max_images - free_images));
  t.image_count = s;
  // Never more rows than slots the machine object keeps a byte for.
  t.grid_rows = std::min(max_images, uint32_t(TARVIK_EXIST_TABLE_SIZE)) + 1;
  return t;
}
