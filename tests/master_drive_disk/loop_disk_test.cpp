// The Linux disk layer on loop devices backed by sparse images in the test's
// own folder: every file system end to end, the MBR bytes, the size edge
// cases, and the disks that must be left byte for byte as they were.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include "common/files.h"
#include "master_drive/disk/disk_rules.h"
#include "master_drive/disk/linux_disks.h"
#include "master_drive/disk/tool_runner.h"
#include "tests/master_drive_disk/loop_fixture.h"
#include "tests/master_drive_disk/loop_policy.h"

namespace {

// Runs the disk layer against loop devices, from scan and mark check through wipe, format and
// mount to unmount. LoopDisks attaches marked images and limits the candidates to its own folder.
// A test scans for its drive entry, turns it into a token with check_mark and passes that token to
// the later steps. The parameterized test takes each file system through the whole path and checks
// the raw bytes and the result of outside tools. The remaining tests change the mark, the device
// or the mounts between two steps and expect a refusal, with digests taken before and after where
// the image must stay unchanged.
const MasterMark test_mark = master_mark_from_id(0x5EED1234);

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast before its shift, because 0x80 or more shifted by 24 would not fit a
  // signed int. The bytes 00 08 00 00 give 2048. The caller must make sure that four bytes exist
  // at this position.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool mounted_at(const std::string& folder) {
  std::vector<std::string> points = mount_points();
  // Compares the text exactly, so the folder must be spelled as in the mount table, without a
  // trailing slash.
  return std::find(points.begin(), points.end(), folder) != points.end();
}

