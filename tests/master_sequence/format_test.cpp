// Partition and format: every format choice with its partition size and the
// file system expected, the empty-volume sets, the checks after formatting,
// and APPEND FILES with its remap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "sequence_rig.h"

namespace {

// Checks partitioning, formatting and appending through the journal that the scripted disks keep
// of their steps. journal_with picks the lines containing a given text, in order, so a test can
// compare the arguments of a step, count its repeats or show that it did not happen. The tables go
// through the format choices and drive sizes, what a fresh volume may contain, and the file
// systems an append may find. Failures are scripted on a single disk step, and the error code, log
// and requests to the machine show how the sequence ended.
std::vector<std::string> journal_with(const ScriptedDisks& d, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& l : d.journal())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// master_mb is the size of the whole drive; the size that ends the partition line is what the
// sequence must derive from it.
struct FormatCase {
  int format_index;
  uint64_t master_mb;
  const char* partition;  // the journal line of the partition step
  const char* format;     // the journal line of the format step
  const char* start_text;
};

class Formats : public SequenceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, PartitionSizeFileSystemAndName) {
  const FormatCase& c = GetParam();
  write_file("a.txt", 10);
  plug_master_at(2, c.master_mb);
  go_and_run(choice(c.format_index));
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_EQ(journal_with(disks, "wipe_and_partition"), std::vector<std::string>{c.partition});
  EXPECT_EQ(journal_with(disks, "format "), std::vector<std::string>{c.format});
  std::vector<std::string> logs = sink.of("log");
  // Entry 0 is the search for the drive, so the format texts are expected at 1 and 2.
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[1], c.start_text);
  EXPECT_EQ(logs[2], "Format Complete !");
  EXPECT_EQ(job_requests(), 1u);
}

// Choices 0, 2, 3 and 4 leave 10 MB free, so 4000 gives 3990. FAT changes at 2048: that drive is
// used whole, while one of 2049 gets a partition of 2000. AUTO must give the same two steps as
// FAT32.
INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    ::testing::Values(FormatCase{0, 4000, "wipe_and_partition sdc FAT32 3990", "format sdc FAT32 MASTER",
                                 "Start FORMAT AUTO"},
                      FormatCase{1, 4000, "wipe_and_partition sdc FAT 2000", "format sdc FAT MASTER", "Start FORMAT FAT"},
                      // 2048 MB or less: all of it (the layer fits it after the 1 MiB start)
                      FormatCase{1, 1900, "wipe_and_partition sdc FAT 1900", "format sdc FAT MASTER", "Start FORMAT FAT"},
                      FormatCase{1, 2048, "wipe_and_partition sdc FAT 2048", "format sdc FAT MASTER", "Start FORMAT FAT"},
                      FormatCase{1, 2049, "wipe_and_partition sdc FAT 2000", "format sdc FAT MASTER", "Start FORMAT FAT"},
                      FormatCase{2, 4000, "wipe_and_partition sdc FAT32 3990", "format sdc FAT32 MASTER",
                                 "Start FORMAT FAT32"},
                      FormatCase{3, 4000, "wipe_and_partition sdc EXFAT 3990", "format sdc EXFAT MASTER",
                                 "Start FORMAT EXFAT"},
                      FormatCase{4, 4000, "wipe_and_partition sdc NTFS 3990", "format sdc NTFS MASTER",
                                 "Start FORMAT NTFS"}));

TEST_F(SequenceTest, SecondPartitionCommandOnlyWhenTheFirstLeftNone) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  // The first write fails and the next one succeeds. One look for a partition lies between them,
  // so the journal has two partition lines and one has_partition line.
  disks.fail(DiskStep::wipe_and_partition, DiskStatus::io_error, "the first write failed");
  go_and_run(choice(2));
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_EQ(journal_with(disks, "wipe_and_partition").size(), 2u);
  EXPECT_EQ(journal_with(disks, "has_partition").size(), 1u);
}

