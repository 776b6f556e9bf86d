// The disk layer over Linux block devices (see linux_disks.h).
#include "master_drive/disk/linux_disks.h"
#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <libfdisk/libfdisk.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include "common/clock.h"
#include "common/files.h"
#include "common/pending_events.h"
#include "master_drive/disk/disk_rules.h"
#include "master_drive/disk/tool_runner.h"

// Finds the disks a policy accepts through sysfs, proves by a mark that one is the expected disk,
// and then partitions, formats, mounts, unmounts and ejects it. check_mark packs the open
// descriptor, device number and diskseq into a Held inside the token, and later steps get it back
// from there. Steps on the raw disk first run verify_identity, so an exchanged disk is noticed.
// Held also carries state between steps: the lock taken by the wipe lasts until a mount succeeds,
// and the folder and driver of the mount are what the unmount needs. Dropping the token cleans up
// a mount left behind.
bool parse_u64(const std::string& word, uint64_t& value) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits; a larger one of the same
  // length is caught by errno below.
  if (word.empty() || word.size() > 20) return false;
  // strtoull alone would also take leading blanks and a sign, and turn "-1" into a huge number.
  for (char c : word)
    if (c < '0' || c > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

bool parse_device_number(const std::string& text, dev_t& device) {
  size_t colon = text.find(':');
  uint64_t ma = 0, mi = 0;
  // The bounds are the kernel's 12 bits for the major and 20 bits for the minor number; "8:16"
  // gives major 8 and minor 16.
  if (colon == std::string::npos || !parse_u64(text.substr(0, colon), ma) || !parse_u64(text.substr(colon + 1), mi) ||
      ma > 0xFFF || mi > 0xFFFFF)
    return false;
  device = makedev(static_cast<unsigned>(ma), static_cast<unsigned>(mi));
  return true;
}

std::string device_number_text(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

namespace {

constexpr int mkfs_timeout_ms = 120000;
constexpr int mount_timeout_ms = 15000;
constexpr int driver_exit_timeout_ms = 30000;

// Must be called before close or any other call that may change errno.
std::string errno_text() {
  return strerror(errno);
}

// Gives the first line only, without blanks at its end; a file that cannot be read gives an empty
// text.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Leaves value untouched on failure, so callers set a default before the call.
bool read_u64(const std::string& path, uint64_t& value) {
  std::string text = read_text(path);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

std::string sys_dev_path(dev_t dev) {
  return "/sys/dev/block/" + device_number_text(dev);
}

bool under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The added slash keeps the match on whole names: "/media" holds "/media/usb" but not "/media2".
  std::string f = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, f.size(), f) == 0;
}

std::string real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  free(r);
  return out;
}

// One line of /proc/self/mountinfo.
struct MountLine {
  dev_t dev = 0;
  std::string point;
  std::string fstype;
  std::string source;
};

std::string unescape_mount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The kernel writes blanks and similar characters in mount paths as three octal digits: "\040"
    // gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<MountLine> read_mountinfo() {
  std::vector<MountLine> lines;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devnum, root, point, options;
    fields >> id >> parent >> devnum >> root >> point >> options;
    std::string word;
    // The number of optional fields before the lone "-" varies, so they are skipped word by word;
    // the type and the source follow it.
    while (fields >> word && word != "-") {
    }
    MountLine m;
    fields >> m.fstype >> m.source;
    if (!parse_device_number(devnum, m.dev)) continue;
    m.point = unescape_mount(point);
    m.source = unescape_mount(m.source);
    lines.push_back(m);
  }
  return lines;
}

// The block device a mount names as its source (FUSE mounts show only this).
dev_t source_device(const std::string& source) {
  struct stat st;
  if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

// Compares the mount's own device number and the block device named as its source. The test for 0
// keeps a source that is no block device from matching.
bool mount_uses(const MountLine& m, const std::vector<dev_t>& devices) {
  dev_t from_source = source_device(m.source);
  for (dev_t d : devices)
    if (m.dev == d || (from_source != 0 && from_source == d)) return true;
  return false;
}

std::vector<dev_t> swap_devices() {
  std::vector<dev_t> out;
  std::ifstream in("/proc/swaps");
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::string path = line.substr(0, line.find_first_of(" \t"));
    // A swap file is no block device, gives 0 and is left out.
    dev_t d = source_device(unescape_mount(path));
    if (d) out.push_back(d);
  }
  return out;
}

struct SysPartition {
  std::string name;
  dev_t dev = 0;
  int number = 0;
};

// The partitions the kernel shows for a whole disk, by its sysfs folder.
std::vector<SysPartition> partitions_in(const std::string& disk_folder) {
  std::vector<SysPartition> out;
  DIR* dir = opendir(disk_folder.c_str());
  if (!dir) return out;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    uint64_t number = 0;
    const std::string folder = join_path(disk_folder, name);
    // Only the folders of partitions hold a file of this name, so "queue", "holders" and the like
    // drop out here.
    if (!read_u64(folder + "/partition", number)) continue;
    SysPartition p;
    p.name = name;
    p.number = static_cast<int>(number);
    if (!parse_device_number(read_text(folder + "/dev"), p.dev)) continue;
    out.push_back(p);
  }
  closedir(dir);
  // readdir gives no particular order, while callers expect partition 1 ahead of 2.
  std::sort(out.begin(), out.end(), [](const SysPartition& a, const SysPartition& b) { return a.number < b.number; });
  return out;
}

// A mount where desktops put removable media, or in our own base, does not rule a disk out; one at
// "/" or "/home" does.
bool mount_point_allowed(const std::string& point, const std::string& mount_base) {
  return under(point, "/media") || under(point, "/run/media") || under(point, mount_base);
}

// Why a whole disk is not a candidate although the policy takes it; empty
// when it is one.
std::string filter_problem(const SysDisk& disk, const std::string& mount_base,
                           const std::vector<MountLine>& mounts, const std::vector<dev_t>& swaps) {
  if (disk.has_holders) return "another device is built on it";
  // The whole disk is in the list too, since a file system may lie on it without a partition
  // table.
  std::vector<dev_t> devices{disk.device};
  for (const SysPartition& p : partitions_in("/sys/block/" + disk.name)) devices.push_back(p.dev);
  for (const MountLine& m : mounts)
    if (mount_uses(m, devices) && !mount_point_allowed(m.point, mount_base)) return "mounted at " + m.point;
  for (dev_t s : swaps)
    if (std::find(devices.begin(), devices.end(), s) != devices.end()) return "used as swap";
  return "";
}

// Where the first partition lies in a disk's table (bytes), read with libblkid.
bool first_partition_of(int fd, uint64_t& start, uint64_t& size) {
  blkid_probe pr = blkid_new_probe();
  if (!pr) return false;
  bool found = false;
  if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
    // Superblock probing is on by default in libblkid; only the partition table is wanted here.
    blkid_probe_enable_superblocks(pr, 0);
    blkid_probe_enable_partitions(pr, 1);
    blkid_partlist list = blkid_probe_get_partitions(pr);
    if (list && blkid_partlist_numof_partitions(list) > 0) {
      blkid_partition part = blkid_partlist_get_partition(list, 0);
      if (part && blkid_partition_get_size(part) > 0) {
        // libblkid counts in units of 512 bytes whatever the disk's sector size, so a start of
        // 2048 is byte 1048576.
        start = static_cast<uint64_t>(blkid_partition_get_start(part)) * 512;
        size = static_cast<uint64_t>(blkid_partition_get_size(part)) * 512;
        found = true;
      }
    }
  }
  blkid_free_probe(pr);
  return found;
}

