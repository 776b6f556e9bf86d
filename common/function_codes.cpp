/*
 * Classifies raw code bytes against fixed value lists. The combined test is the union of the two
 * copy-compare lists, which share no value, and an unlisted byte gives false.
 */
#include "common/function_codes.h"

bool is_copy_compare_function(uint8_t code) {
  switch (code) {
    case 1: case 4: case 5: case 23: case 54: case 55: case 84: case 85: return true;
    default: return false;
  }
}

bool is_async_copy_compare_function(uint8_t code) { return code == 6 || code == 9 || code == 10; }

bool is_any_copy_compare_function(uint8_t code) {
  return is_copy_compare_function(code) || is_async_copy_compare_function(code);
}

bool is_USB_deviceType(uint8_t deviceType) {
  switch (deviceType) {
    case 2: case 7: case 8: case 9: case 15: case 16: return true;
    default: return false;
  }
}