std::string content_of(int seed, size_t size) {
  std::string s(size, '\0');
  // This generator would stay at zero forever from a zero state; the small seeds used here keep it
  // nonzero. The same seed gives the same bytes, which lets expect_tree rebuild the contents
  // instead of storing them.
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The tree written through the mount and read back: path -> bytes. The
// FUSE FAT driver writes ASCII names only (the name check refuses others).
std::vector<std::pair<std::string, std::string>> test_tree(bool ascii_only) {
  // The sizes cover nothing, a single byte, exactly 4096, and 131073, one byte more than 128 KiB.
  return {
      {"empty.bin", ""},
      {"one.txt", "1"},
      {"Docs/Report 2026.txt", content_of(1, 4096)},
      {ascii_only ? "Docs/cafe.dat" : "Docs/caf\xc3\xa9.dat", content_of(2, 300000)},
      {"Docs/Deep/Deeper/last.bin", content_of(3, 131073)},
  };
}

void write_tree(const std::string& root, bool ascii_only) {
  for (const auto& [path, bytes] : test_tree(ascii_only)) {
    std::string full = join_path(root, path);
    // Creates the parents one by one, starting after the root: for Docs/Deep/Deeper/last.bin it
    // makes Docs, Docs/Deep and Docs/Deep/Deeper. A folder that exists already makes mkdir fail,
    // which is ignored here; a real failure shows when the file cannot be written.
    for (size_t at = full.find('/', root.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
      mkdir(full.substr(0, at).c_str(), 0755);
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << full;
  }
}

void expect_tree(const std::string& root, bool ascii_only) {
  for (const auto& [path, bytes] : test_tree(ascii_only)) {
    std::string got;
    ASSERT_TRUE(read_whole_file(join_path(root, path), got)) << path;
    // Compares inside EXPECT_TRUE so that a mismatch prints the two sizes and not hundreds of
    // thousands of binary bytes.
    EXPECT_TRUE(got == bytes) << path << ": " << got.size() << " bytes, not " << bytes.size();
  }
}

std::vector<std::string> root_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened looks the same as an empty one to the caller.
  if (!dir) return names;
  while (dirent* d = readdir(dir))
    if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") names.push_back(d->d_name);
  closedir(dir);
  return names;
}

// One line of a tool's output, or its exit code when it fails.
std::string tool_line(const std::vector<std::string>& argv, int* code = nullptr) {
  std::string first;
  ToolOutcome o = run_tool(argv, 60000, [&](const std::string& line) {
    // Keeps the first nonempty line and lets the others pass.
    if (first.empty()) first = line;
  });
  if (code) *code = o.exit_code;
  return first;
}

}  // namespace

// Owns everything a loop disk test needs. The order of the members matters: they are destroyed in
// reverse, so disks goes before the policy it was given by reference, and the loop images go
// before the scratch folder that holds their files.
class LoopDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = disk_tests_missing();
    if (!missing.empty()) GTEST_SKIP() << "skipped: " << missing;
    ASSERT_FALSE(scratch.path().empty());
    images = scratch.path() + "/images";
    ASSERT_EQ(mkdir(images.c_str(), 0700), 0);
    policy = std::make_unique<LoopCandidatePolicy>(images);
    LinuxDiskOptions options;
    // Puts the mount folders next to the images folder and not inside it, so that images can serve
    // as an allowed copy source.
    options.mount_base = scratch.path() + "/mnt";
    disks = std::make_unique<LinuxDisks>(*policy, options);
    disks->set_debug_sink([this](const std::string& line) { debug_lines += line + "\n"; });
  }

  // A sparse image with the mark, attached; null (and the test fails) when
  // the device cannot be had.
  LoopImage* attach_image(uint64_t bytes, const MasterMark& mark, const std::string& name = "disk.img") {
    // The vector holds pointers, so the returned image stays where it is when more are attached.
    loops.push_back(std::make_unique<LoopImage>(images, bytes, name));
    LoopImage* image = loops.back().get();
    std::vector<uint8_t> old(8192, 0xA5);  // what an old file system left
    image->write_at(0, old.data(), old.size());
    // Must follow the fill, which covers the first 8192 bytes and would overwrite the mark at
    // 4224.
    image->write_at(4096 + 128, mark.data(), mark.size());
    std::string why;
    if (!image->attach(why)) {
      ADD_FAILURE() << "cannot attach: " << why;
      return nullptr;
    }
    return image;
  }

  // Returns false when the scan does not offer the image as a candidate, which one test expects.
  bool scanned(const LoopImage& image, DriveEntry& entry) { return scanned_drive(*disks, image, entry); }

  // Loop names end in a digit, so the kernel puts a p before the partition number, as in loop3p1.
  std::string partition_node(const LoopImage& image) { return "/dev/" + image.device_name() + "p1"; }

  ScratchFolder scratch;
  std::string images;
  std::vector<std::unique_ptr<LoopImage>> loops;
  std::unique_ptr<LoopCandidatePolicy> policy;
  std::unique_ptr<LinuxDisks> disks;
  std::string debug_lines;
};

// One row of the parameterized test.
struct FsCase {
  FileSystemKind kind;
  const char* label;
  std::vector<std::string> fsck;  // the checker, run on the partition node
};

class LoopFileSystems : public LoopDisks, public ::testing::WithParamInterface<FsCase> {};

