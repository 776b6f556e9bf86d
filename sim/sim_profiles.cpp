// The named machine profiles of the simulation.
#include <vector>

#include "sim/sim_machine.h"

namespace {

// Builds the fixed list of simulated machines and looks them up by name. Most profiles are made by
// copying an earlier one and changing the fields that differ, so a change to old16 or new32
// carries over to the profiles copied from it. The list is built once, on the first lookup or
// listing, and keeps its order.
SimProfile old16() {
  SimProfile p;
  p.name = "old16";
  p.flag_byte2 = 0x01;
  return p;
}

std::vector<SimProfile> make_profiles() {
  std::vector<SimProfile> list;
  list.push_back(old16());

  SimProfile p = old16();
  p.name = "old16_90";
  p.flag_byte2 = 0x00;
  list.push_back(p);

  // Starts again from the defaults, so nothing of old16 carries over. From here on p stays new32,
  // the base for new32_badcrc, log256, pcjob and big256.
  p = SimProfile();
  p.name = "new32";
  p.new_identification = true;
  p.deviceType = 7;
  p.machineType = 6;
  p.maxDeviceQty = 32;
  // Boards times ports per board gives the device count: 2 x 16 = 32 here, 1 x 24 = 24 in log256
  // and 16 x 16 = 256 in big256.
  p.boardQty = 2;
  p.portQty_per_board = 16;
  p.flag_byte2 = 0x01;
  p.model_name = "SIM-DUP32";
  p.machine_id = "SIM0000032";
  p.product_number = "PN-0032";
  list.push_back(p);

  SimProfile bad = p;
  bad.name = "new32_badcrc";
  bad.block_crc_good = false;
  bad.flag_byte3 = 0x08;
  list.push_back(bad);

  SimProfile l = p;
  l.name = "log256";
  l.deviceType = 8;
  l.maxDeviceQty = 24;
  l.boardQty = 1;
  l.portQty_per_board = 24;
  l.flag_byte2 = 0x81;
  l.model_name = "SIM-LOG24";
  l.machine_id = "SIM0000256";
  list.push_back(l);

  SimProfile q = old16();
  q.name = "queue";
  q.flag_byte3 = 0x08;
  q.machine_id = "SIMQUEUE16";
  list.push_back(q);

  SimProfile ib = old16();
  ib.name = "imagebank";
  ib.flag_byte1 = 0x02;
  ib.image_bank = true;
  ib.machine_id = "SIMIMAGE16";
  list.push_back(ib);

  SimProfile pc = p;
  pc.name = "pcjob";
  pc.fw_major = 2;
  pc.fw_sub = 9;
  pc.fw_minor = 0;
  pc.deviceType = 7;
  pc.flag_byte2 = 0x19;  // 114-byte records, PC jobs, write-protect jobs
  // its job numbers the master port 0 and logs the targets from 1, as a
  // window that draws the master apart (#00) numbers its boxes
  pc.machineType = 3;
  pc.machine_id = "SIMPCJOB32";
  list.push_back(pc);

  SimProfile sd = old16();
  sd.name = "sd";
  sd.deviceType = 10;
  sd.machine_id = "SIMSDCARD16";
  sd.model_name = "SIM-SD16";
  list.push_back(sd);

  SimProfile d15 = old16();
  d15.name = "dev15";
  d15.deviceType = 15;
  d15.machineType = 1;
  d15.maxDeviceQty = 9;
  d15.portQty_per_board = 9;
  d15.machine_id = "SIMDEV15";
  list.push_back(d15);

  SimProfile d16 = old16();
  d16.name = "dev16";
  d16.deviceType = 16;
  d16.machine_id = "SIMDEV16";
  list.push_back(d16);

  SimProfile d51 = old16();
  d51.name = "dev51";
  d51.deviceType = 51;
  d51.machine_id = "SIMDEV51";
  list.push_back(d51);

  SimProfile big = p;
  big.name = "big256";
  big.maxDeviceQty = 256;
  big.boardQty = 16;
  big.portQty_per_board = 16;
  big.machine_id = "SIMBIG256";
  list.push_back(big);
  return list;
}

const std::vector<SimProfile>& profiles() {
  // Built once and never changed, so the pointers find_sim_profile hands out stay valid until the
  // program ends.
  static const std::vector<SimProfile> list = make_profiles();
  return list;
}

}  // namespace

const SimProfile* find_sim_profile(std::string_view name) {
  for (const SimProfile& p : profiles())
    if (p.name == name) return &p;
  // The match is exact and case-sensitive; an unknown name gives null, which the caller must
  // check.
  return nullptr;
}

std::vector<std::string> sim_profile_names() {
  std::vector<std::string> names;
  for (const SimProfile& p : profiles()) names.push_back(p.name);
  return names;
}
