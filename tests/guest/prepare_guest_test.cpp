// One whole master-drive preparation of the guest's USB stick: the simulated
// machine holds the stick (usb-storage unbound) and hands it over on X 0x19 by
// binding the driver again; portwatch-master finds it through the program's
// own disk layer and USB filter, prepares it and the machine takes it back.
// The stick then holds exactly the source tree, fsck-clean, and the machine
// was asked for exactly one job.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "master_drive/disk/disk_layer.h"
#include "master_drive/disk/linux_disks.h"
#include "tests/guest/guest_support.h"
#include "tests/master_drive_ui/loop_e2e_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct StickCase {
  const char* name;
  int format_index;
  FileSystemKind kind;
  const char* kernel_type;
  uint8_t mbr_type;
};

const std::vector<std::pair<std::string, uint64_t>> kTree = {
    {"a.txt", 1000}, {"docs/readme.md", 5000}, {"docs/deep/x/y/z.bin", 3 << 20}, {"media/big.bin", 12 << 20},
    {"media/zero", 0},
};

void PrintTo(const StickCase& c, std::ostream* os) { *os << c.name; }

size_t lines_starting(const std::string& file, const std::string& start) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
  return n;
}

std::string fsck_tool(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::FAT:
    case FileSystemKind::FAT32: return "fsck.vfat";
    case FileSystemKind::EXFAT: return "fsck.exfat";
    case FileSystemKind::NTFS: return "ntfsfix";
  }
  return "";
}

class GuestPrepare : public ::testing::TestWithParam<StickCase> {
 protected:
  void SetUp() override {
    REQUIRE_GUEST_DISKS();
    char folder[] = "/tmp/pw-stick-prep-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root = folder;
    source = root + "/source";
    make_source_tree(source, kTree);
    fs::create_directories(source + "/empty/folder");
    usb = usb_device_with_serial(std::getenv("PORTWATCH_GUEST_STICK"));
    ASSERT_FALSE(usb.empty()) << "no USB device with the runner's serial";
  }
  void TearDown() override {
    if (!look.empty()) ::umount2(look.c_str(), 0);
    stop_machine();
    if (!root.empty()) fs::remove_all(root);
    // Ejected, as the disk tests leave it: the tests after these find no
    // disk on USB, as on a machine without a stick.
    const std::string disk = running_in_guest() && !usb.empty() ? disk_on("/usb") : "";
    if (!disk.empty()) {
      std::ofstream("/sys/block/" + disk + "/device/delete") << "1";
      EXPECT_TRUE(wait_until([] { return disk_on("/usb").empty(); }, 10s));
    }
  }
  void stop_machine() {
    if (sim.pid > 0 && !sim.exited) {
      sim.signal(SIGTERM);
      if (!sim.wait_for_exit(60s)) sim.signal(SIGKILL);
    }
  }

  std::string root, source, usb, look;
  ChildProcess sim;
};

