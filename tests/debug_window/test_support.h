// Machine records, port records and image-bank blocks for the diagnostic
// window and image-bank tests.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/machine_info.h"
#include "link/machine.h"
#include "machine_window/port_record.h"

inline MACHINE_INFO debug_machine(const std::string& nick, uint32_t ports, uint8_t same_byte_order = 1) {
  MACHINE_INFO info;
  info.set_text(mi::nickName, mi::nickName_width, nick);
  info.set_u32(mi::maxDeviceQty, ports);
  info.set_u8(mi::flag_same_byte_order, same_byte_order);
  return info;
}

// A host-order image-bank block as the machine object hands it on.
inline std::array<uint8_t, TARVIK_INFO_SIZE> bank_block(uint32_t bytes_per_sector, uint32_t max_images,
                                                        uint32_t sectors_per_bank, uint32_t free_images,
                                                        uint32_t free_banks) {
  std::array<uint8_t, TARVIK_INFO_SIZE> b{};
  b[0] = '#';
  auto put = [&](size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); };
  put(tarvik::byteQty_per_hddSector, bytes_per_sector);
  put(tarvik::max_image_qty, max_images);
  put(tarvik::SectorQty_per_dataBank, sectors_per_bank);
  put(tarvik::free_image_qty, free_images);
  put(tarvik::free_dataBank_qty, free_banks);
  return b;
}

// A whole 114-byte record on the wire, numbers little-endian (same byte order).
struct WireRecord {
  std::array<uint8_t, PORT_RECORD::SIZE> b{};
  WireRecord& u64(size_t off, uint64_t v) { put_n(off, 8, v); return *this; }
  WireRecord& u32(size_t off, uint32_t v) { put_n(off, 4, v); return *this; }
  WireRecord& u16(size_t off, uint16_t v) { put_n(off, 2, v); return *this; }
  WireRecord& u8(size_t off, uint8_t v) { b[off] = v; return *this; }
  void put_n(size_t off, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; ++i) b[off + i] = uint8_t(v >> (8 * i));
  }
};
