// End to end on loop devices, as root: the simulated machine presents its
// master image, portwatch-master (and the window) prepare it with each file
// system and with APPEND FILES, and the image then holds exactly the source
// tree, fsck-clean, with the machine asked for exactly one job.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/files.h"
#include "loop_e2e_support.h"
#include "master_drive/disk/linux_disks.h"
#include "master_drive/ui/form_download_source.h"
#include "master_drive/ui/master_drive_worker.h"
#include "rig.h"
#include "sim/sim_master.h"
#include "tests/master_drive_disk/loop_fixture.h"
#include "tests/master_drive_disk/loop_policy.h"

// Runs whole preparations against an image that a simulated machine presents as a loop device,
// then opens the image separately and compares its tree with the source. The fixture makes image
// and source in a scratch folder; start_sim launches the machine as a child process, prepare runs
// the command-line tool on the same bus folder, and check_master reads the result. The tool cases
// stop the machine before they read its frame log or the image. The window case instead keeps the
// machine in this process and moves it from a timer while Qt events are processed.
extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t IMAGE_BYTES = uint64_t(600) << 20;

// The list mixes a file four folders deep, a zero-byte and a one-byte file, and one of 24 << 20 =
// 25165824 bytes, so that empty, tiny and long copies are compared in one run.
const std::vector<std::pair<std::string, uint64_t>> kTree = {
    {"a.txt", 1000},
    {"docs/readme.md", 5000},
    {"docs/deep/x/y/z.bin", 3 << 20},
    {"media/big.bin", 24 << 20},
    {"media/small", 1},
    {"media/zero", 0},
};

uint8_t mbr_type(FileSystemKind k) { return partition_type_of(k); }

// The tree the master shows, less the entry a FUSE FAT mount makes of its label.
TreeMap master_tree(const std::string& mount, const std::string& label) {
  TreeMap t = read_tree(mount);
  auto it = t.find(label);
  // The entry goes only if it is an empty file. A folder or a file with bytes under the label's
  // name stays in the map and shows up as a difference.
  if (it != t.end() && !it->second.folder && it->second.size == 0) t.erase(it);
  return t;
}

class LoopPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = disk_tests_missing();
    if (missing.empty() && !fs::exists("/usr/bin/fusefat")) missing = "no fusefat";
    // The skip returns from SetUp before root is set; TearDown takes an empty root to mean that
    // there is nothing to detach.
    if (!missing.empty()) GTEST_SKIP() << missing;
    root = scratch.path();
    image = root + "/master.img";
    source = root + "/source";
    ASSERT_TRUE(make_image(image, IMAGE_BYTES));
    make_source_tree(source, kTree);
    // make_source_tree takes files, so folders that hold none are made here; the comparison then
    // covers them too.
    fs::create_directories(source + "/empty/folder");
  }
  // The machine is stopped first, so that it cannot attach the image again after the loop devices
  // have been detached.
  void TearDown() override {
    stop_sim();
    if (!root.empty()) detach_loops_under(root);
  }
  void start_sim() {
#ifdef PORTWATCH_SIM_PROGRAM
    fs::create_directories(root + "/bus");
    std::vector<std::string> a = {PORTWATCH_SIM_PROGRAM, "--bus", root + "/bus", "--name", "prep",
                                  "--profile", "pcjob", "--machine-id", "SIMPREP001", "--jobs", "no",
                                  "--master-image", image, "--master-delay", "0.2", "--frame-log", root + "/frames.txt"};
    // The pointers lead into the strings of a, which must stay unchanged until the spawn. The
    // closing null marks the end of the arguments.
    std::vector<char*> argv;
    argv.reserve(a.size() + 1);
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&sim_pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Up to 200 looks 20 ms apart, about 4 seconds, for the machine's .hid entry. With the error
    // code, a folder that cannot be read gives an empty round instead of an exception.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(root + "/bus", ec))
        if (e.path().extension() == ".hid") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the simulated machine did not come up";
#endif
  }
  void stop_sim() {
    // The tests call this and TearDown calls it again, so a second call must do nothing. The guard
    // also keeps -1 from reaching kill, where it would signal every process that this one may
    // signal.
    if (sim_pid <= 0) return;
    ::kill(sim_pid, SIGTERM);
    ::waitpid(sim_pid, nullptr, 0);
    sim_pid = -1;
  }
  // Returns the tool's exit status, 0 for success. An empty from means the standard source tree;
  // the label must stay the one that check_master removes from the mounted tree.
  int prepare(int format_index, std::string& output, const std::string& from = "") {
#ifdef PORTWATCH_MASTER_TOOL
    return run_program({PORTWATCH_MASTER_TOOL, "--bus", root + "/bus", "--machine-id", "SIMPREP001", "--source",
                        from.empty() ? source : from, "--format", std::to_string(format_index), "--label", "MASTER",
                        "--job", "1", "--loop-images-under", root, "--clock-speed", "20"},
                       output, 120);
#else
    (void)format_index, (void)output, (void)from;
    return -1;
#endif
  }
  // Lines of the frame log that start with these bytes.
  size_t frames_starting(const std::string& hex) {
    std::ifstream in(root + "/frames.txt");
    size_t n = 0;
    // rfind with position 0 matches at the start of the line alone, and the comparison adds 1 or
    // 0. A log that cannot be opened gives a count of 0.
    for (std::string line; std::getline(in, line);) n += line.rfind(hex, 0) == 0;
    return n;
  }
  // The partition table is read first because its start and size define the loop device. The file
  // system is checked before it is mounted, and unmounted before part goes out of scope and
  // detaches the device.
  void check_master(FileSystemKind kind, const TreeMap& expected) {
    ImagePartition p;
    ASSERT_TRUE(read_image_partition(image, p));
    EXPECT_EQ(p.type, mbr_type(kind));
    EXPECT_EQ(p.start_bytes, uint64_t(1) << 20);
    EXPECT_TRUE(p.other_entries_zero);
    EXPECT_TRUE(p.signature);
    PartitionLoop part(image, p);
    ASSERT_FALSE(part.device().empty());
    std::string report;
    EXPECT_TRUE(part.fsck_clean(kind, report)) << report;
    std::string why;
    ASSERT_TRUE(part.mount(kind, root + "/look", why)) << why;
    EXPECT_EQ(master_tree(root + "/look", "MASTER"), expected);
    part.unmount();
  }

  ScratchFolder scratch;
  std::string root, image, source;
  pid_t sim_pid = -1;
};

// format_index is what the tool is given; kind is what the image must then contain, both as
// partition type and as file system.
struct ToolCase {
  const char* name;
  int format_index;
  FileSystemKind kind;
};

