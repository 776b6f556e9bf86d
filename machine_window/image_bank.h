// What the image-bank box shows of a checked image-bank block (numbers in host
// order): the free space, the number of stored images and the grid rows.
#pragma once
#include <cstdint>
#include <string>

inline constexpr uint32_t IMAGE_BANK_GRID_COLUMNS = 4;
inline constexpr uint32_t IMAGE_BANK_GRID_FIRST_ROWS = 5;

const char* image_bank_column_heading(uint32_t column);  // "Name" ... "Last Addr"

struct ImageBankTexts {
  double free_gigabytes = 0;
  std::string free_space;    // "Free Space: %.2fGB"
  std::string image_count;   // "Exist Image Qty: %d"
  uint32_t grid_rows = 1;    // the heading row and one per image slot
};
ImageBankTexts make_image_bank_texts(const uint8_t* block256);