TEST_F(SequenceTest, UnknownFormatChoiceEndsAfterTheSearch) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  // Index -1 matches no format. It is noticed only after the drive has been found, so nothing is
  // wiped, but the PC operation must still be ended at the machine.
  go_and_run(choice(-1));
  EXPECT_EQ(seq.prepare_error, PREPARE_FORMAT_TYPE);
  EXPECT_EQ(sink.of("log").back(), "FORMAT TYPE ERROR");
  EXPECT_TRUE(journal_with(disks, "wipe").empty());
  EXPECT_EQ(end_of_pc_requests(), 1u);
}

// after_format changes the drive once it has been formatted, and label_entry names the entry that
// the drive shows for its label. code is the expected error, with 0 for a volume that counts as
// empty.
struct VolumeCase {
  const char* name;
  std::function<void(ScriptedDrive&)> after_format;
  std::string label_entry;
  uint8_t code;
};

class Volume : public SequenceTest, public ::testing::WithParamInterface<VolumeCase> {};

// Size 0 creates an empty file without a write. The negation before the cast quiets the
// unused-result warning, which a plain void cast does not do with GCC.
void make(const std::string& path, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string data(size, 'v');
  if (size) (void)!::write(fd, data.data(), size);
  ::close(fd);
}

TEST_P(Volume, EmptySetsAndFileSystemName) {
  const VolumeCase& c = GetParam();
  write_file("a.txt", 10);
  plug_master_at(2, 4000, true, "sdc", [c](ScriptedDrive& m) {
    m.after_format = c.after_format;
    m.label_entry = c.label_entry;
  });
  go_and_run(choice(2));
  EXPECT_EQ(seq.prepare_error, c.code);
  if (c.code == 0) {
    EXPECT_EQ(job_requests(), 1u);
  } else {
    EXPECT_EQ(end_of_pc_requests(), 1u);
    // The last text is still the start of formatting: neither "Format Complete !" nor a message
    // for the error has been added.
    EXPECT_TRUE(sink.of("log").back() == "Start FORMAT FAT32");  // these codes have no text
  }
}

// Accepted as empty are no entries, one folder, and one folder with files of 76 or 76 + 12 = 88
// bytes. Two folders are refused even without files. The file system name is compared without
// regard to case, so "fat32" passes, while "FAT" is wrong after a FAT32 format.
std::vector<VolumeCase> volume_cases() {
  auto dir = [](const char* name) {
    // The returned function keeps the pointer, not a copy of the text, so name must outlive it, as
    // a string literal does.
    return [name](ScriptedDrive& d) { std::filesystem::create_directories(d.root_folder + "/" + name); };
  };
  return {
      {"nothing", nullptr, "", 0},
      {"one_dir", dir("System Volume Information"), "", 0},
      {"one_dir_one_file_76",
       [](ScriptedDrive& d) {
         std::filesystem::create_directories(d.root_folder + "/S");
         make(d.root_folder + "/S/a", 76);
       },
       "", 0},
      {"one_dir_two_files_88",
       [](ScriptedDrive& d) {
         std::filesystem::create_directories(d.root_folder + "/S");
         make(d.root_folder + "/S/a", 76);
         make(d.root_folder + "/S/b", 12);
       },
       "", 0},
      {"two_dirs",
       [](ScriptedDrive& d) {
         std::filesystem::create_directories(d.root_folder + "/A");
         std::filesystem::create_directories(d.root_folder + "/B");
       },
       "", PREPARE_VOLUME_NOT_EMPTY},
      // The FUSE FAT driver shows the label as an empty file: still empty.
      {"label_entry", [](ScriptedDrive& d) { make(d.root_folder + "/MASTER", 0); }, "MASTER", 0},
      {"a_file_without_label_entry", [](ScriptedDrive& d) { make(d.root_folder + "/MASTER", 0); }, "",
       PREPARE_VOLUME_NOT_EMPTY},
      {"lower_case_name", [](ScriptedDrive& d) { d.volume.fs_name = "fat32"; }, "", 0},
      {"wrong_file_system", [](ScriptedDrive& d) { d.volume.fs_name = "FAT"; }, "", PREPARE_WRONG_FILE_SYSTEM},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, Volume, ::testing::ValuesIn(volume_cases()),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, VolumeNotReadableWithin21Ticks) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  // The 1000 scripted failures outlast the 21 probes, so the sequence's own limit is what ends the
  // wait.
  disks.fail(DiskStep::probe, DiskStatus::io_error, "no volume yet", 1000);
  go_and_run(choice(3));
  EXPECT_EQ(seq.prepare_error, PREPARE_VOLUME_NOT_READY);
  EXPECT_EQ(journal_with(disks, "probe").size(), 21u);
  EXPECT_EQ(end_of_pc_requests(), 1u);
}

