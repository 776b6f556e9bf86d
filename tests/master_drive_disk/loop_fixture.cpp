// Loop images and scratch folders of the disk tests (see loop_fixture.h).
#include "tests/master_drive_disk/loop_fixture.h"
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "common/crc.h"

// The checks run in order and the first one that fails supplies the reason, so missing root hides
// the device checks behind it.
std::string disk_tests_missing() {
  if (geteuid() != 0) return "the disk tests need root";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return "";
}

std::vector<std::string> mount_points() {
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b, c, d, point;
    // The mount point is the fifth field of a mountinfo line, after mount ID, parent ID, device
    // number and root. The kernel writes a space in a path as \040, so splitting at blanks is
    // sound, but such a point stays escaped in the result.
    f >> a >> b >> c >> d >> point;
    points.push_back(point);
  }
  return points;
}

ScratchFolder::ScratchFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/portwatch-disk-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a zero
  // byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) {
    char real[PATH_MAX];
    // Resolving symbolic links makes folder comparable with the paths the kernel reports for
    // mounts and backing files. If mkdtemp failed, folder stays empty.
    folder = realpath(buffer.data(), real) ? real : buffer.data();
  }
}

ScratchFolder::~ScratchFolder() {
  // This check matters for more than speed: with an empty folder the prefix below would be "/" and
  // match mounts all over the machine.
  if (folder.empty()) return;
  // No mount may outlive the test: take down whatever lies under our folder.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> points;
    // The slash after folder is part of the comparison, so a neighbour whose name merely starts
    // the same way does not match.
    for (const std::string& point : mount_points())
      if (point.compare(0, folder.size() + 1, folder + "/") == 0) points.push_back(point);
    if (points.empty()) break;
    // A plain unmount comes first; when it fails, for example because the mount is busy,
    // MNT_DETACH takes it out of the tree at once. The next round reads the table again to see
    // what is left.
    for (const std::string& p : points)
      if (umount2(p.c_str(), 0) != 0) umount2(p.c_str(), MNT_DETACH);
    usleep(100000);
  }
  std::error_code ec;
  // Removal comes after the unmounting because remove_all would descend into a volume still
  // mounted here and delete its files. The error_code form keeps file system errors from being
  // thrown out of a destructor.
  std::filesystem::remove_all(folder, ec);
}

LoopImage::LoopImage(const std::string& folder, uint64_t bytes, const std::string& file_name)
    : image_path(folder + "/" + file_name) {
  int fd = open(image_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // ftruncate sets the length without writing data, so the image is sparse and reads as zeros.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) perror("ftruncate");
    close(fd);
  }
}

// The image file itself stays. With a ScratchFolder as its home, declare the LoopImage after the
// folder, so that the device is released before the folder is removed.
LoopImage::~LoopImage() {
  detach();
}

std::string attach_loop_device(const std::string& image, const LoopAttach& how, std::string& why) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    why = std::string("loop-control: ") + strerror(errno);
    return "";
  }
  int file = open(image.c_str(), (how.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (file < 0) {
    why = std::string("image: ") + strerror(errno);
    close(control);
    return "";
  }
  std::string name;
  // Other tests take free devices too: a device taken between the two calls
  // answers EBUSY, and we ask for the next.
  for (int tries = 0; tries < 20 && name.empty(); ++tries) {
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      why = std::string("LOOP_CTL_GET_FREE: ") + strerror(errno);
      break;
    }
    std::string path = "/dev/loop" + std::to_string(number);
    int dev = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A device node that cannot be opened yet costs 10 ms and one of the 20 tries.
    if (dev < 0) {
      usleep(10000);
      continue;
    }
    // LOOP_CONFIGURE takes the backing file and all settings in one call, so the device is not
    // visible with the file but without its offset or limit. The braces zero the fields not set
    // here.
    loop_config config{};
    config.fd = static_cast<uint32_t>(file);
    config.block_size = 512;
    config.info.lo_offset = how.offset;
    config.info.lo_sizelimit = how.size_limit;
    config.info.lo_flags = (how.partition_scan ? LO_FLAGS_PARTSCAN : 0) | (how.read_only ? LO_FLAGS_READ_ONLY : 0);
    // snprintf cuts a path too long for this field. detach_loop_device compares sysfs's
    // backing_file instead, so the cut does no harm there.
    snprintf(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE, "%s", image.c_str());
    // EBUSY leaves why untouched and the loop asks again. Text from an earlier error can remain
    // after a later success, so judge the outcome by the returned name.
    if (ioctl(dev, LOOP_CONFIGURE, &config) == 0) name = "loop" + std::to_string(number);
    else if (errno != EBUSY) why = std::string("LOOP_CONFIGURE: ") + strerror(errno);
    close(dev);
  }
  // The kernel keeps its own reference to the backing file, so an attached device survives this
  // close.
  close(file);
  close(control);
  if (name.empty() && why.empty()) why = "no free loop device";
  return name;
}