TEST_P(GuestPrepare, TheStickHandedOverIsPreparedWithTheSourceTreeAndOneJob) {
  const StickCase& c = GetParam();
  fs::create_directories(root + "/bus");
  const std::string frames = root + "/frames.txt";
  ASSERT_TRUE(sim.start(PORTWATCH_SIM_EXE,
                        {"--bus", root + "/bus", "--name", "stick", "--profile", "pcjob", "--machine-id", "SIMSTICK01",
                         "--jobs", "no", "--master-usb-device", usb, "--master-delay", "0.2", "--frame-log", frames},
                        root, {}));
  // The machine holds its drive: no disk on USB until the hand-over.
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(root + "/bus") || sim.exited; }, 30s));
  ASSERT_FALSE(sim.exited);
  ASSERT_TRUE(wait_until([] { return disk_on("/usb").empty(); }, 10s));

  std::string out;
  int rc = run_program({PORTWATCH_MASTER_EXE, "--bus", root + "/bus", "--machine-id", "SIMSTICK01", "--source", source,
                        "--format", std::to_string(c.format_index), "--label", "MASTER", "--job", "1",
                        "--clock-speed", "5", "--debug"},
                       out, 300);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(" Finish !"), std::string::npos) << out;
  // The program's own layer: our mount folder, the kernel's driver, a SCSI eject.
  const std::string mounted = std::string(" at ") + production_mount_base + "/master-";
  const size_t at = out.find(mounted);
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) {
    EXPECT_EQ(out.substr(out.find(' ', at + mounted.size()), std::strlen(c.kernel_type) + 3),
              std::string(" (") + c.kernel_type + ")")
        << out;
  }
  EXPECT_NE(out.find("debug: ejected sd"), std::string::npos) << out;
  EXPECT_TRUE(disk_on("/usb").empty()) << "the machine did not take its stick back";
  stop_machine();
  EXPECT_TRUE(sim.exited_with(0));
  EXPECT_EQ(lines_starting(frames, "40 00 03 57 2A"), 1u);  // Copy, once
  EXPECT_EQ(lines_starting(frames, "40 00 03 57 51"), 0u);  // no end of the PC operation
  EXPECT_EQ(lines_starting(frames, "40 00 03 58 1C"), 1u);  // taken back

  // The machine gave the guest its stick back as it found it: look at it.
  std::string disk;
  ASSERT_TRUE(wait_until([&] {
    disk = disk_on("/usb");
    struct stat st {};
    return !disk.empty() && ::stat(("/dev/" + disk + "1").c_str(), &st) == 0;
  }, 30s));
  ImagePartition p;
  ASSERT_TRUE(read_image_partition("/dev/" + disk, p));
  EXPECT_EQ(p.type, c.mbr_type);
  EXPECT_EQ(p.start_bytes, uint64_t(1) << 20);
  EXPECT_TRUE(p.other_entries_zero);
  EXPECT_TRUE(p.signature);
  const std::string partition = "/dev/" + disk + "1";
  std::string report;
  EXPECT_EQ(run_program({fsck_tool(c.kind), "-n", partition}, report), 0) << report;
  look = root + "/look";
  fs::create_directories(look);
  ASSERT_EQ(::mount(partition.c_str(), look.c_str(), c.kernel_type, MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
      << std::strerror(errno);
  EXPECT_EQ(read_tree(look), read_tree(source));
  EXPECT_EQ(::umount2(look.c_str(), 0), 0);
  look.clear();
}

INSTANTIATE_TEST_SUITE_P(Table, GuestPrepare,
                         ::testing::Values(StickCase{"fat32", 2, FileSystemKind::FAT32, "vfat", 0x0C},
                                           StickCase{"exfat", 3, FileSystemKind::EXFAT, "exfat", 0x07},
                                           StickCase{"ntfs", 4, FileSystemKind::NTFS, "ntfs3", 0x07}),
                         [](const ::testing::TestParamInfo<StickCase>& i) { return std::string(i.param.name); });

TEST(GuestPrepareRefusal, TheSimulatedMachineRefusesAUsbDeviceThatIsNotTheRunnersStick) {
  // Runs everywhere: outside the guest nothing may be touched at all, inside
  // it only the runner's stick. The hub of the bus is never the stick.
  const char* serial = std::getenv("PORTWATCH_GUEST_STICK");
  const std::string stick = running_in_guest() && serial ? usb_device_with_serial(serial) : "";
  const std::string bus = ::testing::TempDir() + "pw-refusal-bus";
  fs::create_directories(bus);
  for (const char* name : {"1-1", "2-1", "usb1", "../1-1", "1-1/../1-1"}) {
    if (name == stick) continue;
    SCOPED_TRACE(name);
    std::string out;
    int rc = run_program({PORTWATCH_SIM_EXE, "--bus", bus, "--name", "refused", "--master-usb-device", name}, out, 30);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("--master-usb-device refused"), std::string::npos) << out;
  }
  fs::remove_all(bus);
}

}  // namespace