// The file system found at an offset of an open device, with the names the
// preparation uses.
bool probe_file_system(int fd, uint64_t offset, uint64_t size, VolumeInfo& info) {
  info = VolumeInfo{};
  blkid_probe pr = blkid_new_probe();
  if (!pr) return false;
  bool found = false;
  // A size of 0 means up to the end of the device, which is how probe_partition uses it.
  if (blkid_probe_set_device(pr, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) == 0) {
    blkid_probe_enable_partitions(pr, 0);
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    // The safe probe gives 0 only for one clear result; traces of two different file systems on
    // the same range count as nothing found.
    if (blkid_do_safeprobe(pr) == 0) {
      const char* type = nullptr;
      const char* version = nullptr;
      const char* label = nullptr;
      blkid_probe_lookup_value(pr, "TYPE", &type, nullptr);
      blkid_probe_lookup_value(pr, "VERSION", &version, nullptr);
      blkid_probe_lookup_value(pr, "LABEL", &label, nullptr);
      if (type) {
        std::string t = type;
        std::string v = version ? version : "";
        // libblkid calls FAT12, FAT16 and FAT32 all "vfat" and tells them apart by the version;
        // the first two become "FAT".
        if (t == "vfat") info.fs_name = v == "FAT32" ? "FAT32" : "FAT";
        else if (t == "exfat") info.fs_name = "EXFAT";
        else if (t == "ntfs") info.fs_name = "NTFS";
        else info.fs_name = t;
        // The texts looked up belong to the probe, so they are copied before it is freed.
        info.label = label ? label : "";
        found = true;
      }
    }
  }
  blkid_free_probe(pr);
  return found;
}

// Reads a little-endian number: the bytes 00 02 give 0x0200 = 512.
uint32_t get_le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// Free bytes of a FAT12/16/32 volume, from its boot sector and first FAT.
bool fat_free_bytes(int fd, uint64_t& bytes) {
  std::vector<uint8_t> boot(512);
  if (read_file_at(fd, boot.data(), boot.size(), 0) != boot.size() || boot[510] != 0x55 || boot[511] != 0xAA)
    return false;
  uint32_t sector = get_le(boot, 11, 2), per_cluster = boot[13], reserved = get_le(boot, 14, 2);
  uint32_t fats = boot[16], root_entries = get_le(boot, 17, 2);
  // A 16-bit field that holds 0 sends the reader to its 32-bit counterpart; the FAT size below
  // works the same way.
  uint32_t total = get_le(boot, 19, 2) ? get_le(boot, 19, 2) : get_le(boot, 32, 4);
  uint32_t fat_size = get_le(boot, 22, 2) ? get_le(boot, 22, 2) : get_le(boot, 36, 4);
  // Keeps zeros in a damaged boot sector out of the divisions below.
  if (sector < 512 || per_cluster == 0 || fats == 0 || fat_size == 0) return false;
  // Rounded up to whole sectors: 512 entries of 32 bytes are 16384 bytes, or 32 sectors of 512. A
  // FAT32 volume has 0 entries here, as its root lies in clusters.
  uint64_t root_sectors = (uint64_t{root_entries} * 32 + sector - 1) / sector;
  uint64_t meta = reserved + uint64_t{fats} * fat_size + root_sectors;
  if (total <= meta) return false;
  uint64_t clusters = (total - meta) / per_cluster;
  // The number of clusters alone decides the width of a FAT entry, not a name in the boot sector.
  int width = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  std::vector<uint8_t> fat(static_cast<size_t>(fat_size) * sector);
  if (read_file_at(fd, fat.data(), fat.size(), int64_t{reserved} * sector) != fat.size()) return false;
  uint64_t free_clusters = 0;
  // Clusters are numbered from 2; the first two FAT entries describe no cluster.
  for (uint64_t n = 2; n < clusters + 2; ++n) {
    uint32_t entry;
    if (width == 32) {
      if (n * 4 + 4 > fat.size()) return false;
      // The upper four bits of a FAT32 entry are reserved and must not make a free cluster look
      // used.
      entry = get_le(fat, n * 4, 4) & 0x0FFFFFFF;
    } else if (width == 16) {
      if (n * 2 + 2 > fat.size()) return false;
      entry = get_le(fat, n * 2, 2);
    } else {
      // FAT12 packs two entries into three bytes: entry 2 starts at byte 3 and takes the low 12
      // bits of the pair, entry 3 starts at byte 4 and takes the high 12.
      size_t at = n + n / 2;
      if (at + 2 > fat.size()) return false;
      uint32_t pair = get_le(fat, at, 2);
      entry = n % 2 ? pair >> 4 : pair & 0xFFF;
    }
    if (entry == 0) ++free_clusters;
  }
  bytes = free_clusters * per_cluster * sector;
  return true;
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A process that runs (not a zombie).
bool process_alive(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The process name stands in parentheses and may itself contain some, so the last one counts;
  // the state letter follows after a blank.
  size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] != 'Z';
}

// The FUSE driver that went to the background for our folder.
pid_t find_driver_process(const std::string& tool, const std::string& folder) {
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  pid_t found = -1;
  while (dirent* d = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(d->d_name[0]))) continue;
    std::string cmdline;
    if (!read_whole_file(std::string("/proc/") + d->d_name + "/cmdline", cmdline)) continue;
    std::vector<std::string> args;
    size_t at = 0;
    while (at < cmdline.size()) {
      // The kernel separates the arguments in cmdline with zero bytes.
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    if (args.empty() || args[0] != tool) continue;
    // The mount folder has a name made by mkdtemp, so it tells our driver from others started with
    // the same tool.
    if (std::find(args.begin(), args.end(), folder) == args.end()) continue;
    pid_t pid = static_cast<pid_t>(atoi(d->d_name));
    if (process_alive(pid)) found = pid;
  }
  closedir(dir);
  return found;
}

}  // namespace

// ---------------------------------------------------------------- candidates

bool UsbCandidatePolicy::accepts(const SysDisk& disk, std::string& why) const {
  // Compared as prefixes, so "loop" covers loop0 and loop12. This comes before the removable test,
  // because an optical drive such as sr0 reports itself as removable.
  static const char* const never[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "sr"};
  for (const char* prefix : never) {
    if (disk.name.compare(0, strlen(prefix), prefix) == 0) {
      why = std::string("a ") + prefix + " device is never a master";
      return false;
    }
  }
  if (!disk.usb && !disk.removable) {
    why = "neither on USB nor removable";
    return false;
  }
  return true;
}

bool read_sys_disk(const std::string& name, SysDisk& disk) {
  std::string folder = "/sys/block/" + name;
  disk = SysDisk{};
  disk.name = name;
  if (!parse_device_number(read_text(folder + "/dev"), disk.device)) return false;
  // Stays 0 when the kernel offers no such file.
  read_u64(folder + "/diskseq", disk.diskseq);
  uint64_t removable = 0;
  read_u64(folder + "/removable", removable);
  disk.removable = removable != 0;
  std::string real = real_path(folder);
  // The entry in /sys/block is a link; its target runs through the buses the disk hangs on, with a
  // part such as "/usb1/" for USB.
  disk.usb = real.find("/usb") != std::string::npos;
  DIR* holders = opendir((folder + "/holders").c_str());
  if (holders) {
    // An entry here means that a device such as a RAID or an encrypted volume is built on the
    // whole disk.
    while (dirent* d = readdir(holders))
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) disk.has_holders = true;
    closedir(holders);
  }
  disk.loop_backing = read_text(folder + "/loop/backing_file");
  return true;
}

