// The disk layer on a real USB stick (qemu's usb-storage, a blank image of the
// runner) beside a virtio disk: the production filter takes the stick and
// refuses the virtio disk, and each file system is made, probed and mounted
// through the kernel's own driver with the operator's uid and gid.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "master_drive/disk/disk_layer.h"
#include "master_drive/disk/linux_disks.h"
#include "tests/guest/guest_support.h"

namespace {

using namespace std::chrono_literals;

// The two ids differ, so a uid and gid that were swapped would fail the ownership checks.
constexpr uid_t OPERATOR_UID = 1000;
constexpr gid_t OPERATOR_GID = 1001;
constexpr uint32_t MASTER_ID = 0x12345678;

struct MountSeen {
  bool found = false;
  std::string fstype, source, options;
};

// Our mount as the kernel's table shows it.
MountSeen mount_at(const std::string& folder) {
  // Each line holds six fixed fields, then a varying number of optional ones, a lone "-", and
  // after it the type, the source and the superblock options.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  MountSeen seen;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devnum, root, point, options, word;
    fields >> id >> parent >> devnum >> root >> point >> options;
    // The kernel escapes spaces in this table, so a folder with a space in its name would not be
    // found here.
    if (point != folder) continue;
    // Skips the optional fields up to the separator, since their number differs from mount to
    // mount.
    while (fields >> word && word != "-") {
    }
    fields >> seen.fstype >> seen.source >> seen.options;
    seen.found = true;
  }
  // The loop does not stop at the first match, so of several mounts on one folder the one listed
  // last is returned.
  return seen;
}

bool write_mark(const std::string& node, const MasterMark& mark) {
  int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The mark goes 128 bytes into the 512-byte sector 8, at byte 4224. A short write counts as a
  // failure, and fsync pushes the mark out to the disk before the scan.
  bool ok = ::pwrite(fd, mark.data(), mark.size(), 4096 + 128) == ssize_t(mark.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes the file and makes the folder in a child process running as the
// operator; true when both worked.
bool write_as_operator(const std::string& file, const std::string& text, const std::string& folder) {
  // The ids are changed in a child, so the test itself keeps the root rights it needs for
  // mounting.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The order matters: once the uid is given up, the process may no longer change its groups or
    // gid. Clearing the supplementary groups keeps root's groups from granting the access under
    // test.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(OPERATOR_GID, OPERATOR_GID, OPERATOR_GID) != 0 ||
        ::setresuid(OPERATOR_UID, OPERATOR_UID, OPERATOR_UID) != 0)
      ::_exit(2);
    // O_EXCL makes the call fail if the file is already there, so success means that the operator
    // created it. The child leaves through _exit, which does not run the parent's exit handlers or
    // flush its buffers a second time.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(3);
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The result of close counts too, because a file system may report a write error only then.
    if (::close(fd) != 0 || !ok) ::_exit(4);
    ::_exit(::mkdir(folder.c_str(), 0755) == 0 ? 0 : 5);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<DriveEntry> scan(LinuxDisks& disks) { return disks.scan_usb_drives(); }

TEST(GuestDisk, TheProductionFilterTakesTheUsbStickAndRefusesTheVirtioDisk) {
  REQUIRE_GUEST_DISKS();
  const std::string stick = disk_on("/usb");
  const std::string virtio = disk_on("/virtio");
  ASSERT_FALSE(stick.empty()) << "no disk on USB in the guest";
  ASSERT_FALSE(virtio.empty()) << "no virtio disk in the guest";

  UsbCandidatePolicy policy;
  std::vector<std::string> rejected;
  std::vector<SysDisk> candidates = candidate_disks(policy, production_mount_base, &rejected);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].name, stick);
  EXPECT_TRUE(candidates[0].usb);
  EXPECT_TRUE(candidates[0].removable);
  bool virtio_refused = false;
  // Compares the full reason, so a refusal on other grounds would not pass.
  for (const std::string& r : rejected) virtio_refused = virtio_refused || r == virtio + ": neither on USB nor removable";
  EXPECT_TRUE(virtio_refused) << "refused: " << ::testing::PrintToString(rejected);

  LinuxDisks disks(policy, LinuxDiskOptions{});
  std::vector<DriveEntry> table = scan(disks);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].kernel_name, stick);
  EXPECT_EQ(table[0].size_bytes, 256ull << 20);
  EXPECT_EQ(table[0].drive_bytes_per_sector, 512u);
  // 256 MiB in sectors of 512 bytes are 524288 sectors.
  EXPECT_EQ(table[0].drive_sector_count, (256ull << 20) / 512);
  EXPECT_TRUE(table[0].drive_valid);
  EXPECT_FALSE(table[0].drive_over_2048mb);
  EXPECT_TRUE(table[0].usb);
  EXPECT_TRUE(table[0].removable);
}

// Pairs a file system with the type name the kernel lists for its own driver. A FUSE driver would
// appear under a different name, so the comparison tells them apart.
struct KindCase {
  FileSystemKind kind;
  const char* kernel_type;
};

