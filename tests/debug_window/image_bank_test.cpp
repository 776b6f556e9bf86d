// The image-bank box's numbers of a checked block, without a display.
#include <gtest/gtest.h>

#include "machine_window/image_bank.h"
#include "test_support.h"

namespace {

TEST(ImageBankTexts, FreeSpaceCountAndRows) {
  struct Case {
    uint32_t bytes_per_sector, max_images, sectors_per_bank, free_images, free_banks;
    const char* free_space;
    const char* image_count;
    uint32_t rows;
  };
  const Case cases[] = {
      {512, 8, 2097152, 3, 10, "Free Space: 10.00GB", "Exist Image Qty: 5", 9},
      {512, 0, 2097152, 0, 0, "Free Space: 0.00GB", "Exist Image Qty: 0", 1},
      {512, 4, 1024, 4, 3, "Free Space: 0.00GB", "Exist Image Qty: 0", 5},
      {512, 4, 1048576, 1, 3, "Free Space: 1.50GB", "Exist Image Qty: 3", 5},
      // the product of three u32 does not wrap
      {4096, 1, 0x80000000u, 0, 4, "Free Space: 32768.00GB", "Exist Image Qty: 1", 2},
      {512, 2, 2097152, 4, 1, "Free Space: 1.00GB", "Exist Image Qty: -2", 3},
      // no more rows than the slot table the machine object keeps
      {512, 5000, 2097152, 0, 1, "Free Space: 1.00GB", "Exist Image Qty: 5000", 1001},
  };
  for (const Case& c : cases) {
    auto b = bank_block(c.bytes_per_sector, c.max_images, c.sectors_per_bank, c.free_images, c.free_banks);
    const ImageBankTexts t = make_image_bank_texts(b.data());
    EXPECT_EQ(t.free_space, c.free_space) << c.max_images;
    EXPECT_EQ(t.image_count, c.image_count) << c.max_images;
    EXPECT_EQ(t.grid_rows, c.rows) << c.max_images;
  }
}

TEST(ImageBankTexts, Headings) {
  const char* expected[] = {"Name", "Capacity", "Data Size", "Last Addr"};
  for (uint32_t c = 0; c < IMAGE_BANK_GRID_COLUMNS; ++c) EXPECT_STREQ(image_bank_column_heading(c), expected[c]);
}

}  // namespace
