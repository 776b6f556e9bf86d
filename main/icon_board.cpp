#include "main/icon_board.h"

#include "common/byte_order.h"
#include "common/crc.h"

IconPosition next_icon_position(IconPosition current, int window_width) {
  IconPosition next = current;
  next.x += ICON_STEP;
  if (next.x + ICON_ROOM >= window_width) {
    next.x = ICON_FIRST_X;
    next.y += ICON_STEP;
  }
  return next;
}

bool image_bank_reply_ok(const uint8_t* reply, uint32_t received) {
  if (!reply || received < 4 || reply[3] != 0) return false;
  uint32_t length = get_BE_u16(reply + 1);
  // The CRC sits in the last four bytes; a shorter field would read before them.
  if (length < 4 || length + 3 > received) return false;
  uint32_t n = length - 1;
  return get_BE_u32(reply + n) == CRC_C32(reply, int32_t(n));
}
