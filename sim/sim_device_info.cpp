// A plausible device-information block for the simulated machine: one record
// per port, in the machine's byte order where the record asks for it.
#include "sim/sim_device_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/crc.h"
#include "sim/sim_machine.h"

namespace {

void be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void be32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (24 - 8 * k));
}

constexpr uint32_t MAX_PORTS = 1000;

// An image bank of 8 slots, 3 of them used, on a 64 GB store of 512-byte
// sectors cut into 1 GB data banks, 10 of them free.
constexpr uint32_t IMAGE_SLOTS = 8;
constexpr uint32_t IMAGE_SLOTS_FREE = 5;
constexpr uint32_t SECTORS_PER_BANK = 2097152;

}  // namespace

std::vector<uint8_t> sim_device_info_data(const SimProfile& profile) {
  const bool sd = profile.deviceType == 10;
  const uint32_t ports = std::min<uint32_t>(MAX_PORTS, uint32_t(profile.boardQty) * profile.portQty_per_board);
  const uint16_t size = sd ? 48 : 96;
  std::vector<uint8_t> data(8 + size_t(ports) * size);
  be16(data.data(), uint16_t(ports));
  be16(data.data() + 2, size);
  data[4] = sd ? 2 : 1;
  // serial and year follow the byte order the identification announces
  const bool same = profile.same_byte_order();
  for (uint32_t i = 0; i < ports; ++i) {
    uint8_t* r = data.data() + 8 + size_t(i) * size;
    if (i % 4 == 3) continue;  // status 0: nothing in the port
    r[0] = 3;
    if (sd) {
      r[1] = 1;
      be32(r + 8, 15523840);
      const uint32_t serial = 0x10000 + i;
      for (int k = 0; k < 4; ++k) r[28 + k] = uint8_t(serial >> (same ? 8 * k : 24 - 8 * k));
      r[same ? 32 : 33] = uint8_t(2024 & 0xFF);
      r[same ? 33 : 32] = uint8_t(2024 >> 8);
      r[34] = 5;
      r[35] = 3;
      std::memcpy(r + 36, "SD", 2);
      std::memcpy(r + 38, "SL16G", 5);
      r[44] = 8;
      be16(r + 46, 512);
    } else {
      be16(r + 4, 0x0781);
      be16(r + 6, 0x5567);
      char serial[24];
      std::snprintf(serial, sizeof serial, "SIM%017u", unsigned(i + 1));
      std::memcpy(r + 8, serial, std::min<size_t>(40, std::strlen(serial)));
      be32(r + 52, 31116288);
      be16(r + 64, 512);
      std::memcpy(r + 66, "SimDisk", 7);
      std::memcpy(r + 74, "Sim Stick", 9);
      std::memcpy(r + 90, "1.00", 4);
    }
  }
  data.resize((data.size() + 31) / 32 * 32);
  return data;
}

std::vector<uint8_t> sim_image_bank_info_data() {
  // offsets of the whole block; the reply head takes the first four
  uint8_t block[256] = {};
  block[0] = '#';
  be16(block + 1, 256 - 3);
  block[3] = 0;
  std::memcpy(block + 4, "SIM IMAGE BANK", 14);
  std::memcpy(block + 68, "1.02", 4);
  const uint64_t total = uint64_t(SECTORS_PER_BANK) * 64;
  be32(block + 84, uint32_t(total >> 32));
  be32(block + 88, uint32_t(total));
  be32(block + 92, 512);
  be32(block + 96, IMAGE_SLOTS);
  be32(block + 100, 64);
  be32(block + 104, SECTORS_PER_BANK);
  be32(block + 108, IMAGE_SLOTS_FREE);
  be32(block + 112, 10);
  be32(block + 252, CRC_C32(block, 252));
  return std::vector<uint8_t>(block + 4, block + 256);
}

std::vector<uint8_t> sim_image_bank_slot_table() {
  std::vector<uint8_t> slots(IMAGE_SLOTS, 0);
  for (uint32_t i = 0; i < IMAGE_SLOTS - IMAGE_SLOTS_FREE; ++i) slots[i] = 1;
  return slots;
}
