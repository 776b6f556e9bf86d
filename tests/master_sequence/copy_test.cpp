// Count, checks, copy, flush, eject and hand back: the clean end, the size and
// 4 GB rules, STOP, a failed copy and count, and a refusal before the machine
// is asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "sequence_rig.h"
#include "tests/master_drive/tree_fixture.h"

namespace {

// Runs whole sequences on the shared rig and compares what they leave behind: the error code, the
// sink's texts and events, the disks' journal and the frames sent to the machine. Tests fill the
// source folder, arrange a drive, and call go_and_run with a format and a job. Sources of several
// gigabytes are made by setting a file's length without writing data, and such runs are stopped as
// soon as the progress display appears. The tables hold the values on both sides of a limit, the
// moments of a stop and the choices refused at the start.
void sparse(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

// The read's result is dropped. Callers compare with text that is not empty, so an empty string
// from a missing file cannot pass.
std::string read_text(const std::string& path) {
  std::string s;
  read_whole_file(path, s);
  return s;
}

TEST_F(SequenceTest, CleanEndLogsInOrderEjectsHandsBackAndAsksTheJobOnce) {
  // The three files give the totals expected in the log: 1000 + 300000 + 7 = 301007 bytes, which
  // is 0.287 of 1048576 and is shown as 0.3 MByte.
  write_file("a.txt", 1000);
  write_file("deep/er/b.bin", 300000, 'b');
  write_file("deep/c.txt", 7, 'c');
  plug_master_at(2, 4000);
  go_and_run(choice(2, 2));
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_TRUE(seq.succeeded());
  EXPECT_EQ(sink.of("log"), (std::vector<std::string>{"Checking Master USB ...", "Start FORMAT FAT32",
                                                      "Format Complete !", "Calculating the number of files ...",
                                                      "Total File Count = 3",
                                                      "Total File Size = 0.3 MByte (301007 Bytes)", "Start COPY FILE",
                                                      "COPY Complete !", "Synchronize device ...", "Finish !"}));
  EXPECT_TRUE(sink.of("box").empty());
  EXPECT_EQ(read_text(volume + "/deep/er/b.bin"), std::string(300000, 'b'));
  EXPECT_EQ(read_text(volume + "/deep/c.txt"), "ccccccc");
  // flush, unmount and eject on the held disk, in this order, then the hand-back
  std::vector<std::string> tail(disks.journal().end() - 4, disks.journal().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"flush sdc", "unmount sdc", "eject sdc", "end_preparation"}));
  EXPECT_EQ(take_backs(), 1u);
  EXPECT_EQ(count_of(rig.request_frames(), W({0x2C})), 1u);
  EXPECT_EQ(job_requests(), 1u);
  // A clean run that starts a job does not also ask for the end of the PC operation; the stopped
  // and failed runs below expect that request instead of a job.
  EXPECT_EQ(end_of_pc_requests(), 0u);
  EXPECT_EQ(sink.events.back(), "close");
  // the take-back comes before the job
  std::vector<Bytes> f = rig.request_frames();
  auto back = std::find(f.begin(), f.end(), X({0x1c}));
  auto job = std::find(f.begin(), f.end(), W({0x2C}));
  // A missing take-back would leave back at the end of the list and fail here. A missing job would
  // leave job there and pass, which is why its count is checked above.
  EXPECT_LT(back, job);
}

// Zero files is no error: the copy stage completes and job 1 is still asked for, as request 0x2A.
TEST_F(SequenceTest, EmptySourceCopiesNothingAndStartsTheJob) {
  plug_master_at(2, 4000);
  go_and_run(choice(3, 1));
  EXPECT_TRUE(sink.has("log Total File Count = 0"));
  EXPECT_TRUE(sink.has("log COPY Complete !"));
  EXPECT_EQ(count_of(rig.request_frames(), W({0x2A})), 1u);
}

// Job -1 stands for no job. The drive is taken back, and neither a job nor the end of the PC
// operation follows.
TEST_F(SequenceTest, NoJobItemAsksNothingAfterTheHandBack) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  go_and_run(choice(2, -1));
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_EQ(end_of_pc_requests(), 0u);
  EXPECT_EQ(take_backs(), 1u);
}

// partition_mb is the size the sequence is to arrive at, not the size of the drive.
struct SizeCase {
  const char* name;
  uint64_t partition_mb;
  bool fits;
};

