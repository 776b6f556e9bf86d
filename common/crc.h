// The two checksums of the machine protocol: the seeded CRC-32 the machines
// share with us, and CRC-16/XMODEM of the 256-byte log records.
#pragma once
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, int32_t length);
uint32_t CRC_C32_seed();
uint32_t CRC_C32_with_seed(const uint8_t* bytes, int32_t length, uint32_t seed);
uint32_t CRC_C32(const uint8_t* bytes, int32_t length);
uint16_t CRC16(const uint8_t* bytes, uint32_t length);