// Joins the policy's verdict with the state of the system. Mounts and swap are read once, ahead of
// the loop, and the result is sorted by name.
std::vector<SysDisk> candidate_disks(const CandidatePolicy& policy, const std::string& mount_base,
                                     std::vector<std::string>* rejected) {
  std::vector<SysDisk> out;
  std::vector<MountLine> mounts = read_mountinfo();
  std::vector<dev_t> swaps = swap_devices();
  DIR* dir = opendir("/sys/block");
  if (!dir) return out;
  std::vector<std::string> names;
  while (dirent* d = readdir(dir))
    if (d->d_name[0] != '.') names.push_back(d->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    SysDisk disk;
    if (!read_sys_disk(name, disk)) continue;
    std::string why;
    // An accepted disk goes on to the filter, whose empty answer makes it a candidate; a policy
    // that refuses without a reason gets one below.
    if (policy.accepts(disk, why)) why = filter_problem(disk, mount_base, mounts, swaps);
    else if (why.empty()) why = "refused";
    if (why.empty()) out.push_back(disk);
    else if (rejected) rejected->push_back(name + ": " += why);
  }
  return out;
}

// ---------------------------------------------------------------- the token

struct LinuxDisks::Held : VerifiedDisk::Held {
  // Opened by check_mark and kept until the token goes. It refers to the checked disk itself, so
  // the wipe reopens it through this descriptor and not by name.
  int ro_fd = -1;
  dev_t device = 0;
  uint64_t diskseq = 0;
  std::string name;
  // The wipe destroys the mark, so once this is set a repeated wipe goes by the identity alone.
  bool wiped = false;
  // The lock taken by the wipe; it stays through formatting and is released when the mount has
  // succeeded.
  bool locked = false;
  bool ejected = false;
  // Our mount of the first partition.
  dev_t partition = 0;
  std::string partition_node;
  // Empty as long as nothing is mounted by us; mount_volume sets it only after the last check.
  std::string folder;
  std::string fstype;
  std::string label;
  std::unique_ptr<RunningTool> driver;  // a FUSE driver kept in the foreground
  pid_t daemon = -1;                    // a FUSE driver that went to the background
  std::string driver_log;               // where the FUSE driver writes
  DiskDebugSink debug;

  bool mounted_by_us() const { return !folder.empty(); }

  // Tries a plain unmount first and detaches a busy mount only if that fails. Closing ro_fd at the
  // end also releases the lock.
  ~Held() override {
    if (!folder.empty()) {
      // A token dropped while mounted: leave no mount behind.
      if (umount2(folder.c_str(), 0) != 0) umount2(folder.c_str(), MNT_DETACH);
      if (driver) driver->wait_exit(5000);
      rmdir(folder.c_str());
    }
    if (!driver_log.empty()) unlink(driver_log.c_str());
    if (ro_fd >= 0) close(ro_fd);
  }
};

