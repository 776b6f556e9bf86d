// The scripted disk layer the sequence tests use: scans by script, the token
// only after a matching mark, replugged and gone drives, scripted failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fstream>
#include "master_drive/disk/scripted_disks.h"
#include "tests/master_drive_disk/loop_fixture.h"

namespace {

// The size is given in MiB and shifted to bytes, so 2049 becomes 2049 * 1048576. The minor number
// sets the drive's device number under major 8.
ScriptedDrive drive(const std::string& name, unsigned minor_number, uint64_t mb, const MasterMark& mark,
                    const std::string& root) {
  ScriptedDrive d;
  d.entry.kernel_name = name;
  d.entry.device_number = makedev(8, minor_number);
  d.entry.size_bytes = mb << 20;
  d.mark = mark;
  d.root_folder = root;
  return d;
}

}  // namespace

TEST(ScriptedDisks, APreparationRunsThroughEveryStep) {
  ScratchFolder scratch;
  std::string root = scratch.path() + "/vol";
  mkdir(root.c_str(), 0755);
  // This file exists so that the test can see the scripted format empty the root folder.
  std::ofstream(root + "/old.txt") << "old";
  const MasterMark mark = master_mark_from_id(0x11223344);
  ScriptedDisks disks;
  disks.plug(drive("sdb", 16, 8000, {}, ""));
  // The hook runs before each scan with that scan's number. sdc appears only at the second, so
  // before holds one drive and after two, with sdc as after[1]. Its 2049 MB lie just above the
  // limit that drive_over_2048mb reports.
  disks.before_scan = [&](int n, ScriptedDisks& d) {
    if (n == 2) d.plug(drive("sdc", 32, 2049, mark, root));
  };
  auto before = disks.scan_usb_drives();
  auto after = disks.scan_usb_drives();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[1].drive_over_2048mb);
  std::unique_ptr<VerifiedDisk> token;
  ASSERT_TRUE(disks.check_mark(after[1], mark, token).ok());
  ASSERT_TRUE(token);
  uint64_t bytes = 0;
  ASSERT_TRUE(disks.wipe_and_partition(*token, FileSystemKind::FAT, 2000, bytes).ok());
  // 2000 MiB, that is 2,097,152,000 bytes.
  EXPECT_EQ(bytes, 2000ull << 20);
  bool present = false;
  ASSERT_TRUE(disks.has_partition(*token, present).ok());
  EXPECT_TRUE(present);
  // The last argument is how often the step fails: the first two probes below fail and the third
  // succeeds. The format in between is another step and is unaffected.
  disks.fail(DiskStep::probe, DiskStatus::io_error, "not yet", 2);
  ASSERT_TRUE(disks.format_partition(*token, FileSystemKind::FAT, "MASTER").ok());
  VolumeInfo info;
  EXPECT_FALSE(disks.probe_volume(*token, info).ok());
  EXPECT_FALSE(disks.probe_volume(*token, info).ok());
  ASSERT_TRUE(disks.probe_volume(*token, info).ok());
  EXPECT_EQ(info.fs_name, "FAT");
  EXPECT_EQ(info.label, "MASTER");
  ASSERT_TRUE(disks.mount_volume(*token).ok());
  EXPECT_EQ(token->mount_folder(), root);
  EXPECT_FALSE(std::ifstream(root + "/old.txt").good());  // the format emptied it
  // A copy source inside the mounted volume is refused, while one beside it in the scratch folder
  // is accepted.
  EXPECT_FALSE(disks.check_copy_source(*token, root + "/sub").ok());
  EXPECT_TRUE(disks.check_copy_source(*token, scratch.path() + "/elsewhere").ok());
  ASSERT_TRUE(disks.flush_volume(*token).ok());
  // The order is unmount, then eject. The refused eject leaves the drive in place, and after the
  // successful one the last scan finds only sdb.
  EXPECT_FALSE(disks.eject_disk(*token).ok());  // still mounted
  ASSERT_TRUE(disks.unmount_volume(*token).ok());
  ASSERT_TRUE(disks.eject_disk(*token).ok());
  EXPECT_EQ(disks.scan_usb_drives().size(), 1u);
  // The journal records refused and failed calls as well, hence three probes and two ejects.
  // Plugging drives and scripting failures leave no entry.
  std::vector<std::string> expected = {
      "scan", "scan", "check_mark sdc", "wipe_and_partition sdc FAT 2000", "has_partition sdc",
      "format sdc FAT MASTER", "probe sdc", "probe sdc", "probe sdc", "mount sdc",
      "check_copy_source sdc " + root + "/sub", "check_copy_source sdc " + scratch.path() + "/elsewhere",
      "flush sdc", "eject sdc", "unmount sdc", "eject sdc", "scan"};
  EXPECT_EQ(disks.journal(), expected);
}

TEST(ScriptedDisks, NoTokenWithoutTheMarkAndNoStepAfterAReplug) {
  const MasterMark mark = master_mark_from_id(7);
  ScriptedDisks disks;
  // The drive carries the mark of id 8 while the check asks for id 7, so the first refusal is
  // about the mark alone.
  disks.plug(drive("sdc", 32, 4000, master_mark_from_id(8), ""));
  std::unique_ptr<VerifiedDisk> token;
  EXPECT_EQ(disks.check_mark(disks.scan_usb_drives()[0], mark, token).status, DiskStatus::mark_mismatch);
  EXPECT_FALSE(token);
  disks.drive("sdc")->mark = mark;
  // Now the mark is right but the drive cannot be opened, which must give a different status from
  // a wrong mark.
  disks.drive("sdc")->openable = false;
  EXPECT_EQ(disks.check_mark(disks.scan_usb_drives()[0], mark, token).status, DiskStatus::cannot_open);
  disks.drive("sdc")->openable = true;
  DriveEntry scanned = disks.scan_usb_drives()[0];
  // The mark still matches, yet the entry scanned before the replug is refused. A fresh scan is
  // needed to obtain a token.
  disks.replug("sdc");
  EXPECT_EQ(disks.check_mark(scanned, mark, token).status, DiskStatus::identity_changed);
  ASSERT_TRUE(disks.check_mark(disks.scan_usb_drives()[0], mark, token).ok());
  // A token already handed out is void after a replug too. The wipe must be refused before it
  // changes anything, which the mark check below confirms.
  disks.replug("sdc");
  uint64_t bytes = 0;
  EXPECT_EQ(disks.wipe_and_partition(*token, FileSystemKind::NTFS, 3990, bytes).status,
            DiskStatus::identity_changed);
  EXPECT_EQ(disks.drive("sdc")->mark, mark);  // nothing was wiped
  // A drive that is gone gives not_found, as distinct from one that came back with a new identity.
  disks.unplug("sdc");
  EXPECT_EQ(disks.format_partition(*token, FileSystemKind::NTFS, "").status, DiskStatus::not_found);
}
