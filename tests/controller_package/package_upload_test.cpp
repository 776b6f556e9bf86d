// Packages uploaded through the machine link to the simulated machine: the
// bytes it receives, the upload command and its value.
#include <gtest/gtest.h>

#include "package_support.h"
#include "rig.h"

namespace {

// Sends built packages through the engine of a Rig and compares what the simulated machine
// recorded. The single form is complete when the call returns and passes the padded length as its
// value; the several-file form only starts there and needs run_until to turn cycles until the done
// flag is set. Clearing the records after the start leaves the upload command as the first request
// frame.
TEST(PackageUpload, SingleFileGoesUpWithTheGFormAndItsPaddedLength) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  ControllerPackage p;
  ASSERT_EQ(build_single_file_package(package_file("C:\\A.BIN", {1, 2, 3, 4, 5}), p), PackageResult::OK);
  ASSERT_TRUE(rig.engine.send_file_to_controller(p.upload_size(), p.bytes.data(), p.value));
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[0], W({'G', 0, 0, 0, 66, 0, 0, 0, 8}));
  EXPECT_EQ(rig.sim.requests.upload_form, 'G');
  EXPECT_EQ(rig.sim.requests.upload_size, 66u);
  EXPECT_EQ(rig.sim.requests.upload_value, 8u);
  EXPECT_EQ(rig.sim.requests.uploaded, p.bytes);
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
}

TEST(PackageUpload, SeveralFilesGoUpWithTheHFormWhileThePackageStays) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  std::vector<PackageFile> files;
  files.reserve(4);
  for (int i = 0; i < 4; ++i) files.push_back(package_file("C:\\P" + std::to_string(i), counting(40 * i + 3, uint8_t(i))));
  ControllerPackage p;
  ASSERT_EQ(build_multi_file_package(files, p), PackageResult::OK);
  // The records take 40, 80, 120 and 160 bytes after a 64-byte header, so 464 bytes fill 15 blocks
  // and 495 are uploaded.
  ASSERT_GT(p.upload_size(), 256u);  // several chunks
  rig.engine.send_file_to_controller_async(p.upload_size(), p.bytes.data());
  ASSERT_TRUE(rig.run_until([&] { return rig.engine.flag_upload_done != 0; }));
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_GE(f.size(), 2u);
  const uint32_t n = p.upload_size();
  // This form carries the size alone, without a value.
  EXPECT_EQ(f[0], W(Bytes{'H', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}));
  EXPECT_EQ(rig.sim.requests.upload_form, 'H');
  EXPECT_EQ(rig.sim.requests.uploaded, p.bytes);
}

}  // namespace
