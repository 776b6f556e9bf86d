// The download block as the PC tests it; its check byte is common/check_sum.h.
#pragma once
#include <cstdint>

// Download blocks: n blocks of 32 data bytes, then n check bytes.
inline constexpr uint32_t DOWNLOAD_BLOCK_DATA = 32;
inline constexpr uint32_t DOWNLOAD_BLOCK_STRIDE = 33;
// True when total is a whole number of blocks and every check byte matches.
bool download_block_good(const uint8_t* block, uint32_t total);