class LoopTool : public LoopPrepare, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(LoopTool, PreparesTheMasterWithTheSourceTreeAndOneJob) {
#if !defined(PORTWATCH_MASTER_TOOL) || !defined(PORTWATCH_SIM_PROGRAM)
  GTEST_SKIP() << "portwatch-master or portwatch-sim not built";
#else
  start_sim();
  std::string out;
  ASSERT_EQ(prepare(GetParam().format_index, out), 0) << out;
  EXPECT_NE(out.find(" Finish !"), std::string::npos) << out;
  // stop_sim waits for the process to end, so the frame log and the image no longer change while
  // they are read.
  stop_sim();
  EXPECT_EQ(frames_starting("40 00 03 57 2A"), 1u);  // Copy, once
  EXPECT_EQ(frames_starting("40 00 03 57 51"), 0u);  // no end of the PC operation
  EXPECT_EQ(frames_starting("40 00 03 58 1C"), 1u);  // taken back
  // The return value counts devices still attached, so 0 shows that none was left behind.
  EXPECT_EQ(detach_loops_under(root), 0);           // the machine took its drive back
  check_master(GetParam().kind, read_tree(source));
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, LoopTool,
                         ::testing::Values(ToolCase{"fat32", 2, FileSystemKind::FAT32},
                                           ToolCase{"fat", 1, FileSystemKind::FAT},
                                           ToolCase{"exfat", 3, FileSystemKind::EXFAT},
                                           ToolCase{"ntfs", 4, FileSystemKind::NTFS}),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

TEST_F(LoopPrepare, AppendFilesAddsToTheVolumeThatIsThere) {
#if !defined(PORTWATCH_MASTER_TOOL) || !defined(PORTWATCH_SIM_PROGRAM)
  GTEST_SKIP() << "portwatch-master or portwatch-sim not built";
#else
  start_sim();
  std::string out;
  ASSERT_EQ(prepare(3, out), 0) << out;
  const std::string more = root + "/more";
  make_source_tree(more, {{"added/one.bin", 70000}, {"two.txt", 12}});
  // The first run did format. Its text must not reach the search for "Start FORMAT", which is
  // about the second run.
  out.clear();
  ASSERT_EQ(prepare(5, out, more), 0) << out;
  EXPECT_EQ(out.find("Start FORMAT"), std::string::npos) << out;
  stop_sim();
  EXPECT_EQ(frames_starting("40 00 03 57 2A"), 2u);  // one job per preparation
  TreeMap expected = read_tree(source);
  // Entries of the second tree are added or replace those of the same path, as an append leaves
  // them on the volume: both trees together, including the folder "added".
  for (const auto& [path, entry] : read_tree(more)) expected[path] = entry;
  check_master(FileSystemKind::EXFAT, expected);
#endif
}

TEST_F(LoopPrepare, ThroughTheWindow) {
  // The window offscreen, driven from its controls, with the simulated
  // machine in this process presenting the image as a loop device.
  create_master_drive_worker();
  Rig rig{"pcjob"};
  SimMasterOptions mo;
  mo.image = image;
  mo.delay_ms = 300;
  SimMaster master(rig.sim, mo);
  LoopCandidatePolicy policy(root);
  LinuxDisks disks(policy, LinuxDiskOptions{});
  TForm_DownloadSource w;
  w.FormCreate();
  w.start_directory = root;
  w.set_disk_layer(&disks);
  rig.start();
  rig.run_cycles(1);
  // The frames of the start-up cycle are dropped, so the counts at the end cover the preparation
  // alone.
  rig.clear_records();
  w.serve(&rig.engine);
  // With interval 0 the timer fires on turns of the event loop, so machine and engine advance only
  // while processEvents is being called.
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    master.poll();
    if (rig.engine.connected) rig.run(10);
  });
  w.take_source_directory(source);
  w.ComboBox_sourceFormat->setCurrentIndex(3);
  w.ComboBox_job->setCurrentIndex(2);
  w.Edit_volumeLabel->setText("MASTER");
  w.show();
  poll.start();
  w.Button_Run_downloadSource->click();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (w.preparing() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
  // Further turns, with the timer still running, let events queued at the end of the preparation
  // take effect before the window is checked.
  for (int i = 0; i < 500; ++i) QApplication::processEvents();
  poll.stop();
  ASSERT_NE(w.preparation(), nullptr);
  EXPECT_TRUE(w.preparation()->succeeded()) << w.Memo_DownloadSource->toPlainText().toStdString();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(count_of(rig.request_frames(), W({0x2C})), 1u);
  EXPECT_EQ(count_of(rig.request_frames(), W({0x51})), 0u);
  // The machine must have given up its own loop device before check_master attaches another one to
  // the same image.
  EXPECT_TRUE(master.loop_device().empty());
  rig.engine.disconnect();
  check_master(FileSystemKind::EXFAT, read_tree(source));
}

}  // namespace