TEST_F(SequenceTest, FailedFormatEndsAtTheFirstTick) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  disks.fail(DiskStep::format, DiskStatus::tool_failed, "mkfs.exfat ended with 1");
  go_and_run(choice(3));
  EXPECT_EQ(seq.prepare_error, PREPARE_VOLUME_NOT_READY);
  // A format that failed leaves no volume to wait for. The error code is the same as after the 21
  // probes, but no probe is made.
  EXPECT_TRUE(journal_with(disks, "probe").empty());
}

// remapped is the format index the sequence must hold after it has looked at the volume. NTFS
// gives 3, the same as EXFAT, although 4 is the index for formatting as NTFS.
struct AppendCase {
  const char* fs_name;
  int remapped;
};

class Append : public SequenceTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(Append, KeepsTheVolumeAndFollowsItsFileSystem) {
  write_file("new/b.txt", 20);
  // The file is there before the run and must still be there afterwards, next to the copied one.
  make(volume + "/old.txt", 5);
  plug_volume_at(2, 4000, GetParam().fs_name, 1000);
  go_and_run(choice(FORMAT_APPEND));
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_EQ(seq.format_index, GetParam().remapped);
  // 50 MB of the free space are held back: 1000 - 50 = 950.
  EXPECT_EQ(seq.partition_mb, 950u);
  EXPECT_TRUE(journal_with(disks, "wipe").empty());
  EXPECT_TRUE(journal_with(disks, "format").empty());
  std::vector<std::string> logs = sink.of("log");
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[1], "Calculating the number of files ...");  // nothing between search and copy
  EXPECT_TRUE(std::filesystem::exists(volume + "/old.txt"));
  EXPECT_TRUE(std::filesystem::exists(volume + "/new/b.txt"));
  EXPECT_EQ(job_requests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Append,
                         ::testing::Values(AppendCase{"FAT32", 2}, AppendCase{"fat", 1}, AppendCase{"EXFAT", 3},
                                           AppendCase{"NTFS", 3}),
                         [](const ::testing::TestParamInfo<AppendCase>& i) { return std::string(i.param.fs_name); });

TEST_F(SequenceTest, AppendWithLittleFreeSpaceCountsNoneNotAWrappedNumber) {
  write_file("b.txt", 20);
  // With 30 MB free, taking off the 50 MB held back would go below zero, and an unsigned number
  // would wrap to a huge size. The result must be 0, so that even a file of 20 bytes is refused.
  plug_volume_at(2, 4000, "FAT32", 30);
  go_and_run(choice(FORMAT_APPEND));
  EXPECT_EQ(seq.partition_mb, 0u);
  EXPECT_EQ(seq.prepare_error, PREPARE_TOO_SMALL);
  EXPECT_EQ(sink.of("log").back(), "Finish !");
  EXPECT_TRUE(sink.has("log USB SIZE TOO SMALL"));
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_EQ(job_requests(), 0u);
}

TEST_F(SequenceTest, AppendWithoutReadableFreeSpaceFailsInsteadOfGuessing) {
  write_file("b.txt", 20);
  plug_volume_at(2, 4000, "NTFS", 0);
  // Ten scripted failures outlast the three attempts counted below. The unknown size is treated as
  // too small, and the volume is unmounted before the end.
  disks.fail(DiskStep::free_space, DiskStatus::io_error, "statvfs failed", 10);
  go_and_run(choice(FORMAT_APPEND));
  EXPECT_EQ(seq.prepare_error, PREPARE_TOO_SMALL);
  EXPECT_EQ(sink.of("log").back(), "USB SIZE TOO SMALL");
  EXPECT_EQ(journal_with(disks, "free_space").size(), 3u);
  EXPECT_TRUE(sink.has("box Notice|Prepare to switch Master USB back to controller."));
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_FALSE(disks.drive("sdc")->mounted);
}

}  // namespace
