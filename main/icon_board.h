// Where the icons of the main window go, and the check of an image-bank reply
// before its block is handed on. Plain logic, no Qt.
#pragma once
#include <cstdint>

inline constexpr int ICON_FIRST_X = 20;
inline constexpr int ICON_FIRST_Y = 100;
inline constexpr int ICON_STEP = 200;
inline constexpr int ICON_ROOM = 150;

struct IconPosition {
  int x = ICON_FIRST_X;
  int y = ICON_FIRST_Y;
};

// The position after an icon placed at `current` on a window `window_width` wide.
IconPosition next_icon_position(IconPosition current, int window_width);

// An image-bank reply (event 50): result 0, a length field of at least 4 whose
// reply fits the `received` bytes, and a big-endian CRC after the covered bytes.
bool image_bank_reply_ok(const uint8_t* reply, uint32_t received);
