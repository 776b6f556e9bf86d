// Byte-order readers, writers and in-place swaps for machine data (big-endian
// on the wire unless the machine says otherwise) and for our file records.
#pragma once
#include <cstdint>

// Bytes are combined by shifts, so the result does not depend on the host's byte order and p needs
// no alignment.
inline uint16_t get_BE_u16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint16_t get_LE_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_BE_u32(const uint8_t* p) {
  // Widening first matters: a plain byte promotes to signed int, where a shift by 24 could reach
  // the sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t get_LE_u32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}
// The high half is widened before its shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t get_BE_u64(const uint8_t* p) { return (uint64_t(get_BE_u32(p)) << 32) | get_BE_u32(p + 4); }
inline uint64_t get_LE_u64(const uint8_t* p) { return (uint64_t(get_LE_u32(p + 4)) << 32) | get_LE_u32(p); }

// The casts keep the low eight bits, so 0x1234 is stored as 12 34 here and as 34 12 by the LE
// form.
inline void put_BE_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_LE_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_BE_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void put_LE_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void put_BE_u64(uint8_t* p, uint64_t v) { put_BE_u32(p, uint32_t(v >> 32)); put_BE_u32(p + 4, uint32_t(v)); }
inline void put_LE_u64(uint8_t* p, uint64_t v) { put_LE_u32(p, uint32_t(v)); put_LE_u32(p + 4, uint32_t(v >> 32)); }

// In place, on any alignment.
inline void swap16(uint8_t* p) { uint8_t t = p[0]; p[0] = p[1]; p[1] = t; }
inline void swap32(uint8_t* p) {
  uint8_t t = p[0]; p[0] = p[3]; p[3] = t;
  t = p[1]; p[1] = p[2]; p[2] = t;
}
inline void swap64(uint8_t* p) {
  // Four exchanges cover all eight bytes; running i to 8 would swap every pair back.
  for (int i = 0; i < 4; ++i) { uint8_t t = p[i]; p[i] = p[7 - i]; p[7 - i] = t; }
}