TEST(GuestDisk, EachFileSystemIsMadeAndMountedThroughTheKernelDriverWithTheOperatorsIds) {
  REQUIRE_GUEST_DISKS();
  const std::string stick = disk_on("/usb");
  ASSERT_FALSE(stick.empty());
  const MasterMark mark = master_mark_from_id(MASTER_ID);

  UsbCandidatePolicy policy;
  LinuxDiskOptions options;
  options.owner_uid = OPERATOR_UID;
  options.owner_gid = OPERATOR_GID;
  LinuxDisks disks(policy, options);
  std::vector<std::string> debug;
  disks.set_debug_sink([&](const std::string& line) { debug.push_back(line); });

  // NTFS must stay last: its pass ejects the stick, and a pass after it would find no disk.
  const KindCase cases[] = {
      {FileSystemKind::FAT32, "vfat"}, {FileSystemKind::EXFAT, "exfat"}, {FileSystemKind::NTFS, "ntfs3"}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(file_system_name(c.kind));
    // The machine marks its master at each hand-over; the wipe clears the mark.
    ASSERT_TRUE(write_mark("/dev/" + stick, mark));
    // Scans anew in each pass, because the previous one repartitioned the stick and changed what
    // the table describes.
    std::vector<DriveEntry> table = scan(disks);
    ASSERT_EQ(table.size(), 1u);

    // Only the mark that is there makes a token.
    std::unique_ptr<VerifiedDisk> token;
    // An id that is off by one must give a mismatch and leave the token empty. The wipe takes a
    // token, so without a matching mark there is nothing to call it with.
    EXPECT_EQ(disks.check_mark(table[0], master_mark_from_id(MASTER_ID + 1), token).status, DiskStatus::mark_mismatch);
    EXPECT_EQ(token, nullptr);
    DiskResult checked = disks.check_mark(table[0], mark, token);
    ASSERT_TRUE(checked.ok()) << checked.message;
    ASSERT_NE(token, nullptr);

    uint64_t partition_bytes = 0;
    DiskResult r = disks.wipe_and_partition(*token, c.kind, 200, partition_bytes);
    ASSERT_TRUE(r.ok()) << r.message;
    // The 200 MB asked for may lose a little to alignment, but never exceed the request: between
    // 190 and 200 MiB is accepted.
    EXPECT_GT(partition_bytes, 190ull << 20);
    EXPECT_LE(partition_bytes, 200ull << 20);
    bool present = false;
    // The call's own success and its answer are separate: ok() says that the disk could be read,
    // present whether a partition was found.
    ASSERT_TRUE(disks.has_partition(*token, present).ok());
    EXPECT_TRUE(present);
    r = disks.format_partition(*token, c.kind, "PWGUEST");
    ASSERT_TRUE(r.ok()) << r.message << "\n" << ::testing::PrintToString(debug);
    VolumeInfo volume;
    r = disks.probe_volume(*token, volume);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(volume.fs_name, file_system_name(c.kind));
    EXPECT_EQ(volume.label, "PWGUEST");

    // The kernel's driver, not a FUSE one, with the operator as owner.
    r = disks.mount_volume(*token);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_TRUE(token->mounted());
    // The path is copied, because it is needed once more after the unmount, to show that the
    // kernel no longer lists it.
    const std::string folder = token->mount_folder();
    MountSeen seen = mount_at(folder);
    ASSERT_TRUE(seen.found) << folder;
    EXPECT_EQ(seen.fstype, c.kernel_type);
    EXPECT_EQ(seen.source, "/dev/" + stick + "1");
    EXPECT_NE(seen.options.find("uid=1000"), std::string::npos) << seen.options;
    EXPECT_NE(seen.options.find("gid=1001"), std::string::npos) << seen.options;
    EXPECT_EQ(disks.shown_label_entry(*token), "");

    // The operator's own process writes there, as the copy does.
    const std::string file = folder + "/Copied file.txt";
    const std::string text = std::string("written through ") + c.kernel_type + "\r\n";
    ASSERT_TRUE(write_as_operator(file, text, folder + "/Folder"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The owner of the volume's root folder comes from the mount options, so this shows that the
    // ids reached the driver and do more than appear in the table.
    EXPECT_EQ(st.st_uid, OPERATOR_UID);
    EXPECT_EQ(st.st_gid, OPERATOR_GID);
    ASSERT_EQ(::stat((folder + "/Folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    uint64_t free_bytes = 0;
    ASSERT_TRUE(disks.free_space(*token, free_bytes).ok());
    EXPECT_GT(free_bytes, 100ull << 20);
    EXPECT_LT(free_bytes, partition_bytes);
    // A source folder on the master drive itself is refused, while one outside it is accepted.
    EXPECT_EQ(disks.check_copy_source(*token, folder + "/Folder").status, DiskStatus::refused);
    EXPECT_TRUE(disks.check_copy_source(*token, "/usr/share").ok());

    ASSERT_TRUE(disks.flush_volume(*token).ok());
    r = disks.unmount_volume(*token);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(token->mounted());
    // Looks in the kernel's table as well, so the unmount is not judged by the token's own state
    // alone.
    EXPECT_FALSE(mount_at(folder).found);

    // What was written is on the disk: mounted again, it reads back.
    ASSERT_TRUE(disks.mount_volume(*token).ok());
    std::ifstream back(token->mount_folder() + "/Copied file.txt", std::ios::binary);
    std::string read_back((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read_back, text);
    // An open file keeps the volume busy, so the stream must be closed before the unmount below.
    back.close();
    for (const char* entry : {"/Copied file.txt", "/Folder"}) {
      ASSERT_EQ(::stat((token->mount_folder() + entry).c_str(), &st), 0) << entry;
      EXPECT_EQ(st.st_uid, OPERATOR_UID) << entry;
      EXPECT_EQ(st.st_gid, OPERATOR_GID) << entry;
    }
    ASSERT_TRUE(disks.unmount_volume(*token).ok());

    if (c.kind == FileSystemKind::NTFS) {
      // The last one: the kernel drops the stick.
      r = disks.eject_disk(*token);
      EXPECT_TRUE(r.ok()) << r.message;
      // The stick's entry in /sys may disappear a little after the eject returns, so the test
      // waits for up to 20 seconds.
      EXPECT_TRUE(wait_until([&] { return ::access(("/sys/block/" + stick).c_str(), F_OK) != 0; }, 20s));
    }
  }
}

}  // namespace