namespace {

using Held = LinuxDisks::Held;

void log(const Held& h, const std::string& line) {
  if (h.debug) h.debug(line);
}

// The FUSE driver's output into the debug lines (the first 40 lines), then
// its file goes.
void pass_driver_log(Held& h, const DiskDebugSink& sink) {
  if (h.driver_log.empty()) return;
  std::string text;
  if (read_whole_file(h.driver_log, text)) {
    int n = 0;
    for (const std::string& line : split_text_lines(text))
      if (!line.empty() && n++ < 40) sink("fuse: " + line);
  }
  unlink(h.driver_log.c_str());
  h.driver_log.clear();
}

// Compares three things: the open device, the diskseq of the medium behind it, and the diskseq
// sysfs shows for the device number now. The last one is needed because after a replug the
// descriptor still refers to the old disk while the number may belong to a new one, for example
// with diskseq 43 instead of 42.
DiskResult verify_identity(Held& h) {
  if (h.ejected) return disk_failure(DiskStatus::not_found, "The master disk was ejected.");
  struct stat st;
  if (fstat(h.ro_fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != h.device)
    return disk_failure(DiskStatus::identity_changed, "The held disk is no longer the disk that was checked.");
  uint64_t seq = 0;
  if (ioctl(h.ro_fd, BLKGETDISKSEQ, &seq) != 0 || seq != h.diskseq)
    return disk_failure(DiskStatus::identity_changed,
                        "The master disk " + h.name + " holds a new medium (diskseq " + std::to_string(seq) +
                            ", checked " + std::to_string(h.diskseq) + ") since its mark was read.");
  uint64_t now = 0;
  if (!read_u64(sys_dev_path(h.device) + "/diskseq", now))
    return disk_failure(DiskStatus::not_found, "The master disk " + h.name + " is gone.");
  if (now != h.diskseq)
    return disk_failure(DiskStatus::identity_changed,
                        "The master disk " + h.name + " was unplugged and plugged again (diskseq " + std::to_string(now) +
                            ", checked " + std::to_string(h.diskseq) + ") since its mark was read.");
  return {};
}

// Read anew at each call, since the wipe removes and adds partitions.
std::vector<dev_t> devices_of(const Held& h) {
  std::vector<dev_t> devices{h.device};
  for (const SysPartition& p : partitions_in(sys_dev_path(h.device))) devices.push_back(p.dev);
  return devices;
}

// A mount of the disk or its partitions other than ours.
std::string foreign_mount_of(const Held& h) {
  std::vector<dev_t> devices = devices_of(h);
  // While nothing is mounted by us the folder is empty and equals no mount point, so each mount of
  // the disk counts as foreign.
  for (const MountLine& m : read_mountinfo())
    if (mount_uses(m, devices) && m.point != h.folder) return m.point;
  return "";
}

// A step that writes to or mounts the master refuses while someone else has it mounted.
DiskResult no_foreign_mount(const Held& h) {
  std::string foreign = foreign_mount_of(h);
  if (foreign.empty()) return {};
  return disk_failure(DiskStatus::foreign_mount, "A partition of the master is mounted at " + foreign + ".");
}

// The block at 4096 as the disk holds it: read past the page cache (through
// the same open disk), so a re-check sees the medium and not an old copy.
bool read_mark_block(int fd, std::array<uint8_t, 512>& block) {
  int sector = 512;
  ioctl(fd, BLKSSZGET, &sector);
  size_t size = static_cast<size_t>(std::max(sector, 512));
  // O_DIRECT belongs to an open file, so a second open is needed; the path through /proc/self/fd
  // leads to the same device without looking up its name.
  int direct = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (direct >= 0) {
    void* buffer = nullptr;
    bool done = false;
    // Direct reads need the buffer, offset and length aligned to the sector; 4096 fits disks with
    // sectors of 512 and of 4096 bytes.
    if (posix_memalign(&buffer, 4096, std::max<size_t>(size, 4096)) == 0) {
      ssize_t n = pread(direct, buffer, size, 4096);
      if (n >= 512) {
        memcpy(block.data(), buffer, 512);
        done = true;
      }
      free(buffer);
    }
    close(direct);
    if (done) return true;
  }
  // When the direct read is not possible, the ordinary one through the cache has to do.
  return read_file_at(fd, block.data(), block.size(), 4096) == block.size();
}

bool mark_matches(const std::array<uint8_t, 512>& block, const MasterMark& mark) {
  // The mark lies 128 bytes into the block, which is byte 4096 + 128 = 4224 of the disk.
  return std::equal(mark.begin(), mark.end(), block.begin() + 128);
}

// Goes on after short and interrupted writes. On failure errno is still that of the write, for the
// caller's message.
bool zero_range(int fd, uint64_t offset, uint64_t length) {
  static const std::vector<uint8_t> zeros(1024 * 1024, 0);
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    ssize_t w = pwrite(fd, zeros.data(), n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    offset += static_cast<uint64_t>(w);
    length -= static_cast<uint64_t>(w);
  }
  return true;
}

// Tells the kernel alone about a partition, with start and length in bytes; the table on the disk
// is not touched. Partition numbers count from 1.
bool blkpg(int fd, int op, int pno, uint64_t start, uint64_t length) {
  blkpg_partition part{};
  part.start = static_cast<long long>(start);
  part.length = static_cast<long long>(length);
  part.pno = pno;
  blkpg_ioctl_arg arg{};
  arg.op = op;
  arg.datalen = sizeof part;
  arg.data = &part;
  return ioctl(fd, BLKPG, &arg) == 0;
}

// The kernel's node of the first partition of the held disk; when the kernel
// shows none (it may lack the table's parser), the partition the table holds
// is added with BLKPG. Never BLKRRPART: it would drop what BLKPG added.
DiskResult first_partition_node(Held& h, dev_t& partition, std::string& node, uint64_t* bytes = nullptr) {
  std::string folder = sys_dev_path(h.device);
  // Fills partition, node and the optional size only when the kernel shows a partition with number
  // 1.
  auto find_one = [&]() -> bool {
    for (const SysPartition& p : partitions_in(folder)) {
      if (p.number != 1) continue;
      partition = p.dev;
      node = "/dev/" + p.name;
      if (bytes) {
        uint64_t sectors = 0;
        read_u64(folder + "/" + p.name + "/size", sectors);
        *bytes = sectors * 512;
      }
      return true;
    }
    return false;
  };
  // Looks a second time after adding the partition, since only then does the kernel give it a name
  // and a device number.
  if (!find_one()) {
    uint64_t start = 0, size = 0;
    if (!first_partition_of(h.ro_fd, start, size))
      return disk_failure(DiskStatus::no_partition, "The master disk holds no partition.");
    if (!blkpg(h.ro_fd, BLKPG_ADD_PARTITION, 1, start, size))
      return disk_failure(DiskStatus::io_error, "The kernel did not take the master's partition: " + errno_text());
    log(h, "partition 1 added to the kernel at " + std::to_string(start) + ", " + std::to_string(size) + " bytes");
    if (!find_one()) return disk_failure(DiskStatus::io_error, "The kernel shows no node for the master's partition.");
  }
  // devtmpfs makes the node; it must be the partition's and nothing else.
  for (int tries = 0; tries < 100; ++tries) {
    struct stat st;
    if (stat(node.c_str(), &st) == 0) {
      if (S_ISBLK(st.st_mode) && st.st_rdev == partition) return {};
      return disk_failure(DiskStatus::io_error, node + " is not the master's partition.");
    }
    // 100 tries of 20 ms give the node about 2 seconds to appear.
    pause_ms(20);
  }
  return disk_failure(DiskStatus::io_error, "No device node appeared for the master's partition.");
}

// The partition's node opened read-only, or -1 when it cannot be opened or
// is no longer the partition; `opened` tells the two apart.
int open_partition(const std::string& node, dev_t partition, bool* opened = nullptr) {
  int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return -1;
  struct stat st;
  // The test is made on the open descriptor, because the name could lead elsewhere between a look
  // and the open.
  if (fstat(fd, &st) == 0 && st.st_rdev == partition) return fd;
  close(fd);
  return -1;
}

// The file system on the partition found by first_partition_node.
DiskResult probe_partition(const std::string& node, dev_t partition, VolumeInfo& info) {
  bool opened = false;
  int fd = open_partition(node, partition, &opened);
  // Only a failed open leaves a useful errno; a node that was opened but belongs to another device
  // has its own message.
  if (!opened) return disk_failure(DiskStatus::io_error, node + " cannot be opened: " + errno_text());
  if (fd < 0) return disk_failure(DiskStatus::identity_changed, node + " is not the master's partition.");
  bool found = probe_file_system(fd, 0, 0, info);
  close(fd);
  if (!found) return disk_failure(DiskStatus::io_error, "No file system was found on " + node + ".");
  return {};
}

// Our mount as the kernel's table shows it at the folder; empty when it does
// not show our partition there.
std::string check_our_mount(const Held& h, const std::string& folder, std::string* fstype = nullptr) {
  for (const MountLine& m : read_mountinfo()) {
    if (m.point != folder) continue;
    // A mount by the kernel carries the partition's device number; a FUSE mount may have a number
    // of its own, so its source decides. mount_volume must therefore store h.partition before it
    // calls this.
    bool ours = m.dev == h.partition ||
                (m.fstype.compare(0, 4, "fuse") == 0 && source_device(m.source) == h.partition);
    if (!ours) return "The mount at " + folder + " is not the master's partition (" + m.source + ").";
    if (fstype) *fstype = m.fstype;
    return "";
  }
  return "The kernel's mount table shows nothing at " + folder + ".";
}

bool ensure_mount_base(const std::string& base, std::string& why) {
  if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
    why = "Cannot make " + base + ": " + errno_text();
    return false;
  }
  struct stat st;
  // lstat refuses a link put in place of the folder. It must belong to this user and be closed to
  // writing by group and others, who could otherwise exchange the mount folders inside.
  if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) {
    why = base + " is not a folder of this program's own.";
    return false;
  }
  return true;
}

}  // namespace

LinuxDisks::LinuxDisks(const CandidatePolicy& policy, LinuxDiskOptions options)
    : policy(policy), options(std::move(options)) {}

LinuxDisks::Held* LinuxDisks::held(VerifiedDisk& disk, DiskResult& failure) {
  // Gives null for a token whose Held is of another type, such as one made by the helper-backed
  // layer.
  Held* h = held_of<Held>(disk);
  if (!h) {
    failure = disk_failure(DiskStatus::refused, "The token was not made by this disk layer.");
    return nullptr;
  }
  return h;
}

// Every step that touches the disk first sees that it is still the disk of the token.
LinuxDisks::Held* LinuxDisks::held_verified(VerifiedDisk& disk, DiskResult& failure) {
  Held* h = held(disk, failure);
  if (!h) return nullptr;
  failure = verify_identity(*h);
  return failure.ok() ? h : nullptr;
}

std::vector<DriveEntry> LinuxDisks::scan_usb_drives() {
  std::vector<DriveEntry> table;
  std::vector<std::string> rejected;
  for (const SysDisk& disk : candidate_disks(policy, options.mount_base, &rejected)) {
    DriveEntry e;
    e.kernel_name = disk.name;
    e.device_number = disk.device;
    e.diskseq = disk.diskseq;
    e.removable = disk.removable;
    e.usb = disk.usb;
    int fd = open(("/dev/" + disk.name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st;
      uint64_t seq = 0;
      uint64_t size = 0;
      int block = 0;
      // The name may have passed to another disk since sysfs was read, so device number and
      // diskseq are compared on the open descriptor. A disk that fails here or cannot be opened is
      // still listed, without size and label.
      if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == disk.device &&
          ioctl(fd, BLKGETDISKSEQ, &seq) == 0 && seq == disk.diskseq && ioctl(fd, BLKGETSIZE64, &size) == 0 &&
          ioctl(fd, BLKSSZGET, &block) == 0) {
        e.size_bytes = size;
        e.drive_bytes_per_sector = static_cast<uint32_t>(block);
        uint64_t start = 0, length = 0;
        VolumeInfo v;
        // A disk without a partition table shows no file system, even when one lies directly on
        // it.
        if (first_partition_of(fd, start, length) && probe_file_system(fd, start, length, v)) {
          e.drive_fs_name = v.fs_name;
          e.drive_label = v.label;
        }
      }
      close(fd);
    }
    fill_drive_arithmetic(e);
    table.push_back(e);
  }
  return table;
}

