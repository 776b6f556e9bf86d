// The block check of downloads and controller packages, the same on both ends
// of the wire: one byte per block of up to 256 bytes, an 8-bit right rotation
// plus each byte.
#pragma once
#include <cstdint>

// A count of 0 stands for 256 bytes.
uint8_t check_sum_rotate8(const uint8_t* bytes, uint8_t count);
