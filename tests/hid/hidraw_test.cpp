// The hidraw back end, as far as a machine without our devices allows.
#include <gtest/gtest.h>
#include <glob.h>

#include "build_config.h"
#include "common/hooks.h"
#include "link/usbhidioc.h"
#include "platform/hid_layer.h"

namespace {

// Tries the hidraw functions, directly and through PlatformHidBackend, mostly with IDs and paths
// that must yield nothing. Only the last test needs a real device, and it skips itself when none
// is found or it cannot be opened.
TEST(Hidraw, EnumerationOfAbsentIdsIsEmpty) {
  EXPECT_TRUE(enumerate_hidraw(0xFFFE, 0xFFFD).empty());
}

TEST(Hidraw, MissingOrForeignPathFailsCleanly) {
  // The IDs are ones the build really uses, so the path has to be the reason for each null.
  EXPECT_EQ(open_hidraw("/dev/hidraw_missing_999", portwatch::kVendorId, portwatch::kProductIds[0]), nullptr);
  EXPECT_EQ(open_hidraw("", portwatch::kVendorId, portwatch::kProductIds[0]), nullptr);
  EXPECT_EQ(open_hidraw(nullptr, portwatch::kVendorId, portwatch::kProductIds[0]), nullptr);
  // A character device that is no HID device.
  EXPECT_EQ(open_hidraw("/dev/null", portwatch::kVendorId, portwatch::kProductIds[0]), nullptr);
  // A plain file.
  EXPECT_EQ(open_hidraw("/etc/hostname", portwatch::kVendorId, portwatch::kProductIds[0]), nullptr);
}

TEST(Hidraw, BackendWithoutBusFindsNoMachineAndRefusesMissingPaths) {
  ::unsetenv("PORTWATCH_HID_BUS");
  PlatformHidBackend backend;
  hooks().hid_backend.set(returning(&backend));
  CUsbhidioc hid;
  EXPECT_FALSE(hid.open_device_path("/dev/hidraw_missing_999", portwatch::kVendorId, portwatch::kProductIds[0]));
  // The index is global and an earlier search may have left it raised; zero starts again at the
  // first device.
  hid_interface_index = 0;
  CUsbhidioc absent;
  EXPECT_FALSE(absent.find_device(0xFFFE, 0xFFFD));
  hooks().hid_backend.clear();
}

TEST(Hidraw, RealMachineOpensAndAcceptsAReport) {
  std::vector<HidDeviceEntry> found;
  // Stops at the first product ID that has a device present.
  for (size_t i = 0; i < portwatch::kProductIdCount && found.empty(); ++i)
    found = enumerate_hidraw(portwatch::kVendorId, portwatch::kProductIds[i]);
  if (found.empty()) GTEST_SKIP() << "no machine of the family on a hidraw node of this computer";
  std::unique_ptr<HidDevice> device = open_hidraw(found[0].path.c_str(), found[0].vendor_id, found[0].product_id);
  if (!device) GTEST_SKIP() << "no permission to open " << found[0].path;
  uint8_t report[HID_REPORT_SIZE] = {0, 'R'};
  EXPECT_EQ(device->write_report(report), HidIo::ok);
  uint8_t in[HID_REPORT_SIZE];
  HidIo r = device->read_report(in);  // never waits
  // The answer may not have arrived yet, so an empty read is as good as a report; any other result
  // fails.
  EXPECT_TRUE(r == HidIo::ok || r == HidIo::nothing);
}

}  // namespace
