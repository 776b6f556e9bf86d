// A plausible device-information block for the simulated machine: one record
// per port, in the machine's byte order where the record asks for it.
#include "sim/sim_device_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

}  // namespace

std::vector<uint8_t> sim_device_info_data(const SimProfile& profile) {
  const bool sd = profile.deviceType == 10;
  const uint32_t ports = std::min<uint32_t>(MAX_PORTS, uint32_t(profile.boardQty) * profile.portQty_per_board);
  const uint16_t size = sd ? 48 : 96;
  std::vector<uint8_t> data(8 + size_t(ports) * size);
  be16(data.data(), uint16_t(ports));
  be16(data.data() + 2, size);
  data[4] = sd ? 2 : 1;
  // serial and year follow the controller's byte order, as its mark shows it
  const uint8_t* m = profile.byte_order_mark;
  const bool same = m[0] == 0x78 && m[1] == 0x56 && m[2] == 0x34 && m[3] == 0x12;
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
