// The block check of downloads and controller packages: one byte per block of
// up to 256 bytes, an 8-bit right rotation plus each byte.
#pragma once
#include <cstdint>

// A count of 0 stands for 256 bytes.
uint8_t check_sum_rotate8(const uint8_t* bytes, uint8_t count);

// Download blocks: n blocks of 32 data bytes, then n check bytes.
inline constexpr uint32_t DOWNLOAD_BLOCK_DATA = 32;
inline constexpr uint32_t DOWNLOAD_BLOCK_STRIDE = 33;
// True when total is a whole number of blocks and every check byte matches.
bool download_block_good(const uint8_t* block, uint32_t total);
