// The privileged helper run directly: what it refuses (touching nothing) and
// a whole preparation through its line protocol.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include "common/files.h"
#include "master_drive/disk/helper_disks.h"
#include "master_drive/disk/helper_protocol.h"
#include "tests/master_drive_disk/loop_fixture.h"

namespace {

// Drives the privileged helper in two ways: as a bare process fed with request lines, and through
// the HelperDisks client. run_helper starts one process, writes the whole input, collects the
// output until it ends and returns it with the exit code. The refusal tests then look at the last
// line and compare image digests to show that nothing was written. The client test walks one loop
// disk from scan to unmount, where each step needs the token that the mark check handed out.
struct HelperRun {
  std::string output;
  // Stays -1 when the pipes or the start fail, or when a signal ends the helper, so none of these
  // can pass for a normal exit.
  int exit_code = -1;
};

// Runs a helper with the lines as its standard input, to its end.
HelperRun run_helper(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                     const std::string& loop_folder = "") {
  HelperRun run;
  signal(SIGPIPE, SIG_IGN);  // a helper may end before it read all its input
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Must come after the two dup2 actions. It closes the child's copies of the pipe ends; if the
  // child kept the write end of its own input, it would never see that input end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  // These pointers reach into the strings of all, which must not change until the process has been
  // started.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_folder = "PORTWATCH_TEST_LOOP_FOLDER=" + loop_folder;
  // The helper gets this one variable and nothing else from the test's environment.
  char* env[] = {env_folder.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // While the parent held this write end open, the read loop below would never reach the end of
  // the output.
  close(out_pipe[1]);
  if (rc == 0) {
    // All input is written before any output is read, so it has to stay small enough for the pipe
    // buffers.
    if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      // The helper may end before it read everything (after a refusal).
    }
  }
  // Tells the helper that no more requests follow. It has to precede the read loop, since a helper
  // waiting for another line would keep its output open.
  close(in_pipe[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// Earlier requests of the same run may have answered ok, so the refusal is looked for in the last
// nonempty line.
std::string last_line(const std::string& output) {
  std::vector<std::string> lines = split_text_lines(output);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? "" : lines.back();
}

// Gives the major and minor number as sysfs writes them, for example 7:3, which is also the form
// the requests use.
std::string device_words(const LoopImage& image) {
  std::ifstream in("/sys/block/" + image.device_name() + "/dev");
  std::string dev;
  in >> dev;
  return dev;
}

uint64_t diskseq_of(const LoopImage& image) {
  std::ifstream in("/sys/block/" + image.device_name() + "/diskseq");
  // Remains 0 when the file is missing or holds no number.
  uint64_t seq = 0;
  in >> seq;
  return seq;
}

const MasterMark helper_mark = master_mark_from_id(0xC0FFEE01);

}  // namespace

TEST(ShippedHelper, RefusesWhatItDoesNotKnowAndFindsNoCandidateHere) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: the helper runs as root";
  HelperRun scan = run_helper(PORTWATCH_HELPER_PATH, {}, "scan\nend\n");
  EXPECT_EQ(scan.exit_code, 0);
  // One ok answers scan, with no drive line before it, and the other answers end.
  EXPECT_EQ(scan.output, "ok\nok\n") << "no candidate on this machine";
  // Each case gets a fresh helper, so a refusal cannot depend on an earlier request. The inputs go
  // from malformed words, such as a mark of four digits instead of eight, to well-formed requests
  // for a disk that is no candidate.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* says;
  } cases[] = {
      {{"--all-disks"}, "scan\n", "Unknown argument"},
      {{}, "format-everything\n", "Unknown request"},
      {{}, "check 7:0\n", "takes other arguments"},
      {{}, "check 7:x 1 00000000\n", "no device number"},
      {{}, "check 7:0 1 0000\n", "no mark"},
      {{}, "check 7:0 1 00000000\n", "not a candidate"},
      {{}, "wipe 254:0 1 00000000 FAT32 100\n", "not a candidate"},
  };
  for (const Case& c : cases) {
    HelperRun run = run_helper(PORTWATCH_HELPER_PATH, c.args, c.input);
    EXPECT_EQ(run.exit_code, helper_refusal_exit) << c.input;
    std::string line = last_line(run.output);
    // Compares the first eight characters, so the line must start with the word refused and a
    // blank.
    EXPECT_EQ(line.compare(0, 8, "refused "), 0) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
  }
}

class LoopHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = disk_tests_missing();
    // Skipping in SetUp also keeps the test body from running, so image may be null only when no
    // test uses it.
    if (!missing.empty()) GTEST_SKIP() << "skipped: " << missing;
    images = scratch.path() + "/images";
    ASSERT_EQ(mkdir(images.c_str(), 0700), 0);
    image = std::make_unique<LoopImage>(images, 32ull << 20);
    // Puts the four mark bytes at offset 4224, before the image is attached.
    image->write_at(4096 + 128, helper_mark.data(), 4);
    std::string why;
    ASSERT_TRUE(image->attach(why)) << why;
    // Can be read only after attaching, when the device has its number and diskseq.
    id = device_words(*image) + " " + std::to_string(diskseq_of(*image));
  }

  // Passes the images folder, which decides the candidates: a loop device backed by a file
  // elsewhere is refused.
  HelperRun run(const std::string& input) { return run_helper(PORTWATCH_TEST_HELPER_PATH, {}, input, images); }

  // Declared first, so it is destroyed last, after the image that lives inside it.
  ScratchFolder scratch;
  std::string images;
  std::unique_ptr<LoopImage> image;
  std::string id;  // "7:3 42"
};

