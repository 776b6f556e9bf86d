/*
 * Folds a block into one byte; rotating before each addition makes order matter.
 */
#include "common/check_sum.h"

uint8_t check_sum_rotate8(const uint8_t* bytes, uint8_t count) {
  uint32_t n = count == 0 ? 256 : count;
  uint8_t c = 1;
  for (uint32_t i = 0; i < n; ++i) c = uint8_t(uint8_t((c >> 1) | (c << 7)) + bytes[i]);
  return c;
}
