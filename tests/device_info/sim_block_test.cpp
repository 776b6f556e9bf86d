// The simulated machine's own device-information block lists as a real one.
#include <gtest/gtest.h>

#include <string>

#include "machine_window/device_info.h"
#include "sim/sim_device_info.h"
#include "sim/sim_machine.h"
#include "tests/machine_window_ui/simulated_machine.h"

namespace {

// Takes the simulated SD machine's block through the same listing code as a real one. The byte
// order comes from the identified machine and must agree with the profile that built the data;
// otherwise serials and years would be read with their bytes swapped.
TEST(SimDeviceInfo, AnSdMachineListsItsCards) {
  const SimProfile* profile = find_sim_profile("sd");
  ASSERT_NE(profile, nullptr);
  const std::vector<uint8_t> data = sim_device_info_data(*profile);
  EXPECT_EQ(data.size() % 32, 0u);
  // the byte order as the PC identifies the simulated machine
  SimulatedMachine identified(std::nullopt, FakeClock().local_time(), "sd");
  const bool same_byte_order = identified.info.flag_same_byte_order() == 1;
  EXPECT_EQ(same_byte_order, profile->same_byte_order());
  std::vector<uint16_t> repeats;
  // No checker is passed, so no row can carry a repeat warning and the expected row ends after the
  // serial column.
  const std::string text =
      make_sd_device_info_text(DEVICE_INFO_BLOCK(data.data(), data.size(), same_byte_order), nullptr, repeats);
  EXPECT_NE(text.find("\r\n  1  7.40GB(15523840)    [003, SD, SL16G, 8.0  ]    2024-05   65536       \r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n  4  Not Exist !\r\n"), std::string::npos);
}

// A profile left at its defaults, apart from one board with two ports, gives 1 * 2 = 2 sticks.
// Their serials differ just in the last digit, which follows the port number.
TEST(SimDeviceInfo, OtherMachinesListUsbSticks) {
  SimProfile profile;
  profile.boardQty = 1;
  profile.portQty_per_board = 2;
  const std::vector<uint8_t> data = sim_device_info_data(profile);
  EXPECT_EQ(
      make_device_info_text(DEVICE_INFO_BLOCK(data.data(), data.size(), true)),
      "Device Quantity = 2\r\n"
      " No. Capacity(Sector)     VID   PID    serialNo                                  Vendor    Product           "
      "Version\r\n" +
          std::string(118, '=') +
          "\r\n"
          "  1  14.8GB(31116288)     0781h 5567h  SIM00000000000000001                      SimDisk   Sim Stick   "
          "      1.00\r\n"
          "  2  14.8GB(31116288)     0781h 5567h  SIM00000000000000002                      SimDisk   Sim Stick   "
          "      1.00\r\n");
}

}  // namespace