TEST_P(LoopFileSystems, PartitionFormatMountWriteFlushUnmount) {
  const FsCase& c = GetParam();
  LoopImage* image = attach_image(64ull << 20, test_mark);
  ASSERT_TRUE(image);
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry)) << "our loop device is no candidate";
  EXPECT_EQ(entry.size_bytes, 64ull << 20);
  EXPECT_EQ(entry.drive_bytes_per_sector, 512u);
  EXPECT_NE(entry.diskseq, 0u);
  std::unique_ptr<VerifiedDisk> token;
  DiskResult r = disks->check_mark(entry, test_mark, token);
  ASSERT_TRUE(r.ok()) << r.message;

  // For 64 MB this gives 64 with FAT and 54 with the others, which keep 10 MB free.
  uint32_t mb = partition_mb_for(c.kind, drive_mb(entry.size_bytes), entry.drive_over_2048mb);
  uint64_t made = 0;
  r = disks->wipe_and_partition(*token, c.kind, mb, made);
  ASSERT_TRUE(r.ok()) << r.message;
  // FAT asks for all 64 MiB: what fits after the 1 MiB start.
  uint64_t expected = c.kind == FileSystemKind::FAT ? 63ull << 20 : 54ull << 20;
  EXPECT_EQ(made, expected);
  std::vector<uint8_t> mbr = image->read_at(0, 512);
  ASSERT_EQ(mbr.size(), 512u);
  // The first partition entry starts at byte 446: status at +0, type at +4, first sector at +8 and
  // sector count at +12. For the 54 MiB partition the count is 110592, for the 63 MiB one 129024.
  EXPECT_EQ(mbr[446], 0x00);
  EXPECT_EQ(mbr[446 + 4], partition_type_of(c.kind));
  EXPECT_EQ(le32(mbr, 446 + 8), 2048u);
  EXPECT_EQ(le32(mbr, 446 + 12), expected / 512);
  // The three unused entries fill bytes 462 to 509 and must be zero, up to the signature 55 AA.
  for (size_t i = 462; i < 510; ++i) EXPECT_EQ(mbr[i], 0) << "byte " << i;
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  // These bytes held the mark and their surroundings 0xA5, so zeros here can only come from the
  // wipe.
  EXPECT_EQ(image->read_at(4096 + 128, 4), std::vector<uint8_t>(4, 0)) << "the mark is gone";
  bool present = false;
  ASSERT_TRUE(disks->has_partition(*token, present).ok());
  EXPECT_TRUE(present);

  r = disks->format_partition(*token, c.kind, c.label);
  ASSERT_TRUE(r.ok()) << r.message << "\n" << debug_lines;
  VolumeInfo info;
  r = disks->probe_volume(*token, info);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(info.fs_name, file_system_name(c.kind));
  EXPECT_EQ(info.label, c.label);
  // Asks blkid as a second opinion on the label; -p makes it probe the device itself instead of
  // using its cache.
  EXPECT_EQ(tool_line({find_system_tool("blkid"), "-p", "-o", "value", "-s", "LABEL", partition_node(*image)}),
            c.label);

  r = disks->mount_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message << "\n" << debug_lines;
  std::string folder = token->mount_folder();
  ASSERT_TRUE(mounted_at(folder));
  // The mount folder must lie below the configured base.
  EXPECT_EQ(folder.compare(0, disks->settings().mount_base.size(), disks->settings().mount_base), 0);
  // A fresh volume is empty once the label entry a FUSE FAT mount shows is
  // taken out.
  std::string label_entry = disks->shown_label_entry(*token);
  std::vector<std::string> entries = root_entries(folder);
  if (!label_entry.empty()) {
    // The label entry drops the blanks, so PW FAT16 appears as PWFAT16.
    std::string packed;
    for (const char* p = c.label; *p; ++p)
      if (*p != ' ') packed.push_back(*p);
    EXPECT_EQ(label_entry, packed);
    entries.erase(std::remove(entries.begin(), entries.end(), label_entry), entries.end());
  }
  // The message is built only on failure, when at least one entry exists, so entries[0] is not
  // read from an empty vector.
  EXPECT_TRUE(entries.empty()) << entries.size() << " entries, first " << entries[0];
  if (c.kind == FileSystemKind::FAT || c.kind == FileSystemKind::FAT32) {
    // The entry must be there exactly when FAT is mounted through FUSE.
    EXPECT_EQ(label_entry.empty(), !fat_through_fuse());
  }
  uint64_t free_bytes = 0;
  ASSERT_TRUE(disks->free_space(*token, free_bytes).ok());
  // File system structures take some space, so the free space lies below the partition size, but
  // more than half must remain.
  EXPECT_GT(free_bytes, expected / 2);
  EXPECT_LE(free_bytes, expected);
  // Refused as a source: a path inside the mounted volume, even one not created yet, and a folder
  // that contains the mount, which would copy the target into itself.
  EXPECT_FALSE(disks->check_copy_source(*token, folder + "/Docs").ok());
  EXPECT_FALSE(disks->check_copy_source(*token, scratch.path()).ok());
  EXPECT_TRUE(disks->check_copy_source(*token, images).ok());

  const bool ascii_only = c.kind != FileSystemKind::EXFAT && c.kind != FileSystemKind::NTFS && fat_through_fuse();
  if (ascii_only) {
    EXPECT_FALSE(target_name_problem(c.kind, "caf\xc3\xa9.dat").empty()) << "the check must refuse what fails";
  }
  write_tree(folder, ascii_only);
  // This read may be served from the page cache; the one after the second mount shows what is on
  // the disk.
  expect_tree(folder, ascii_only);
  r = disks->flush_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message;
  r = disks->unmount_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message << "\n" << debug_lines;
  EXPECT_FALSE(mounted_at(folder));
  EXPECT_TRUE(token->mount_folder().empty());
  struct stat st;
  EXPECT_NE(stat(folder.c_str(), &st), 0) << "the private folder is removed";

  int code = -1;
  // Works on a copy because the parameter is constant. The name becomes a full path and the
  // partition node goes last, as in fsck.vfat -n /dev/loop3p1.
  std::vector<std::string> fsck = c.fsck;
  fsck[0] = find_system_tool(fsck[0]);
  fsck.push_back(partition_node(*image));
  // Runs while the volume is unmounted, and -n keeps the checkers from changing it.
  tool_line(fsck, &code);
  EXPECT_EQ(code, 0) << "the checker finds faults";

  // Mounted again, the tree is there: it reached the disk.
  r = disks->mount_volume(*token);
  ASSERT_TRUE(r.ok()) << r.message;
  expect_tree(token->mount_folder(), ascii_only);
  ASSERT_TRUE(disks->unmount_volume(*token).ok());
  // A loop device has no SCSI device: the eject fails, for the debug lines.
  r = disks->eject_disk(*token);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.message.find("SCSI"), std::string::npos) << r.message;
}

