// The hidraw back end on the kernel's own HID layer: a simulated machine
// bridged through uhid is found by vendor and product ID, opened, sent "R" and
// identified, byte for byte as the simulated machine answers.
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "build_config.h"
#include "common/hooks.h"
#include "common/machine_info.h"
#include "link/command_machine.h"
#include "link/port_data.h"
#include "link/usbhidioc.h"
#include "platform/hid_layer.h"
#include "sim/sim_machine.h"
#include "tests/guest/guest_support.h"

namespace {

using namespace std::chrono_literals;

std::string read_line_starting(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line;
  return {};
}

class GuestHidraw : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_GUEST_UHID();
    ::unsetenv("PORTWATCH_HID_BUS");  // hidraw only
    hooks().hid_backend.set(returning(&backend));
  }
  void TearDown() override { reset_hooks(); }

  TempFolder folder{"pw_guest_hid_"};
  PlatformHidBackend backend;
};

TEST_F(GuestHidraw, TheBridgedMachineIsFoundByItsIdsOpenedAndAnswers) {
  const uint16_t product = portwatch::kProductIds[portwatch::kProductIdCount - 1];
  BridgedMachine machine(folder.path(), "hid_a", {"--profile", "old16", "--machine-id", "QA00000042", "--nickname",
                                                  "Left bench", "--frame-log", folder.path() + "/frames.txt"},
                         product);
  ASSERT_TRUE(machine.start_machine());
  ASSERT_TRUE(machine.plug());
  EXPECT_TRUE(std::regex_match(machine.node(), std::regex("/dev/hidraw[0-9]+"))) << machine.node();

  // The kernel sees a USB HID device of the family.
  char hid_id[64];
  std::snprintf(hid_id, sizeof hid_id, "HID_ID=0003:%08X:%08X", unsigned(portwatch::kVendorId), unsigned(product));
  EXPECT_EQ(read_line_starting("/sys/class/hidraw/" + machine.node().substr(5) + "/device/uevent", "HID_ID="), hid_id);

  // Enumeration: only under its own product ID, and exactly once.
  for (size_t i = 0; i < portwatch::kProductIdCount; ++i) {
    std::vector<HidDeviceEntry> found = enumerate_hidraw(portwatch::kVendorId, portwatch::kProductIds[i]);
    if (portwatch::kProductIds[i] != product) {
      EXPECT_TRUE(found.empty()) << "product " << portwatch::kProductIds[i];
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, machine.node());
    EXPECT_EQ(found[0].vendor_id, portwatch::kVendorId);
    EXPECT_EQ(found[0].product_id, product);
  }
  // The node refuses the wrong IDs.
  EXPECT_EQ(open_hidraw(machine.node().c_str(), portwatch::kVendorId, uint16_t(product + 1)), nullptr);

  // The scan as the program runs it: the transport object finds the node.
  CUsbhidioc hid;
  bool opened = false;
  for (size_t i = 0; i < portwatch::kProductIdCount && !opened; ++i) {
    hid_interface_index = 0;
    opened = hid.find_device(portwatch::kVendorId, portwatch::kProductIds[i]);
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(hid.device_path), machine.node());

  // "R" goes out as the short report and is no frame; "A" and W 0x01 are
  // answered exactly as the simulated machine answers them.
  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));
  std::vector<uint8_t> reply = exchange_frame(hid, command_frame('A'));
  SimMachine expected(sim_profile("old16", "QA00000042", "Left bench"));
  std::vector<uint8_t> frame = command_frame('A');
  EXPECT_EQ(reply, expected.handle_frame(frame.data(), frame.size()));
  std::vector<uint8_t> id = exchange_frame(hid, command_frame('W', {0x01}));
  ASSERT_GE(id.size(), 14u);
  EXPECT_EQ(std::string(id.begin() + 4, id.begin() + 14), "QA00000042");

  // The machine received the frames and nothing for the "R" report.
  ASSERT_TRUE(wait_until([&] {
    std::string text;
    std::ifstream in(folder.path() + "/frames.txt");
    std::getline(in, text, '\0');
    return text.find("40 00 03 57 01 9B") != std::string::npos;
  }, 10s));
  std::ifstream in(folder.path() + "/frames.txt");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "40 00 02 41 83");  // "A" was the first frame: "R" made none
}

TEST_F(GuestHidraw, TheEngineIdentifiesTheMachineThroughHidraw) {
  BridgedMachine machine(folder.path(), "hid_e",
                         {"--profile", "new32", "--machine-id", "E2E0000001", "--nickname", "Over hidraw"},
                         portwatch::kProductIds[0]);
  ASSERT_TRUE(machine.start_machine());
  ASSERT_TRUE(machine.plug());
  CUsbhidioc hid;
  hid_interface_index = 0;
  ASSERT_TRUE(hid.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));

  MACHINE_INFO info{};
  ASSERT_TRUE(identify_with_engine(hid, info, 60s));
  EXPECT_EQ(info.machineID(), "E2E0000001");
  EXPECT_EQ(info.nickName(), "Over hidraw");
  EXPECT_EQ(info.maxDeviceQty(), find_sim_profile("new32")->maxDeviceQty);
  EXPECT_FALSE(hid.is_gone());

  // Unplugged: the next read finds the node gone.
  ASSERT_TRUE(machine.unplug());
  hid.command_outstanding = 1;
  hid.receive_message();
  EXPECT_TRUE(hid.is_gone());
}

}  // namespace