DiskResult LinuxDisks::check_mark(const DriveEntry& entry, const MasterMark& mark,
                                  std::unique_ptr<VerifiedDisk>& token) {
  token.reset();
  dev_t dev = static_cast<dev_t>(entry.device_number);
  // The link for "8:16" ends in the kernel's present name, such as "sdb", so the name in the entry
  // is not relied on. A missing link gives an empty name and the answer not_found.
  std::string name = real_path(sys_dev_path(dev));
  name = name.substr(name.find_last_of('/') + 1);
  SysDisk now;
  if (name.empty() || !read_sys_disk(name, now) || now.device != dev)
    return disk_failure(DiskStatus::not_found, "The disk " + entry.kernel_name + " is gone.");
  if (now.diskseq != entry.diskseq)
    return disk_failure(DiskStatus::identity_changed,
                        "The disk " + name + " was unplugged and plugged again since the scan.");
  bool candidate = false;
  std::vector<std::string> rejected;
  for (const SysDisk& c : candidate_disks(policy, options.mount_base, &rejected))
    if (c.device == dev && c.diskseq == entry.diskseq) candidate = true;
  if (!candidate) {
    std::string why = "not a candidate";
    // The reasons read "sdb: mounted at /"; comparing with the colon keeps "sdb" from matching
    // "sdba".
    for (const std::string& r : rejected)
      if (r.compare(0, name.size() + 1, name + ":") == 0) why = r.substr(name.size() + 2);
    return disk_failure(DiskStatus::not_found, "The disk " + name + " may not be a master: " + why + ".");
  }
  int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return disk_failure(DiskStatus::cannot_open, "The disk " + name + " cannot be opened: " + errno_text());
  auto h = std::make_unique<Held>();
  // From here Held owns the descriptor, and each early return closes it.
  h->ro_fd = fd;
  h->device = dev;
  h->diskseq = entry.diskseq;
  h->name = name;
  // The disk was opened by name, so its identity is confirmed on the descriptor before the mark is
  // read.
  DiskResult identity = verify_identity(*h);
  if (!identity.ok()) return identity;
  std::array<uint8_t, 512> block{};
  if (!read_mark_block(fd, block))
    return disk_failure(DiskStatus::mark_mismatch, "The identification block of " + name + " cannot be read.");
  if (!mark_matches(block, mark))
    return disk_failure(DiskStatus::mark_mismatch, "The identification mark of " + name + " differs.");
  DriveEntry checked = entry;
  checked.kernel_name = name;
  token = make_token(checked, mark, std::move(h));
  Held* made = held_of<Held>(*token);
  // The sink keeps a pointer to this object, so the token must not outlive it.
  made->debug = [this](const std::string& line) { debug(line); };
  debug("disk " + name + " (" + device_number_text(dev) + ", diskseq " + std::to_string(entry.diskseq) + ") holds the mark");
  return {};
}