// The labels differ on purpose in shape: one has a blank for the packed label entry, and the NTFS
// one has 21 characters, more than the 11 the others allow. The last argument names each test
// after its file system.
INSTANTIATE_TEST_SUITE_P(EachFileSystem, LoopFileSystems,
                         ::testing::Values(FsCase{FileSystemKind::FAT32, "PWMASTER", {"fsck.vfat", "-n"}},
                                           FsCase{FileSystemKind::FAT, "PW FAT16", {"fsck.vfat", "-n"}},
                                           FsCase{FileSystemKind::EXFAT, "PwExfat", {"fsck.exfat", "-n"}},
                                           FsCase{FileSystemKind::NTFS, "Portwatch NTFS master", {"ntfsfix", "-n"}}),
                         [](const ::testing::TestParamInfo<FsCase>& info) {
                           return std::string(file_system_name(info.param.kind));
                         });

TEST_F(LoopDisks, SizeEdgeCasesOfThe2048MegabyteMaster) {
  struct Case {
    uint64_t sectors;
    uint32_t mb;
    bool over;
    uint64_t fat_partition_sectors;  // FAT: all of it after the start, or 2000 MiB
  } cases[] = {
      {4194304, 2048, false, 4194304 - 2048},
      {4196352, 2049, true, 2000ull * 2048},
  };
  for (const Case& c : cases) {
    // Each size gets its own mark and file name, because both images stay attached until the test
    // ends.
    MasterMark mark = master_mark_from_id(static_cast<uint32_t>(c.sectors));
    LoopImage* image = attach_image(c.sectors * 512, mark, "edge" + std::to_string(c.sectors) + ".img");
    ASSERT_TRUE(image);
    DriveEntry entry;
    ASSERT_TRUE(scanned(*image, entry));
    EXPECT_EQ(entry.drive_sector_count, c.sectors);
    EXPECT_EQ(drive_mb(entry.size_bytes), c.mb);
    EXPECT_EQ(entry.drive_over_2048mb, c.over);
    std::unique_ptr<VerifiedDisk> token;
    ASSERT_TRUE(disks->check_mark(entry, mark, token).ok());
    uint64_t made = 0;
    DiskResult r = disks->wipe_and_partition(
        *token, FileSystemKind::FAT, partition_mb_for(FileSystemKind::FAT, c.mb, entry.drive_over_2048mb), made);
    ASSERT_TRUE(r.ok()) << r.message;
    // The smaller disk gives all but its first MiB, 4192256 sectors. The one a single megabyte
    // larger gets only 4096000, which is 2000 MiB.
    EXPECT_EQ(made, c.fat_partition_sectors * 512);
    std::vector<uint8_t> mbr = image->read_at(0, 512);
    EXPECT_EQ(mbr[446 + 4], 0x06);
    EXPECT_EQ(le32(mbr, 446 + 8), 2048u);
    EXPECT_EQ(le32(mbr, 446 + 12), c.fat_partition_sectors);
  }
}

