// The program's candidate filter on this machine: its own disk, zram and
// loop devices are no USB drives, so nothing is a candidate.
#include <gtest/gtest.h>
#include <cstdio>
#include "master_drive/disk/linux_disks.h"

TEST(ProductionFilter, FindsNoCandidateOnTheTestMachine) {
  UsbCandidatePolicy policy;
  std::vector<std::string> rejected;
  std::vector<SysDisk> found = candidate_disks(policy, production_mount_base, &rejected);
  for (const std::string& r : rejected) printf("  not a candidate: %s\n", r.c_str());
  for (const SysDisk& d : found) ADD_FAILURE() << d.name << " would be offered as a master";
  EXPECT_FALSE(rejected.empty()) << "the machine shows no disk at all";
  LinuxDisks disks(policy, LinuxDiskOptions{});
  EXPECT_TRUE(disks.scan_usb_drives().empty());
}
