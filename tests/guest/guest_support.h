// Helpers of the guest tests: a simulated machine plugged into the kernel's
// HID layer through portwatch-uhid, found by the serial number it was given.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/hid/hid_test_support.h"
#include "tests/program/child_process.h"

// Outside the guest there is no uhid: the tests are skipped there. Inside it
// (PORTWATCH_GUEST set by the runner) a missing /dev/uhid is a failure.
#define REQUIRE_GUEST_UHID()                                                      \
  do {                                                                            \
    if (!guest_has_uhid()) {                                                      \
      if (running_in_guest()) FAIL() << "no /dev/uhid in the guest";              \
      GTEST_SKIP() << "no /dev/uhid here: the guest tests run in scripts/guest-test"; \
    }                                                                             \
  } while (0)

// The runner names the disks it attached; outside the guest there are none.
#define REQUIRE_GUEST_DISKS()                                                         \
  do {                                                                                \
    if (!running_in_guest() || !std::getenv("PORTWATCH_GUEST_STICK"))                 \
      GTEST_SKIP() << "no USB stick of the guest runner here (scripts/guest-test --stick)"; \
  } while (0)

bool running_in_guest();
bool guest_has_uhid();

// Waits until udevd has no event left to handle (at once when it does not
// run), so a watch started now hears nothing of devices that came and went
// before; false when the queue did not empty within the limit.
bool wait_for_udev_queue(std::chrono::milliseconds limit);

// The whole disk (kernel name) whose sysfs path holds this ("/usb", "/virtio").
std::string disk_on(const std::string& part_of_path);
// The sysfs name ("1-1") of the USB device with this serial number; empty when none.
std::string usb_device_with_serial(const std::string& serial);

// The hidraw node whose HID device carries this serial number; empty when none.
std::string hidraw_node_with_serial(const std::string& serial);

// One simulated machine on a bus folder of its own (which the program never
// sees) and its uhid bridge: plugging starts the bridge, unplugging ends it.
class BridgedMachine {
 public:
  BridgedMachine(const std::string& folder, const std::string& name, std::vector<std::string> sim_args,
                 uint16_t product_id);
  ~BridgedMachine();
  bool start_machine();            // portwatch-sim, up and listening
  bool plug();                     // the hidraw node is there
  bool unplug();                   // the bridge ended and the node went
  void stop_machine();
  const std::string& node() const { return node_; }
  const std::string& serial() const { return serial_; }

 private:
  std::string bus_, name_, serial_, socket_, node_;
  std::vector<std::string> sim_args_;
  uint16_t product_id_;
  ChildProcess sim_;
  std::unique_ptr<ChildProcess> bridge_;
};