class Size : public SequenceTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Size, SourceOf1000MBAnd10BytesNeeds1050) {
  // The source is 10 bytes over 1000 MB. The two cases enclose the limit: a partition of 1049 MB
  // is refused and one of 1050 MB accepted.
  sparse(source + "/big.bin", (uint64_t(1000) << 20) + 10);
  // The sequence leaves 10 MB of the drive unpartitioned, so the drive is made that much larger:
  // 1060 MB for a partition of 1050.
  plug_master_at(2, GetParam().partition_mb + 10);
  // Stops the run once copying begins, so that a gigabyte need not be copied. An accepted size
  // therefore ends with the user abort code, not with 0.
  sink.on_show_progress = [this] { progress.abort_request = 1; };
  go_and_run(choice(3));
  EXPECT_EQ(seq.partition_mb, GetParam().partition_mb);
  EXPECT_EQ(sink.has("log USB SIZE TOO SMALL"), !GetParam().fits);
  EXPECT_EQ(sink.has("log Start COPY FILE"), GetParam().fits);
  EXPECT_EQ(seq.prepare_error, GetParam().fits ? PREPARE_USER_ABORT : PREPARE_TOO_SMALL);
}

INSTANTIATE_TEST_SUITE_P(Table, Size, ::testing::Values(SizeCase{"mb1049", 1049, false}, SizeCase{"mb1050", 1050, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

struct BigFileCase {
  const char* name;
  uint64_t size;
  int format_index;
  bool refused;
};

class BigFile : public SequenceTest, public ::testing::WithParamInterface<BigFileCase> {};

// A file of 1 << 32 = 4294967296 bytes is refused for FAT, FAT32 and AUTO, which formats as FAT32.
// One byte less passes, as a FAT file size has 32 bits. EXFAT and NTFS take the full size.
TEST_P(BigFile, FourGigabyteRuleBeforeTheMachineIsAsked) {
  const BigFileCase& c = GetParam();
  sparse(source + "/dvd.iso", c.size);
  plug_master_at(2, 16000);
  sink.on_show_progress = [this] { progress.abort_request = 1; };
  go_and_run(choice(c.format_index));
  EXPECT_EQ(sink.has("log FILE 4GB SIZE"), c.refused);
  if (c.refused) {
    // refused before anything was asked of the machine
    EXPECT_EQ(seq.prepare_error, PREPARE_FILE_4GB);
    EXPECT_TRUE(rig.request_frames().empty());
    // A refusal at this point gives the controls back and leaves the window open. Runs that
    // reached the machine end with "close" instead.
    EXPECT_EQ(sink.events.back(), "enable 1");
  } else {
    EXPECT_TRUE(sink.has("log Start COPY FILE"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BigFile,
    ::testing::Values(BigFileCase{"fat32_4g", uint64_t(1) << 32, 2, true},
                      BigFileCase{"auto_4g", uint64_t(1) << 32, 0, true},
                      BigFileCase{"fat_4g", uint64_t(1) << 32, 1, true},
                      BigFileCase{"fat32_4g_less_1", (uint64_t(1) << 32) - 1, 2, false},
                      BigFileCase{"exfat_4g", uint64_t(1) << 32, 3, false},
                      BigFileCase{"ntfs_4g", uint64_t(1) << 32, 4, false}),
    [](const ::testing::TestParamInfo<BigFileCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, AppendedFat32VolumeRefusesA4GBFileAtTheCopyStage) {
  sparse(source + "/dvd.iso", uint64_t(1) << 32);
  // With APPEND FILES the file system is known only once the volume is found, so this refusal
  // comes after the machine was asked and has to end the PC operation. The 15000 MB free leave
  // room for the 4096 MB file, so size is not the reason.
  plug_volume_at(2, 16000, "FAT32", 15000);
  go_and_run(choice(FORMAT_APPEND));
  EXPECT_EQ(seq.prepare_error, PREPARE_FILE_4GB);
  EXPECT_EQ(end_of_pc_requests(), 1u);
}

// inside_file tells when the stop is set: as soon as the progress display appears, or after one
// file has been counted as copied.
struct StopCase {
  const char* name;
  bool inside_file;
};

class Stop : public SequenceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, UserCopyAbortEndsWithoutEjectAndWithoutTheJob) {
  write_file("a.bin", 200000, 'a');
  // With two files, one is still to be copied when the count reaches 1, so the stop between files
  // has something to prevent.
  write_file("b.bin", 8 << 20, 'b');
  plug_master_at(2, 4000);
  if (GetParam().inside_file) {
    sink.on_show_progress = [this] { progress.abort_request = 1; };
  } else {
    on_pass = [this](uint32_t) {
      // The test is for 1 or more because the count may move on by more than one between two
      // passes.
      if (worker.files_copied.load() >= 1) progress.abort_request = 1;
    };
  }
  go_and_run(choice(2, 1));
  EXPECT_EQ(seq.prepare_error, PREPARE_USER_ABORT);
  EXPECT_TRUE(sink.has("log USER COPY ABORT"));
  // A stopped copy leaves the drive unmounted but not ejected; the eject belongs to the clean end.
  for (const std::string& l : disks.journal()) EXPECT_NE(l, "eject sdc");
  EXPECT_FALSE(disks.drive("sdc")->mounted);
  EXPECT_EQ(take_backs(), 1u);
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_EQ(sink.events.back(), "close");
}

INSTANTIATE_TEST_SUITE_P(Table, Stop, ::testing::Values(StopCase{"between_files", false}, StopCase{"inside_file", true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, FailedCopyWritesCopyErrWithTheMountFolder) {
  write_file("ok/a.txt", 10);
  write_file("ok/bad.txt", 10);
  plug_master_at(2, 4000);
  // Opening fails for bad.txt alone, while other paths go to the real open. The error thus arises
  // in the middle of a folder.
  worker.open_for_reading = [](const char* path, int flags) {
    return std::string(path).ends_with("/bad.txt") ? -1 : ::open(path, flags);
  };
  go_and_run(choice(2, 1));
  EXPECT_EQ(seq.prepare_error, PREPARE_COPY_FAILED);
  EXPECT_TRUE(sink.has("log Fail at Copy File !"));
  EXPECT_TRUE(sink.has("box ERROR|Fail at Copy File !"));
  // The record holds the source folder of the failed file, here ok, then the mount folder and an
  // empty line.
  EXPECT_EQ(read_text(start_dir + "/COPY_ERR.TXT"), source + "/ok\r\n" + volume + "\r\n\r\n");
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_FALSE(disks.drive("sdc")->mounted);
  for (const std::string& l : disks.journal()) EXPECT_NE(l, "eject sdc");
}

TEST_F(SequenceTest, SourceThatCannotBeListedFailsTheCountBeforeTheMachineIsAsked) {
  write_file("a.txt", 10);
  make_too_deep_folder(source);
  plug_master_at(2, 4000);
  go_and_run(choice(2, 1));
  EXPECT_EQ(seq.prepare_error, PREPARE_COPY_FAILED);
  EXPECT_TRUE(sink.has("log Fail at Copy File !"));
  EXPECT_TRUE(sink.has("box ERROR|Fail at Copy File !"));
  EXPECT_FALSE(sink.has("log COPY Complete !"));
  // Counting fails before a volume is mounted, so the second line, which would hold the mount
  // folder, is empty.
  EXPECT_EQ(read_text(start_dir + "/COPY_ERR.TXT"), source + "\r\n\r\n\r\n");
  EXPECT_TRUE(rig.request_frames().empty());
}

// setup changes the valid default choice, or the source files behind it, in one respect.
// first_event is the beginning of the expected event, so a box can be matched without its full
// text.
struct ChoiceCase {
  const char* name;
  std::function<void(SequenceTest&, PrepareChoice&)> setup;
  const char* first_event;  // after "enable 0" and "clear"
};

class Choice : public SequenceTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, WrongChoiceIsRefusedBeforeTheMachineIsAsked) {
  plug_master_at(2, 4000);
  PrepareChoice c = choice(2);
  GetParam().setup(*this, c);
  go_and_run(c);
  // Events 0 and 1 are "enable 0" and "clear", so the refusal has to be event 2. The assertion
  // keeps that index in range.
  ASSERT_GE(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[2].substr(0, std::string(GetParam().first_event).size()), GetParam().first_event);
  EXPECT_EQ(sink.events.back(), "enable 1");
  EXPECT_TRUE(rig.request_frames().empty());
  EXPECT_TRUE(disks.journal().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    ::testing::Values(
        ChoiceCase{"missing_folder", [](SequenceTest&, PrepareChoice& c) { c.source_directory += "/nothing"; },
                   "plain DIRECTORY NOT FOUND"},
        ChoiceCase{"not_a_folder",
                   [](SequenceTest& t, PrepareChoice& c) {
                     t.write_file("f", 1);
                     c.source_directory += "/f";
                   },
                   "plain PARAMETER ERROR"},
        ChoiceCase{"path_too_long_for_the_worker",
                   [](SequenceTest& t, PrepareChoice& c) {
                     // Three names of 200 characters add 603 bytes to the path. Each name stays
                     // below the usual limit of 255, so the folders can be created although the
                     // path is too long for the worker.
                     for (char k : {'d', 'e', 'f'}) c.source_directory += "/" + std::string(200, k);
                     std::filesystem::create_directories(c.source_directory);
                     (void)t;
                   },
                   "plain PARAMETER ERROR"},
        ChoiceCase{"fat_label", [](SequenceTest&, PrepareChoice& c) { c.volume_label = "BAD*LABEL"; }, "box Error|"},
        ChoiceCase{"fat_case_twins",
                   [](SequenceTest& t, PrepareChoice&) {
                     // The two names are different files on a case-sensitive source but the same
                     // name on FAT, which ignores case, so one would replace the other.
                     t.write_file("Readme", 1);
                     t.write_file("README", 1);
                   },
                   "box Error|"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

}  // namespace
