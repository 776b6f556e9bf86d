// The plain rules of the master disk: size arithmetic, the partition plan,
// new disks by diskseq, label rules and target names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include "master_drive/disk/disk_rules.h"
#include "tests/master_drive_disk/loop_fixture.h"

// Checks the disk rules as plain functions, mostly with tables of inputs and expected results, and
// needs no real disk. Sizes go from sectors to whole megabytes, then to a partition size per file
// system and to a start and length in sectors. The later tests cover which drives count as new and
// which labels and names a file system accepts. Only the last test touches the disk, where it
// grows and shrinks a small source tree between calls, so its steps depend on their order.
TEST(DiskRules, WholeMegabytesAndThe2048Limit) {
  struct Case {
    uint64_t sectors;
    uint32_t mb;
    bool over;
  } cases[] = {
      {4194304, 2048, false},       // exactly 2048 MB
      {4194304 + 2047, 2048, false},  // a few sectors more: still whole 2048
      {4196352, 2049, true},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    DriveEntry e;
    // 4194304 sectors of 512 bytes are exactly 2048 MB. Another 2047 sectors stay one short of the
    // next megabyte and are cut off, while 2048 more give 2049 and set the over flag.
    e.size_bytes = c.sectors * 512;
    e.drive_bytes_per_sector = 512;
    fill_drive_arithmetic(e);
    EXPECT_EQ(drive_mb(e.size_bytes), c.mb) << c.sectors;
    EXPECT_EQ(e.drive_over_2048mb, c.over) << c.sectors;
    EXPECT_EQ(e.drive_sector_count, c.sectors);
    // A drive that reports no sectors, such as an empty card reader, must not count as valid.
    EXPECT_EQ(e.drive_valid, c.sectors != 0);
  }
}

TEST(DiskRules, PartitionSizesOfTheFormatTable) {
  // FAT takes the whole disk up to 2048 MB and a fixed 2000 MB once the over flag is set, so 2049
  // gives 2000, less than 2048 does.
  EXPECT_EQ(partition_mb_for(FileSystemKind::FAT, 4000, true), 2000u);
  EXPECT_EQ(partition_mb_for(FileSystemKind::FAT, 1900, false), 1900u);
  EXPECT_EQ(partition_mb_for(FileSystemKind::FAT, 2048, false), 2048u);
  EXPECT_EQ(partition_mb_for(FileSystemKind::FAT, 2049, true), 2000u);
  for (FileSystemKind k : {FileSystemKind::FAT32, FileSystemKind::EXFAT, FileSystemKind::NTFS}) {
    // The other file systems leave 10 MB free: 4000 gives 3990.
    EXPECT_EQ(partition_mb_for(k, 4000, true), 3990u);
    // A disk smaller than that reserve must give 0; plain unsigned subtraction of 10 from 5 would
    // wrap to a huge size.
    EXPECT_EQ(partition_mb_for(k, 5, false), 0u);
  }
}

TEST(DiskRules, PartitionPlanStartsAtOneMebibyteAndFits) {
  // A 2048 MB master formatted FAT asks for all of it: one MiB less fits.
  auto plan = plan_partition(4194304ull * 512, 512, 2048);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->start_sector, 2048u);
  // The request of 2048 MB is cut to what remains after the start: 4194304 - 2048 = 4192256
  // sectors, or 2047 MiB.
  EXPECT_EQ(plan->sector_count, 4194304u - 2048u);
  plan = plan_partition(4196352ull * 512, 512, 2000);
  ASSERT_TRUE(plan);
  // Here 2048 MiB remain after the start, so the requested 2000 MB are granted in full.
  EXPECT_EQ(plan->sector_count, 2000u * 2048u);
  plan = plan_partition(64ull << 20, 4096, 54);
  ASSERT_TRUE(plan);
  // The start is fixed in bytes, not sectors: 1 MiB is 2048 sectors of 512 bytes but 256 of 4096.
  EXPECT_EQ(plan->start_sector, 256u);
  EXPECT_EQ(plan->bytes(), 54ull << 20);
  std::string why;
  // An MBR entry holds 32-bit sector numbers, and 2^32 sectors of 512 bytes are 2 TiB. One sector
  // more is refused, while exactly 2 TiB passes below.
  EXPECT_FALSE(plan_partition((2ull << 40) + 512, 512, 1000, &why));
  EXPECT_NE(why.find("2 TiB"), std::string::npos);
  EXPECT_TRUE(plan_partition(2ull << 40, 512, 1000));
  // A 1 MiB disk has nothing left after the start offset.
  EXPECT_FALSE(plan_partition(1 << 20, 512, 10));
}

TEST(DiskRules, NewSinceSnapshotGoesByDiskseqOnly) {
  DriveEntry a{"sdb", 0x810, 7, 0, 512, 0, true, true, "", "", false, true};
  // Same name and device number but diskseq 9 instead of 7: another plug-in, so it must be
  // reported. The renamed entry keeps 7 and must not be.
  DriveEntry same_name_new_plug = a;
  same_name_new_plug.diskseq = 9;
  DriveEntry renamed_same_plug = a;
  renamed_same_plug.kernel_name = "sdc";
  renamed_same_plug.device_number = 0x820;
  auto fresh = new_since_snapshot({a}, {renamed_same_plug, same_name_new_plug});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].diskseq, 9u);
  // A drive that disappears is not a new one.
  EXPECT_TRUE(new_since_snapshot({a}, {}).empty());
}

