/*
 * Builds source folders and disk images for end-to-end tests and examines the images independently
 * of the disk layer. A tree is reduced to a map of relative paths, sizes and digests, so source
 * and copy can be compared directly. For an image, read_image_partition turns the first partition
 * entry into a byte window, and PartitionLoop attaches that window as a loop device to be checked
 * or mounted read-only. The external tools run through run_program, which collects their output
 * and enforces a time limit. Loop devices are released by PartitionLoop's destructor or, for a
 * whole folder, by detach_loops_under.
 */
#include "loop_e2e_support.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "tests/master_drive_disk/loop_fixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Each byte is mixed in before the multiplication, so the order of bytes counts; the unsigned
// product wraps by design. Empty data returns the starting value h.
uint64_t fnv(const std::vector<uint8_t>& data, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::string real(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

TreeMap read_tree(const std::string& root) {
  TreeMap out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // Keys are relative to root, so trees under different roots compare equal when their contents
    // do.
    std::string rel = fs::relative(p, root, ec).string();
    TreeEntry e;
    if (it->is_directory(ec)) {
      // A folder is recorded by its presence alone, without size or digest.
      e.folder = true;
    } else {
      std::vector<uint8_t> bytes;
      read_whole_file(p.string(), bytes);
      e.size = bytes.size();
      e.digest = fnv(bytes);
    }
    out[rel] = e;
  }
  return out;
}

void make_source_tree(const std::string& root, const std::vector<std::pair<std::string, uint64_t>>& files) {
  // The fixed seed gives the same bytes on every run. It runs on from file to file, so changing
  // the order or size of one entry changes the contents of those after it.
  uint32_t seed = 7;
  for (const auto& [rel, size] : files) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::vector<uint8_t> data(size);
    for (auto& b : data) {
      seed = seed * 1103515245u + 12345u;
      // Bits 16 to 23 are used because the low bits of such a generator repeat after very short
      // periods.
      b = uint8_t(seed >> 16);
    }
    write_file_atomically(p.string(), data.data(), data.size());
  }
}

bool make_image(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(bytes)) == 0;
  // close stands first so that the descriptor is released even when ftruncate failed.
  return ::close(fd) == 0 && ok;
}

int detach_loops_under(const std::string& folder) {
  const std::string base = real(folder);
  // An unresolved folder must stop here: an empty base would make the prefix "/" and match the
  // loop devices of the whole machine.
  if (base.empty()) return 0;
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::string backing;
    // A loop device without a backing file has no such entry in sysfs and is skipped.
    if (!read_whole_file(e.path().string() + "/loop/backing_file", backing)) continue;
    while (!backing.empty() && (backing.back() == '\n' || backing.back() == '\r')) backing.pop_back();
    if (backing.compare(0, base.size() + 1, base + "/") != 0) continue;
    int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::ioctl(fd, LOOP_CLR_FD, 0) == 0) ++n;
    ::close(fd);
  }
  return n;
}

bool read_image_partition(const std::string& image, ImagePartition& out) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t mbr[512];
  bool ok = ::pread(fd, mbr, sizeof mbr, 0) == ssize_t(sizeof mbr);
  ::close(fd);
  if (!ok) return false;
  // Assembling the value byte by byte avoids alignment and host byte order; the casts keep the
  // shift by 24 out of signed arithmetic.
  auto le32 = [&](int at) {
    return uint32_t(mbr[at]) | uint32_t(mbr[at + 1]) << 8 | uint32_t(mbr[at + 2]) << 16 | uint32_t(mbr[at + 3]) << 24;
  };
  out.type = mbr[446 + 4];
  // The partition table starts at byte 446, and an entry holds its first sector at +8 and its
  // sector count at +12. Bytes 00 08 00 00 give sector 2048, so 1048576 bytes. Widening before the
  // multiplication keeps offsets beyond 4 GiB intact.
  out.start_bytes = uint64_t(le32(446 + 8)) * 512;
  out.size_bytes = uint64_t(le32(446 + 12)) * 512;
  out.other_entries_zero = true;
  // Bytes 462 to 509 are the three remaining 16-byte entries.
  for (int i = 446 + 16; i < 510; ++i) out.other_entries_zero = out.other_entries_zero && mbr[i] == 0;
  out.signature = mbr[510] == 0x55 && mbr[511] == 0xAA;
  // True means only that the sector was read; callers must look at signature themselves.
  return true;
}

// argv must not be empty. Output is appended to what the caller passes in, and -1 stands for a
// failed start or a program ended by a signal, including the time-out's SIGKILL.
int run_program(const std::vector<std::string>& argv, std::string& output, int timeout_s) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both pipe ends are close-on-exec; the copies made here as 1 and 2 are not, so the tool keeps
  // just those.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buffer[4096];
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    // The 200 ms limit lets the deadline be checked even while the tool prints nothing.
    int ready = ::poll(&p, 1, 200);
    if (ready > 0) {
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      // End of file comes once all holders of the write end have closed it, which is why the
      // parent closed its own copy above.
      if (n <= 0) break;
      output.append(buffer, size_t(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PartitionLoop::PartitionLoop(const std::string& image, const ImagePartition& p) : image_(image) {
  LoopAttach how;
  // The window begins at the file system itself, so there is no partition table to scan. If
  // attaching fails, device_ stays empty.
  how.partition_scan = false;
  how.offset = p.start_bytes;
  how.size_limit = p.size_bytes;
  std::string why;
  std::string name = attach_loop_device(image, how, why);
  if (!name.empty()) device_ = "/dev/" + name;
}

PartitionLoop::~PartitionLoop() {
  // The unmount comes first because a mounted device is still in use. substr(5) then drops
  // "/dev/", turning "/dev/loop3" into "loop3".
  unmount();
  if (!device_.empty()) detach_loop_device(device_.substr(5), image_);
}

// The -n option makes each tool check without repairing, so the image keeps its state. Only exit
// code 0 counts as clean, and report receives the tool's output.
bool PartitionLoop::fsck_clean(FileSystemKind kind, std::string& report) const {
  switch (kind) {
    case FileSystemKind::FAT:
    case FileSystemKind::FAT32: return run_program({"fsck.vfat", "-n", device_}, report) == 0;
    case FileSystemKind::EXFAT: return run_program({"fsck.exfat", "-n", device_}, report) == 0;
    case FileSystemKind::NTFS: return run_program({"ntfsfix", "-n", device_}, report) == 0;
  }
  return false;
}

bool PartitionLoop::mount(FileSystemKind kind, const std::string& folder, std::string& why) {
  fs::create_directories(folder);
  std::vector<std::string> argv;
  switch (kind) {
    case FileSystemKind::FAT:
    case FileSystemKind::FAT32: argv = {"fusefat", "-s", "-o", "ro", device_, folder}; break;
    case FileSystemKind::EXFAT: argv = {"mount.exfat-fuse", "-o", "ro", device_, folder}; break;
    case FileSystemKind::NTFS: argv = {"ntfs-3g", "-o", "ro", device_, folder}; break;
  }
  int rc = run_program(argv, why, 30);
  if (rc != 0) return false;
  // Set only after success, so unmount does nothing after a failed mount.
  mounted_ = folder;
  return true;
}

void PartitionLoop::unmount() {
  if (mounted_.empty()) return;
  for (int i = 0; i < 20; ++i) {
    // EINVAL means the folder is not a mount point, so there is nothing left to do. Other errors,
    // such as a busy volume, are retried for about two seconds.
    if (::umount2(mounted_.c_str(), 0) == 0 || errno == EINVAL) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  mounted_.clear();
}