// Makes the checks that can refuse before the first write. The kernel's old partitions go next,
// then the old signatures, then a new MBR with one partition is written and the kernel is told of
// it.
DiskResult LinuxDisks::wipe_and_partition(VerifiedDisk& disk, FileSystemKind kind, uint32_t partition_mb,
                                          uint64_t& partition_bytes) {
  partition_bytes = 0;
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  if (h->mounted_by_us()) return disk_failure(DiskStatus::refused, "The master's partition is mounted by us.");
  // The mark is read again directly before it is destroyed; a repeat after a wipe finds none and
  // skips this.
  if (!h->wiped) {
    std::array<uint8_t, 512> block{};
    if (!read_mark_block(h->ro_fd, block) || !mark_matches(block, disk.mark()))
      return disk_failure(DiskStatus::mark_mismatch, "The identification mark of " + h->name + " is no longer there.");
  }
  r = no_foreign_mount(*h);
  if (!r.ok()) return r;
  uint64_t size = 0;
  int block_size = 0;
  if (ioctl(h->ro_fd, BLKGETSIZE64, &size) != 0 || ioctl(h->ro_fd, BLKSSZGET, &block_size) != 0)
    return disk_failure(DiskStatus::io_error, "The size of the master cannot be read: " + errno_text());
  std::string why;
  std::optional<PartitionPlan> plan = plan_partition(size, static_cast<uint32_t>(block_size), partition_mb, &why);
  if (!plan) return disk_failure(size > mbr_disk_limit_bytes ? DiskStatus::too_large : DiskStatus::refused, why);

  // udev and automounters keep out from here until our own mount.
  if (!h->locked) {
    // 50 tries of 20 ms, about 1 second. The lock is held on ro_fd, so it survives the closing of
    // rw further down.
    for (int tries = 0; !h->locked && tries < 50; ++tries) {
      if (flock(h->ro_fd, LOCK_EX | LOCK_NB) == 0) h->locked = true;
      else pause_ms(20);
    }
    if (!h->locked) return disk_failure(DiskStatus::foreign_mount, "Another program holds the master disk locked.");
  }
  // The same open disk again, for writing and exclusive: no name is looked up.
  std::string self = "/proc/self/fd/" + std::to_string(h->ro_fd);
  // On a block device O_EXCL fails with EBUSY when the disk or a partition is mounted or claimed,
  // which is reported as a foreign mount.
  int rw = open(self.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (rw < 0)
    return disk_failure(errno == EBUSY ? DiskStatus::foreign_mount : DiskStatus::cannot_open,
                        "The master disk cannot be opened for writing: " + errno_text());
  struct stat st;
  if (fstat(rw, &st) != 0 || st.st_rdev != h->device) {
    close(rw);
    return disk_failure(DiskStatus::identity_changed, "The master disk changed while it was opened.");
  }
  // The text is built before the call, so errno_text still sees the error of the failed step and
  // not one from close.
  auto fail = [&](DiskStatus status, const std::string& text) {
    close(rw);
    return disk_failure(status, text);
  };
  for (const SysPartition& p : partitions_in(sys_dev_path(h->device))) {
    // udev's probe may hold a fresh partition open for a moment.
    bool dropped = false;
    // Only a busy partition is tried again, 10 times with 100 ms between; other errors end the
    // loop at once.
    for (int tries = 0; !dropped && tries < 10; ++tries) {
      dropped = blkpg(rw, BLKPG_DEL_PARTITION, p.number, 0, 0);
      if (!dropped && errno != EBUSY) break;
      if (!dropped) pause_ms(100);
    }
    if (!dropped)
      return fail(errno == EBUSY ? DiskStatus::foreign_mount : DiskStatus::io_error,
                  "The kernel keeps the partition " + p.name + ": " + errno_text());
  }
  uint64_t sector = static_cast<uint64_t>(block_size);
  // The plan counts in the disk's own sectors, while zero_range and BLKPG want bytes: sector 2048
  // of 512 bytes is byte 1048576.
  uint64_t part_start = plan->start_sector * sector;
  uint64_t part_bytes = plan->bytes();
  const uint64_t mib = 1024 * 1024;
  // Old tables and file-system signatures go: the disk's first and last MiB
  // (this takes the mark) and the new partition's.
  bool zeroed = zero_range(rw, 0, std::min(size, mib)) && (size <= 2 * mib || zero_range(rw, size - mib, mib)) &&
                zero_range(rw, part_start, std::min(part_bytes, mib)) &&
                (part_bytes <= 2 * mib || zero_range(rw, part_start + part_bytes - mib, mib));
  if (!zeroed) return fail(DiskStatus::io_error, "Writing to the master failed: " + errno_text());
  // Set before the new table is written, so that a failure from here on can be repeated although
  // the mark is gone.
  h->wiped = true;

  fdisk_context* cxt = fdisk_new_context();
  if (!cxt) return fail(DiskStatus::io_error, "The partitioner cannot start.");
  // The context works on rw, so it is released before fail closes the descriptor.
  auto fdisk_fail = [&](const std::string& text) {
    fdisk_deassign_device(cxt, 1);
    fdisk_unref_context(cxt);
    return fail(DiskStatus::io_error, text);
  };
  // Without this the library may ask questions that nobody here could answer.
  fdisk_disable_dialogs(cxt, 1);
  if (fdisk_assign_device_by_fd(cxt, rw, ("/dev/" + h->name).c_str(), 0) != 0) {
    fdisk_unref_context(cxt);
    return fail(DiskStatus::io_error, "The partitioner cannot use the master disk.");
  }
  if (fdisk_create_disklabel(cxt, "dos") != 0) return fdisk_fail("The partitioner cannot write an MBR.");
  fdisk_label* label = fdisk_get_label(cxt, "dos");
  fdisk_partition* pa = fdisk_new_partition();
  fdisk_parttype* type = fdisk_label_get_parttype_from_code(label, partition_type_of(kind));
  // The first failure keeps its code and skips the steps after it, so the partition is released in
  // one place.
  int rc = pa && type ? 0 : -1;
  // libfdisk counts partitions from 0, so this is the partition the kernel calls 1.
  if (rc == 0) rc = fdisk_partition_set_partno(pa, 0);
  if (rc == 0) rc = fdisk_partition_set_start(pa, plan->start_sector);
  if (rc == 0) rc = fdisk_partition_set_size(pa, plan->sector_count);
  if (rc == 0) rc = fdisk_partition_set_type(pa, type);
  if (rc == 0) rc = fdisk_add_partition(cxt, pa, nullptr);
  if (pa) fdisk_unref_partition(pa);
  if (rc != 0) return fdisk_fail("The partitioner cannot add the partition.");
  if (fdisk_write_disklabel(cxt) != 0) return fdisk_fail("The partitioner cannot write the MBR.");
  // nosync: no BLKRRPART, which drops partitions the kernel was told of.
  fdisk_deassign_device(cxt, 1);
  fdisk_unref_context(cxt);
  // The table must be on the disk before the kernel is told of the partition.
  if (fsync(rw) != 0) return fail(DiskStatus::io_error, "The MBR did not reach the master: " + errno_text());
  if (!blkpg(rw, BLKPG_ADD_PARTITION, 1, part_start, part_bytes))
    return fail(DiskStatus::io_error, "The kernel did not take the new partition: " + errno_text());
  // mkfs claims the partition exclusively, which our claim on the whole disk
  // would forbid; the lock keeps udev out meanwhile.
  close(rw);
  // Set only on full success; the earlier returns leave it at 0.
  partition_bytes = part_bytes;
  debug("disk " + h->name + ": one partition type " + std::to_string(partition_type_of(kind)) + " from " +
        std::to_string(part_start) + ", " + std::to_string(part_bytes) + " bytes");
  return {};
}

// Reads the table on the disk and not the kernel's partition list. The first entry starts at byte
// 446, with its type at offset 4 and its sector count at offsets 12 to 15, and the sector must end
// in 55 AA.
DiskResult LinuxDisks::has_partition(VerifiedDisk& disk, bool& present) {
  present = false;
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  std::array<uint8_t, 512> mbr{};
  if (read_file_at(h->ro_fd, mbr.data(), mbr.size(), 0) != mbr.size())
    return disk_failure(DiskStatus::io_error, "The MBR of the master cannot be read.");
  // An entry with a type and a length; a GPT's protective entry counts too.
  present = mbr[510] == 0x55 && mbr[511] == 0xAA && mbr[446 + 4] != 0 &&
            (mbr[446 + 12] | mbr[446 + 13] | mbr[446 + 14] | mbr[446 + 15]) != 0;
  return {};
}

DiskResult LinuxDisks::format_partition(VerifiedDisk& disk, FileSystemKind kind, const std::string& label) {
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  if (h->mounted_by_us()) return disk_failure(DiskStatus::refused, "The master's partition is mounted by us.");
  // Comes before anything is started, because the label becomes an argument of the tool.
  std::string problem = volume_label_problem(kind, label);
  if (!problem.empty()) return disk_failure(DiskStatus::refused, problem);
  dev_t partition = 0;
  std::string node;
  // Adds the partition to the kernel when it shows none, so that mkfs has a node to work on.
  r = first_partition_node(*h, partition, node);
  if (!r.ok()) return r;
  r = no_foreign_mount(*h);
  if (!r.ok()) return r;
  std::vector<std::string> argv;
  switch (kind) {
    case FileSystemKind::FAT32:
    case FileSystemKind::FAT:
      // The kind FAT is always made with 16-bit entries.
      argv = {find_system_tool("mkfs.fat"), "-F", kind == FileSystemKind::FAT32 ? "32" : "16"};
      if (!label.empty()) argv.insert(argv.end(), {"-n", label});
      break;
    case FileSystemKind::EXFAT:
      argv = {find_system_tool("mkfs.exfat")};
      if (!label.empty()) argv.insert(argv.end(), {"-L", label});
      break;
    case FileSystemKind::NTFS:
      // -Q is the quick format, which does not zero the whole partition or look for bad sectors.
      argv = {find_system_tool("mkfs.ntfs"), "-Q"};
      if (!label.empty()) argv.insert(argv.end(), {"-L", label});
      break;
  }
  argv.push_back(node);
  // An empty path stands for a tool that was not found; the message then names the file system
  // instead.
  std::string tool = argv[0].empty() ? std::string("mkfs for ") + file_system_name(kind) : argv[0];
  debug("format " + node + " as " + file_system_name(kind));
  ToolOutcome outcome = run_tool(argv, mkfs_timeout_ms, [this](const std::string& line) { debug("mkfs: " + line); });
  // The order matters: an exit code says something only when the tool started and ended by itself.
  if (!outcome.started) return disk_failure(DiskStatus::tool_failed, tool + ": " + outcome.why);
  if (outcome.timed_out) return disk_failure(DiskStatus::tool_failed, tool + " gave " + outcome.why + ".");
  if (outcome.exit_code != 0)
    return disk_failure(DiskStatus::tool_failed, tool + " ended with code " + std::to_string(outcome.exit_code) + ".");
  return {};
}

DiskResult LinuxDisks::probe_volume(VerifiedDisk& disk, VolumeInfo& info) {
  info = VolumeInfo{};
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  dev_t partition = 0;
  std::string node;
  r = first_partition_node(*h, partition, node);
  if (!r.ok()) return r;
  return probe_partition(node, partition, info);
}

// Mounts through the kernel when it knows the file system and otherwise through a FUSE driver.
// Held counts as mounted only at the very end, so a failure on the way leaves a state from which
// the step can be called again.
DiskResult LinuxDisks::mount_volume(VerifiedDisk& disk) {
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  if (h->mounted_by_us()) return {};
  dev_t partition = 0;
  std::string node;
  r = first_partition_node(*h, partition, node);
  if (!r.ok()) return r;
  VolumeInfo volume;
  // Probed ahead of mounting, since the file system found decides between the kernel's drivers and
  // the tools.
  r = probe_partition(node, partition, volume);
  if (!r.ok()) return r;
  r = no_foreign_mount(*h);
  if (!r.ok()) return r;
  std::string why;
  if (!ensure_mount_base(options.mount_base, why)) return disk_failure(DiskStatus::io_error, why);
  std::string pattern = join_path(options.mount_base, "master-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the six X with a unique name and writes it back into the buffer, which
  // therefore has to be writable.
  if (!mkdtemp(buffer.data())) return disk_failure(DiskStatus::io_error, "Cannot make a mount folder: " + errno_text());
  std::string folder = buffer.data();
  // Stored before the mount, because check_our_mount compares the kernel's table with this device.
  h->partition = partition;
  h->partition_node = node;
  h->label = volume.label;
  const std::string ids = "uid=" + std::to_string(options.owner_uid) + ",gid=" + std::to_string(options.owner_gid);
  // Undoes a failed attempt: the driver ends first, then its log is passed on, then the folder
  // goes. rmdir needs the folder unmounted, so the later failures detach the mount before they
  // call this.
  auto give_up = [&](DiskStatus status, const std::string& text) {
    if (h->driver) h->driver->stop();
    pass_driver_log(*h, [this](const std::string& line) { debug(line); });
    h->driver.reset();
    h->daemon = -1;
    rmdir(folder.c_str());
    return disk_failure(status, text);
  };

  // Everything but EXFAT and NTFS becomes "vfat" here, so the test below has to turn other file
  // systems away.
  std::string kernel_type = volume.fs_name == "EXFAT" ? "exfat" : volume.fs_name == "NTFS" ? "ntfs3" : "vfat";
  if (volume.fs_name != "FAT32" && volume.fs_name != "FAT" && volume.fs_name != "EXFAT" && volume.fs_name != "NTFS")
    return give_up(DiskStatus::refused, "The master holds a " + volume.fs_name + " volume, which is not mounted here.");
  if (kernel_has_file_system(kernel_type)) {
    // These file systems store no Unix owner, so the files get the one given here; the mask 022
    // lets others read but not write.
    std::string data = ids + ",umask=022" + (kernel_type == "vfat" ? ",utf8,shortname=mixed" : "");
    if (mount(node.c_str(), folder.c_str(), kernel_type.c_str(), MS_NOSUID | MS_NODEV, data.c_str()) != 0)
      return give_up(DiskStatus::io_error, "Mounting " + node + " failed: " + errno_text());
  } else {
    std::vector<std::string> argv;
    std::string tool_name;
    if (kernel_type == "vfat") {
      tool_name = "fusefat";
      // -s: fusefat is not safe with more than one thread (writes hang).
      argv = {find_system_tool(tool_name), "-f", "-s", "-o",
              "rw+,allow_other,umask=022,fsname=" + node + "," + ids, node, folder};
    } else if (kernel_type == "exfat") {
      tool_name = "mount.exfat-fuse";
      argv = {find_system_tool(tool_name), "-o", ids + ",umask=022", node, folder};
    } else {
      tool_name = "ntfs-3g";
      argv = {find_system_tool(tool_name), "-o", "no_detach," + ids + ",umask=022", node, folder};
    }
    debug("mount " + node + " with " + tool_name);
    h->driver = std::make_unique<RunningTool>();
    // The log lies beside the mount folder and not in it, where the mount would hide it.
    h->driver_log = folder + ".log";
    if (!h->driver->start(argv, nullptr, why, h->driver_log))
      return give_up(DiskStatus::tool_failed, tool_name + ": " + why);
    bool background = tool_name == "mount.exfat-fuse";  // it has no foreground mode
    const uint32_t started = system_clock().tick_ms();
    // A started driver has not mounted yet, so the kernel's mount table is asked every 20 ms for
    // up to 15 seconds.
    std::string problem = check_our_mount(*h, folder);
    while (!problem.empty() && uint32_t(system_clock().tick_ms() - started) < uint32_t(mount_timeout_ms)) {
      bool runs = h->driver->drain();
      // A driver that goes to the background ends its first process with code 0, which is no
      // failure; any other early end is one.
      if (!runs && !(background && h->driver->exit_code() == 0))
        return give_up(DiskStatus::tool_failed,
                       tool_name + " ended with code " + std::to_string(h->driver->exit_code()) + " before mounting.");
      pause_ms(20);
      run_pending_events();
      problem = check_our_mount(*h, folder);
    }
    if (!problem.empty()) {
      // The driver may still have mounted something in the meantime; it is detached so that the
      // folder can be removed.
      umount2(folder.c_str(), MNT_DETACH);
      return give_up(DiskStatus::tool_failed, tool_name + " did not mount the master: " + problem);
    }
    if (background) {
      // Waits for the first process to end, then looks up the one in the background, which
      // unmount_volume has to wait for.
      h->driver->wait_exit(mount_timeout_ms);
      h->driver.reset();
      h->daemon = find_driver_process(argv[0], folder);
    }
  }
  // Repeated for both ways of mounting, as it also covers a kernel mount and brings the type that
  // shown_label_entry needs.
  std::string problem = check_our_mount(*h, folder, &h->fstype);
  if (!problem.empty()) {
    umount2(folder.c_str(), MNT_DETACH);
    return give_up(DiskStatus::io_error, problem);
  }
  h->folder = folder;
  set_mount_folder(disk, folder);
  // Released only after success: when a mount fails after a wipe, the lock goes on keeping udev
  // out for the next try.
  if (h->locked) {
    flock(h->ro_fd, LOCK_UN);
    h->locked = false;
  }
  debug("mounted " + node + " at " + folder + " (" + h->fstype + ")");
  return {};
}

DiskResult LinuxDisks::free_space(VerifiedDisk& disk, uint64_t& bytes) {
  bytes = 0;
  DiskResult r;
  Held* h = held(disk, r);
  if (!h) return r;
  if (!h->mounted_by_us()) return disk_failure(DiskStatus::not_mounted, "The master is not mounted.");
  // If the mount were gone, statvfs would report the space of the file system below the folder.
  std::string problem = check_our_mount(*h, h->folder);
  if (!problem.empty()) return disk_failure(DiskStatus::not_mounted, problem);
  struct statvfs fs;
  if (statvfs(h->folder.c_str(), &fs) != 0)
    return disk_failure(DiskStatus::io_error, "The free space of the master cannot be read: " + errno_text());
  // f_bavail counts in units of f_frsize: 1000 free blocks of 4096 bytes are 4096000 bytes.
  bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (fs.f_blocks == 0) {
    // The FUSE FAT driver tells no block counts: count the free clusters of
    // the FAT itself.
    int fd = open_partition(h->partition_node, h->partition);
    bool counted = fd >= 0 && fat_free_bytes(fd, bytes);
    if (fd >= 0) close(fd);
    if (!counted) return disk_failure(DiskStatus::io_error, "The free space of the master cannot be read.");
  }
  return {};
}

// Refuses a source folder that contains the mount base or lies on the master, since a copy would
// then read what it writes.
DiskResult LinuxDisks::check_copy_source(VerifiedDisk& disk, const std::string& source) {
  DiskResult r;
  Held* h = held(disk, r);
  if (!h) return r;
  // Links are resolved first, so that a link elsewhere cannot hide a folder on the master.
  std::string real = real_path(source);
  if (real.empty()) return disk_failure(DiskStatus::refused, "The source folder " + source + " cannot be reached.");
  std::string base = real_path(options.mount_base);
  // The base is made only by the first mount; until then its path is compared as it is written.
  if (base.empty()) base = options.mount_base;
  if (under(base, real))
    return disk_failure(DiskStatus::refused, "The source folder holds the folder the master is mounted in.");
  if (h->mounted_by_us() && under(real, h->folder))
    return disk_failure(DiskStatus::refused, "The source folder lies on the master drive itself.");
  std::vector<dev_t> devices = devices_of(*h);
  struct stat st;
  // Finds a source on a mount made by the kernel; st_dev of a FUSE mount may be a number of its
  // own, which the mount table settles below.
  if (stat(real.c_str(), &st) == 0 && std::find(devices.begin(), devices.end(), st.st_dev) != devices.end())
    return disk_failure(DiskStatus::refused, "The source folder lies on the master drive itself.");
  // The mount that holds the source: a FUSE mount names its device only as source.
  const MountLine* holder = nullptr;
  std::vector<MountLine> mounts = read_mountinfo();
  // The longest mount point above the path holds it. With equal lengths the later line wins,
  // because that mount lies on top of the earlier one.
  for (const MountLine& m : mounts)
    if (under(real, m.point) && (!holder || m.point.size() >= holder->point.size())) holder = &m;
  if (holder && mount_uses(*holder, devices))
    return disk_failure(DiskStatus::refused, "The source folder lies on the master drive itself.");
  return {};
}

// Finds the empty file as which the FUSE driver shows the volume label, so "MY DISK" is looked for
// as "MYDISK" in upper or lower case. Other mounts give an empty name.
std::string LinuxDisks::shown_label_entry(VerifiedDisk& disk) {
  DiskResult r;
  Held* h = held(disk, r);
  if (!h || !h->mounted_by_us() || h->fstype.compare(0, 4, "fuse") != 0) return "";
  // The FUSE FAT driver shows the label without its blanks.
  std::string label;
  for (char c : h->label)
    if (c != ' ') label.push_back(c);
  if (label.empty()) return "";
  DIR* dir = opendir(h->folder.c_str());
  if (!dir) return "";
  std::string found;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() != label.size() || strcasecmp(name.c_str(), label.c_str()) != 0) continue;
    struct stat st;
    // A real file of that name with content must not be taken for the label, hence the test for a
    // regular file of size 0.
    if (lstat(join_path(h->folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) found = name;
  }
  closedir(dir);
  return found;
}

DiskResult LinuxDisks::flush_volume(VerifiedDisk& disk) {
  DiskResult r;
  Held* h = held(disk, r);
  if (!h) return r;
  if (!h->mounted_by_us()) return disk_failure(DiskStatus::not_mounted, "The master is not mounted.");
  // Without the mount, syncfs would flush the file system below the folder and report success.
  std::string problem = check_our_mount(*h, h->folder);
  if (!problem.empty()) return disk_failure(DiskStatus::not_mounted, problem);
  int fd = open(h->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return disk_failure(DiskStatus::io_error, "The master's mount cannot be opened: " + errno_text());
  // Flushes the whole file system that holds the open folder, not just the folder.
  int rc = syncfs(fd);
  // Saved at once, since close may change errno.
  std::string text = errno_text();
  close(fd);
  if (h->driver) h->driver->drain();
  if (rc != 0) return disk_failure(DiskStatus::io_error, "Flushing the master failed: " + text);
  return {};
}

// Once the unmount itself has worked, the cleanup runs to its end and the problems found are
// reported last. By then the folder is cleared, so a second call gives not_mounted.
DiskResult LinuxDisks::unmount_volume(VerifiedDisk& disk) {
  DiskResult r;
  Held* h = held(disk, r);
  if (!h) return r;
  if (!h->mounted_by_us()) return disk_failure(DiskStatus::not_mounted, "The master is not mounted.");
  if (h->driver) h->driver->drain();
  int rc = -1;
  // Only a busy mount is tried again, up to 3 times with 200 ms between. If it stays busy the
  // folder is kept, and the step can be repeated.
  for (int tries = 0; tries < 3; ++tries) {
    rc = umount2(h->folder.c_str(), 0);
    if (rc == 0 || errno != EBUSY) break;
    pause_ms(200);
  }
  if (rc != 0) return disk_failure(DiskStatus::io_error, "Unmounting the master failed: " + errno_text());
  // A FUSE driver writes its last data as it ends: wait for it.
  std::string result;
  if (h->driver) {
    if (!h->driver->wait_exit(driver_exit_timeout_ms)) {
      h->driver->stop();
      result = "The FUSE driver did not end after the unmount.";
    } else if (h->driver->exit_code() != 0) {
      // An error code at this point may mean that the last data was not written, so the unmount is
      // reported as failed.
      result = "The FUSE driver ended with code " + std::to_string(h->driver->exit_code()) + ".";
    }
    h->driver.reset();
  }
  if (h->daemon > 0) {
    const uint32_t started = system_clock().tick_ms();
    // The background driver is no child that could be waited for, so its entry in /proc is
    // watched; a zombie counts as ended.
    while (process_alive(h->daemon) && uint32_t(system_clock().tick_ms() - started) < uint32_t(driver_exit_timeout_ms)) {
      pause_ms(20);
      run_pending_events();
    }
    if (process_alive(h->daemon)) result = "The FUSE driver did not end after the unmount.";
    h->daemon = -1;
  }
  rmdir(h->folder.c_str());
  h->folder.clear();
  set_mount_folder(disk, "");
  // Comes after the driver's end, so that its last messages are included.
  pass_driver_log(*h, [this](const std::string& line) { debug(line); });
  // What the driver wrote through the partition's cache goes to the disk.
  int fd = open_partition(h->partition_node, h->partition);
  if (fd < 0 || fsync(fd) != 0) {
    if (result.empty()) result = "The master's partition could not be flushed: " + errno_text();
  }
  if (fd >= 0) close(fd);
  if (!result.empty()) return disk_failure(DiskStatus::io_error, result);
  debug("unmounted " + h->partition_node);
  return {};
}

DiskResult LinuxDisks::eject_disk(VerifiedDisk& disk) {
  DiskResult r;
  Held* h = held_verified(disk, r);
  if (!h) return r;
  if (h->mounted_by_us()) return disk_failure(DiskStatus::refused, "The master is still mounted.");
  r = no_foreign_mount(*h);
  if (!r.ok()) return r;
  // Writes what the kernel still caches for the whole disk, because the disk vanishes with the
  // next write.
  if (fsync(h->ro_fd) != 0) return disk_failure(DiskStatus::io_error, "Flushing the master failed: " + errno_text());
  // The kernel drops the disk through its SCSI device; the USB device and its
  // port stay powered (the machine's own link may share the hub).
  std::string device = real_path(sys_dev_path(h->device) + "/device");
  std::string remove = device + "/delete";
  // A disk that does not hang on a SCSI device has no such file and is refused, with nothing
  // changed.
  if (device.empty() || access(remove.c_str(), W_OK) != 0)
    return disk_failure(DiskStatus::refused, "The master " + h->name + " is no SCSI disk the kernel can drop.");
  int fd = open(remove.c_str(), O_WRONLY | O_CLOEXEC);
  bool done = fd >= 0 && write(fd, "1", 1) == 1;
  std::string text = errno_text();
  if (fd >= 0) close(fd);
  if (!done) return disk_failure(DiskStatus::io_error, "The kernel did not drop the master: " + text);
  // The device is gone from now on; verify_identity answers with this reason instead of a failed
  // lookup.
  h->ejected = true;
  debug("ejected " + h->name);
  return {};
}