void detach_loop_device(const std::string& name, const std::string& image) {
  if (name.empty()) return;
  // Only our own device, and only while it still holds our image.
  std::ifstream in("/sys/block/" + name + "/loop/backing_file");
  // A device with no backing file leaves this empty, and the comparison below then returns without
  // touching the device.
  std::string backing;
  std::getline(in, backing);
  char real[PATH_MAX];
  // sysfs shows the resolved path while image may go through a symbolic link, so both forms are
  // accepted.
  std::string ours = realpath(image.c_str(), real) ? real : image;
  if (backing != ours && backing != image) return;
  int dev = open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC);
  if (dev < 0) return;
  // Only EBUSY is retried, 50 times at 20 ms, about one second; any other error ends the loop at
  // once.
  for (int tries = 0; tries < 50 && ioctl(dev, LOOP_CLR_FD, 0) != 0 && errno == EBUSY; ++tries) usleep(20000);
  close(dev);
}

bool LoopImage::attach(std::string& why, bool read_only) {
  // An attached image returns true whatever read_only says; to change the mode, detach first.
  if (attached()) return true;
  LoopAttach how;
  how.read_only = read_only;
  name = attach_loop_device(image_path, how, why);
  return !name.empty();
}

bool LoopImage::change_backing(const std::string& other_image, std::string& why) {
  int dev = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  int file = open(other_image.c_str(), O_RDONLY | O_CLOEXEC);
  bool done = dev >= 0 && file >= 0 && ioctl(dev, LOOP_CHANGE_FD, file) == 0;
  // errno is read before the closes below, which could overwrite it.
  if (!done) why = std::string("LOOP_CHANGE_FD: ") + strerror(errno);
  if (file >= 0) close(file);
  if (dev >= 0) close(dev);
  // detach, read_at, write_at and digest all go by image_path, so it must follow the device; with
  // the old path, detach would take the device for someone else's.
  if (done) image_path = other_image;
  return done;
}

void LoopImage::detach() {
  detach_loop_device(name, image_path);
  // With the name empty, a second detach, such as the destructor's, does nothing.
  name.clear();
}

void LoopImage::write_at(uint64_t offset, const void* data, size_t size) {
  int fd = open(image_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (pwrite(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) perror("pwrite");
  fsync(fd);
  close(fd);
}

std::vector<uint8_t> LoopImage::read_at(uint64_t offset, size_t size) const {
  std::vector<uint8_t> out(size, 0);
  int fd = open(image_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  ssize_t n = pread(fd, out.data(), size, static_cast<off_t>(offset));
  // The result shrinks to what was read: 512 bytes asked for 100 bytes before the end give 100. An
  // image that cannot be opened gives size zeros instead.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fd);
  return out;
}

std::string image_digest(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::vector<uint8_t> block(1 << 20);
  uint32_t crc = 0;
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, block.data(), block.size())) > 0) {
    // The checksum is carried from block to block, so the 1 MiB block size does not affect it, and
    // n always fits the int32_t.
    crc = crc32_update(crc, block.data(), static_cast<int32_t>(n));
    total += static_cast<uint64_t>(n);
  }
  close(fd);
  return std::to_string(total) + ":" + std::to_string(crc);
}

bool scanned_drive(DiskLayer& disks, const LoopImage& image, DriveEntry& entry) {
  for (const DriveEntry& e : disks.scan_usb_drives())
    if (e.kernel_name == image.device_name()) {
      // entry is written only on a match; otherwise the caller's value stays as it was.
      entry = e;
      return true;
    }
  return false;
}