TEST_F(LoopHelper, RefusesAnythingButTheCheckedDiskAndTouchesNothing) {
  std::string other_folder = scratch.path() + "/elsewhere";
  ASSERT_EQ(mkdir(other_folder.c_str(), 0700), 0);
  LoopImage outside(other_folder, 8ull << 20);
  // Carries the right mark as well, so only its folder sets this image apart.
  outside.write_at(4096 + 128, helper_mark.data(), 4);
  std::string why;
  ASSERT_TRUE(outside.attach(why)) << why;
  // The bytes of helper_mark in disk order, lowest first: 0xC0FFEE01 becomes 01 EE FF C0.
  const std::string mark = "01EEFFC0";
  std::string before = image->digest(), before_outside = outside.digest();
  // A wipe without a check is refused even for the right disk, because a check counts only within
  // the same helper process. That is why the later cases send check and the refused request
  // together.
  struct Case {
    std::string input;
    const char* says;
  } cases[] = {
      {"check " + device_words(outside) + " " + std::to_string(diskseq_of(outside)) + " " + mark + "\n",
       "not a candidate"},
      {"check " + device_words(*image) + " " + std::to_string(diskseq_of(*image) + 1000) + " " + mark + "\n",
       "stale"},
      {"check " + id + " 01020304\n", "mark"},
      {"wipe " + id + " " + mark + " FAT32 20\n", "not checked by this helper"},
      {"check " + id + " " + mark + "\nwipe " + id + " 01020304 FAT32 20\n", "not the mark that was checked"},
      {"check " + id + " " + mark + "\nwipe " + id + " " + mark + " EXT4 20\n", "no file system"},
      {"check " + id + " " + mark + "\nformat " + id + " " + mark + " FAT32 " + hex_text("A.B") + "\n",
       "cannot hold"},
  };
  for (const Case& c : cases) {
    HelperRun r = run(c.input);
    EXPECT_EQ(r.exit_code, helper_refusal_exit) << c.input << r.output;
    std::string line = last_line(r.output);
    EXPECT_EQ(line.compare(0, 8, "refused "), 0) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
  }
  // Compared once after all the cases, so a write by one of them would show here.
  EXPECT_EQ(image->digest(), before);
  EXPECT_EQ(outside.digest(), before_outside);
}