TEST_F(LoopDisks, AWrongMarkLeavesTheDiskAsItWas) {
  LoopImage* image = attach_image(16ull << 20, master_mark_from_id(1));
  ASSERT_TRUE(image);
  // Taken before the check, so a write by check_mark itself would show as well.
  std::string before = image->digest();
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry));
  std::unique_ptr<VerifiedDisk> token;
  DiskResult r = disks->check_mark(entry, master_mark_from_id(2), token);
  EXPECT_EQ(r.status, DiskStatus::mark_mismatch);
  EXPECT_NE(r.message.find("mark"), std::string::npos) << r.message;
  // No token means that no later step can be called for this disk.
  EXPECT_FALSE(token);
  EXPECT_EQ(image->digest(), before);
}

TEST_F(LoopDisks, AMarkGoneBeforeTheWipeLeavesTheDiskAsItWas) {
  LoopImage* image = attach_image(16ull << 20, test_mark);
  ASSERT_TRUE(image);
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry));
  std::unique_ptr<VerifiedDisk> token;
  ASSERT_TRUE(disks->check_mark(entry, test_mark, token).ok());
  const uint8_t other[4] = {9, 9, 9, 9};
  // Changes the mark after the check has passed, so the wipe has to read it again before it
  // writes.
  image->write_at(4096 + 128, other, 4);
  // Taken after the change, because the image is expected to keep the foreign mark.
  std::string before = image->digest();
  uint64_t made = 0;
  DiskResult r = disks->wipe_and_partition(*token, FileSystemKind::FAT32, 6, made);
  EXPECT_EQ(r.status, DiskStatus::mark_mismatch);
  EXPECT_EQ(image->digest(), before);
}

TEST_F(LoopDisks, ADiskPluggedAgainAfterTheScanLeavesTheDiskAsItWas) {
  LoopImage* image = attach_image(16ull << 20, test_mark);
  ASSERT_TRUE(image);
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry));
  std::string before = image->digest();
  // Attaching again gives the same file a new diskseq, and perhaps another loop number. The entry
  // from the scan then names either a changed device or one that is gone, which is why two
  // statuses are accepted below.
  image->detach();
  std::string why;
  ASSERT_TRUE(image->attach(why)) << why;
  std::unique_ptr<VerifiedDisk> token;
  DiskResult r = disks->check_mark(entry, test_mark, token);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.status == DiskStatus::identity_changed || r.status == DiskStatus::not_found)
      << disk_status_name(r.status);
  EXPECT_NE(r.message.find("plugged again"), std::string::npos) << r.message;
  EXPECT_FALSE(token);
  EXPECT_EQ(image->digest(), before);
}

TEST_F(LoopDisks, LoopDevicesOutsideTheTestsFolderAreNoCandidates) {
  std::string other = scratch.path() + "/elsewhere";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  LoopImage outside(other, 8ull << 20);
  std::string why;
  ASSERT_TRUE(outside.attach(why)) << why;
  // Looks through the whole scan, since other candidates may be present without harm.
  for (const DriveEntry& e : disks->scan_usb_drives()) EXPECT_NE(e.kernel_name, outside.device_name());
}