TEST(DiskRules, VolumeLabelRules) {
  struct Case {
    FileSystemKind kind;
    std::string label;
    const char* rule;  // part of the message, nullptr when allowed
  } cases[] = {
      {FileSystemKind::FAT32, "", nullptr},
      {FileSystemKind::FAT32, "MASTER 2026", nullptr},
      {FileSystemKind::FAT, "ABCDEFGHIJKL", "at most 11"},
      {FileSystemKind::FAT32, "A.B", "cannot hold"},
      {FileSystemKind::FAT32, "A\"B", "cannot hold"},
      {FileSystemKind::FAT32, "A[1]", "cannot hold"},
      {FileSystemKind::FAT32, "caf\xc3\xa9", "printable ASCII"},
      {FileSystemKind::FAT32, "A\tB", "printable ASCII"},
      {FileSystemKind::EXFAT, "caf\xc3\xa9 A.B:1", nullptr},  // 11 units, any character
      {FileSystemKind::EXFAT, "ABCDEFGHIJKL", "at most 11"},
      {FileSystemKind::EXFAT, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80" "ab",
       "at most 11"},  // 5 surrogate pairs + 2 = 12 units
      {FileSystemKind::EXFAT, "\xff", "UTF-8"},
      {FileSystemKind::NTFS, std::string(32, 'x'), nullptr},
      {FileSystemKind::NTFS, std::string(33, 'x'), "at most 32"},
  };
  for (const Case& c : cases) {
    std::string problem = volume_label_problem(c.kind, c.label);
    // A null rule means the label is allowed and the message must be empty. Otherwise only a
    // fragment is compared, so the wording around it may change.
    if (!c.rule) EXPECT_EQ(problem, "") << c.label;
    else EXPECT_NE(problem.find(c.rule), std::string::npos) << c.label << " -> " << problem;
  }
}

TEST(DiskRules, NamesFatAndExfatCannotHold) {
  struct Case {
    // One table serves FAT32 and exFAT, which refuse the same names here: reserved characters,
    // control characters, a trailing dot or blank, broken UTF-8 and more than 255 characters.
    std::string name;
    bool fat_ok;
  } cases[] = {
      {"report.txt", true}, {"a b", true}, {"caf\xc3\xa9", true}, {"x:y", false},   {"x*", false},
      {"q?", false},        {"<", false},  {">", false},          {"a|b", false},   {"back\\slash", false},
      {"quo\"te", false},   {"dot.", false}, {"blank ", false},   {"tab\t", false}, {"\x7f", false},
      {"\xc3", false},      {std::string(255, 'n'), true},        {std::string(256, 'n'), false},
  };
  for (const Case& c : cases) {
    // The FUSE FAT driver writes ASCII names only.
    bool fat_ok = c.fat_ok && !(c.name == "caf\xc3\xa9" && fat_through_fuse());
    EXPECT_EQ(target_name_problem(FileSystemKind::FAT32, c.name).empty(), fat_ok) << c.name;
    // Uses the table value rather than the local fat_ok, because the ASCII limit of the FUSE
    // driver concerns FAT alone.
    EXPECT_EQ(target_name_problem(FileSystemKind::EXFAT, c.name).empty(), c.fat_ok) << c.name;
    EXPECT_EQ(target_name_problem(FileSystemKind::NTFS, c.name), "") << c.name;
  }
}

TEST(DiskRules, SourceTreeCheckReportsTheFirstOffendingPath) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  std::string root = scratch.path() + "/src";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/Docs").c_str(), 0755);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tree is checked.
  std::ofstream(root + "/Docs/Readme.txt") << "x";
  std::ofstream(root + "/Master") << "y";
  EXPECT_FALSE(check_target_names(FileSystemKind::FAT32, root));
  // The label entry of a FUSE FAT mount: a root name equal to the label.
  auto p = check_target_names(FileSystemKind::FAT32, root, "MASTER");
  ASSERT_TRUE(p);
  // Master and MASTER match although their case differs, because FAT names ignore case.
  EXPECT_EQ(p->path, root + "/Master");
  // exFAT shows no such label entry, so the same name is fine there.
  EXPECT_FALSE(check_target_names(FileSystemKind::EXFAT, root, "MASTER"));
  // Needs a case-sensitive scratch file system, where both spellings can exist side by side.
  std::ofstream(root + "/Docs/README.TXT") << "z";
  p = check_target_names(FileSystemKind::EXFAT, root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, root + "/Docs/Readme.txt");
  EXPECT_NE(p->reason.find("differ only in case"), std::string::npos);
  EXPECT_FALSE(check_target_names(FileSystemKind::NTFS, root));
  // Removes the case clash, so that a:b is the only offender left in the tree.
  std::remove((root + "/Docs/README.TXT").c_str());
  std::ofstream(root + "/Docs/a:b") << "z";
  p = check_target_names(FileSystemKind::FAT, root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, root + "/Docs/a:b");
  EXPECT_NE(p->reason.find("character :"), std::string::npos);
}