TEST_F(LoopHelper, APreparationThroughTheLineProtocol) {
  HelperDisks disks({PORTWATCH_TEST_HELPER_PATH});
  // The client passes its environment on (pkexec needs the desktop's): the
  // test helper reads its folder from there.
  setenv("PORTWATCH_TEST_LOOP_FOLDER", images.c_str(), 1);
  std::string debug;
  disks.set_debug_sink([&](const std::string& line) { debug += line + "\n"; });
  // The folder variable must be set by now, since this call starts the helper.
  ASSERT_TRUE(disks.begin_preparation().ok());
  std::vector<DriveEntry> table = disks.scan_usb_drives();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].kernel_name, image->device_name());
  EXPECT_EQ(table[0].size_bytes, 32ull << 20);
  std::unique_ptr<VerifiedDisk> token;
  // The token stands for the checked disk, and the calls that follow take it instead of the table
  // entry.
  DiskResult r = disks.check_mark(table[0], helper_mark, token);
  ASSERT_TRUE(r.ok()) << r.message;
  uint64_t made = 0;
  r = disks.wipe_and_partition(*token, FileSystemKind::EXFAT, 22, made);
  ASSERT_TRUE(r.ok()) << r.message;
  // The size goes in as megabytes and comes back as bytes: 22 of the 32 MB.
  EXPECT_EQ(made, 22ull << 20);
  bool present = false;
  ASSERT_TRUE(disks.has_partition(*token, present).ok());
  EXPECT_TRUE(present);
  r = disks.format_partition(*token, FileSystemKind::EXFAT, "Helper 1");
  ASSERT_TRUE(r.ok()) << r.message << debug;
  VolumeInfo info;
  ASSERT_TRUE(disks.probe_volume(*token, info).ok());
  EXPECT_EQ(info.fs_name, "EXFAT");
  EXPECT_EQ(info.label, "Helper 1");
  r = disks.mount_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message << debug;
  // Keeps a copy, because the token's folder is empty after the unmount.
  std::string folder = token->mount_folder();
  EXPECT_EQ(disks.shown_label_entry(*token), "");
  uint64_t free_bytes = 0;
  ASSERT_TRUE(disks.free_space(*token, free_bytes).ok());
  EXPECT_GT(free_bytes, 10ull << 20);
  // Copying the volume onto itself must be refused, while a folder outside the mount is accepted.
  EXPECT_FALSE(disks.check_copy_source(*token, folder).ok());
  EXPECT_TRUE(disks.check_copy_source(*token, images).ok());
  ASSERT_TRUE(write_file_atomically(folder + "/copied.bin", "abc", 3));
  ASSERT_TRUE(disks.flush_volume(*token).ok());
  r = disks.unmount_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(token->mount_folder().empty());
  EXPECT_FALSE(disks.eject_disk(*token).ok());  // a loop device has no SCSI device
  disks.end_preparation();
  EXPECT_NE(debug.find("mkfs: "), std::string::npos) << "the tools' output reaches the debug lines";
}

TEST(HelperClient, AHelperThatRefusesOrEndsIsAFailureAndTheProgramLivesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: the helper runs as root";
  // Run on its own (as ctest does), SIGPIPE has its default action here: a
  // write to the ended helper must not end the program.
  for (int round = 0; round < 3; ++round) {
    // SIGPIPE stays ignored once run_helper has run in the same process, so this test shows the
    // client's own handling only when it runs alone.
    HelperDisks disks({PORTWATCH_TEST_HELPER_PATH, "--unknown"});
    DiskResult r = disks.begin_preparation();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, DiskStatus::refused) << r.message;
    // After a failed start a scan must return an empty table rather than block or crash.
    EXPECT_TRUE(disks.scan_usb_drives().empty());
    disks.end_preparation();
  }
  // A program that cannot be started reports the same status as a helper that refuses; the message
  // tells them apart.
  HelperDisks missing({"/nonexistent/pkexec", "/nonexistent/helper"});
  DiskResult r = missing.begin_preparation();
  EXPECT_EQ(r.status, DiskStatus::refused);
  EXPECT_NE(r.message.find("cannot start"), std::string::npos) << r.message;
}