TEST_F(LoopDisks, AForeignMountOfTheMasterIsAFailureNeverASuccess) {
  LoopImage* image = attach_image(32ull << 20, test_mark);
  ASSERT_TRUE(image);
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry));
  std::unique_ptr<VerifiedDisk> token;
  ASSERT_TRUE(disks->check_mark(entry, test_mark, token).ok());
  uint64_t made = 0;
  // Goes through the normal steps first, so that the foreign mount is the one thing that stands in
  // the way later.
  ASSERT_TRUE(disks->wipe_and_partition(*token, FileSystemKind::NTFS, 22, made).ok());
  ASSERT_TRUE(disks->format_partition(*token, FileSystemKind::NTFS, "").ok());
  // Someone else mounts the partition (ntfs-3g names the device to the kernel).
  std::string foreign = scratch.path() + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  int code = -1;
  tool_line({find_system_tool("ntfs-3g"), partition_node(*image), foreign}, &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(mounted_at(foreign));
  DiskResult r = disks->mount_volume(*token);
  EXPECT_EQ(r.status, DiskStatus::foreign_mount) << r.message;
  // The message must name the folder, so that the user can find the mount.
  EXPECT_NE(r.message.find(foreign), std::string::npos) << r.message;
  EXPECT_FALSE(token->mounted());
  // The token was valid before the mount appeared, so wipe and format must each look at the mounts
  // again.
  r = disks->wipe_and_partition(*token, FileSystemKind::NTFS, 22, made);
  EXPECT_EQ(r.status, DiskStatus::foreign_mount) << r.message;
  r = disks->format_partition(*token, FileSystemKind::NTFS, "");
  EXPECT_EQ(r.status, DiskStatus::foreign_mount) << r.message;
  // Mounted outside the automount folders, the disk is no candidate at all.
  DriveEntry again;
  EXPECT_FALSE(scanned(*image, again));
  // Has to happen before the fixture is torn down, because a mounted partition keeps the loop
  // device busy and its folder cannot be removed.
  EXPECT_EQ(umount2(foreign.c_str(), 0), 0);
}

TEST_F(LoopDisks, ADiskWhoseDiskseqChangedAfterTheCheckLeavesBothImagesAsTheyWere) {
  loops.push_back(std::make_unique<LoopImage>(images, 16ull << 20, "first.img"));
  LoopImage* image = loops.back().get();
  // Both images get the same size and the same mark, so a check of the mark alone could not tell
  // them apart.
  image->write_at(4096 + 128, test_mark.data(), 4);
  LoopImage second(images, 16ull << 20, "second.img");
  second.write_at(4096 + 128, test_mark.data(), 4);
  // Saved before the swap, because digest() reads the device's current image afterwards.
  std::string first_path = image->image();
  std::string why;
  ASSERT_TRUE(image->attach(why, true)) << why;
  DriveEntry entry;
  ASSERT_TRUE(scanned(*image, entry));
  std::unique_ptr<VerifiedDisk> token;
  ASSERT_TRUE(disks->check_mark(entry, test_mark, token).ok());
  std::string before_first = image->digest(), before_second = second.digest();
  // Swaps the file behind the same device, so its name and number stay while the diskseq changes.
  ASSERT_TRUE(image->change_backing(second.image(), why)) << why;
  uint64_t made = 0;
  DiskResult r = disks->wipe_and_partition(*token, FileSystemKind::FAT32, 6, made);
  EXPECT_EQ(r.status, DiskStatus::identity_changed) << r.message;
  EXPECT_NE(r.message.find("diskseq"), std::string::npos) << r.message;
  bool present = true;
  // The other steps must notice the change on their own, not just the wipe.
  EXPECT_EQ(disks->has_partition(*token, present).status, DiskStatus::identity_changed);
  EXPECT_EQ(disks->format_partition(*token, FileSystemKind::FAT32, "").status, DiskStatus::identity_changed);
  EXPECT_EQ(disks->mount_volume(*token).status, DiskStatus::identity_changed);
  EXPECT_EQ(image->digest(), before_second);  // the device's image now
  std::string after_first = image_digest(first_path);
  // Rules out an empty digest first, so that two failed reads cannot count as a match.
  ASSERT_FALSE(after_first.empty());
  EXPECT_EQ(after_first, before_first);
}
