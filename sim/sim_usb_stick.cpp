// The guest's USB stick handed over and taken back through sysfs.
#include "sim/sim_usb_stick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* USB_DEVICES = "/sys/bus/usb/devices/";
constexpr const char* USB_STORAGE = "/sys/bus/usb/drivers/usb-storage";
constexpr const char* QEMU_VENDOR = "46f4";
constexpr auto DISK_WAIT = std::chrono::seconds(30);

// Sysfs ends an attribute with a newline, so "46f4\n" is cut to "46f4" before it is compared. A
// file that cannot be read gives an empty string, which the callers take as a mismatch or as not
// ready yet.
std::string first_line(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) return std::string();
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// USB device names are bus-port[.port...]: nothing that can leave the folder.
bool usb_device_name(const std::string& name) {
  // The dash is required, so "1-1.4" passes while a root hub's "usb1" does not.
  if (name.empty() || name.size() > 32 || name.find('-') == std::string::npos) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return name.front() != '.' && name.find("..") == std::string::npos;
}

bool write_sysfs(const std::string& path, const std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A sysfs attribute takes its value from one write call, so a short write counts as a failure
  // and is not continued.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!ok) error = "cannot write " + text + " to " + path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace

// The checks run from the environment to the name to the device itself, and the first that fails
// fills refused_. The name must pass before it is joined into a path, because the later checks
// read files below that path.
GuestUsbStick::GuestUsbStick(const std::string& name) : name_(name) {
  const char* guest = std::getenv("PORTWATCH_GUEST");
  const char* serial = std::getenv("PORTWATCH_GUEST_STICK");
  if (!guest || !*guest || !serial || !*serial) {
    refused_ = "not in the guest of scripts/guest-test with a stick (--stick): no USB device is ever touched here";
    return;
  }
  if (!usb_device_name(name)) {
    refused_ = "not a USB device name: " + name;
    return;
  }
  const std::string device = USB_DEVICES + name;
  // serial is known to be non-empty here, so a device that is absent, whose attributes read as
  // empty, cannot match.
  if (first_line(device + "/idVendor") != QEMU_VENDOR || first_line(device + "/serial") != serial) {
    refused_ = name + " is not the guest runner's stick (QEMU vendor " + QEMU_VENDOR + ", serial " + serial + ")";
    return;
  }
  // The mass-storage interface of its one configuration.
  interface_ = name + ":1.0";
  // 08 is the USB class code for mass storage, written in sysfs as two hex digits.
  if (first_line(USB_DEVICES + interface_ + "/bInterfaceClass") != "08") {
    refused_ = interface_ + " is not a mass-storage interface";
    interface_.clear();
  }
}

std::string GuestUsbStick::interface_folder() const { return USB_DEVICES + interface_; }

// The driver link exists only while some driver holds the interface. Without it read_symlink sets
// ec, and the answer is false.
bool GuestUsbStick::bound() const {
  if (!refused_.empty()) return false;
  std::error_code ec;
  fs::path driver = fs::read_symlink(interface_folder() + "/driver", ec);
  return !ec && driver.filename() == "usb-storage";
}

std::string GuestUsbStick::disk_node() const {
  // .../NAME:1.0/hostN/targetN:0:0/N:0:0:0/block/sdX
  std::error_code ec;
  for (fs::recursive_directory_iterator it(interface_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    // Counted from the interface folder, hostN is at depth 0 and sdX at depth 4, so nothing deeper
    // needs to be searched.
    if (it.depth() > 5) it.disable_recursion_pending();
    const fs::path& p = it->path();
    // Only a direct child of block is the whole disk; a partition such as sdb1 lies inside sdb and
    // is passed over.
    if (p.parent_path().filename() != "block") continue;
    const std::string number = first_line(p.string() + "/dev");
    unsigned major = 0, minor = 0;
    if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) return std::string();
    // A disk can be listed before its capacity is known. The empty result makes hand_over ask
    // again.
    if (first_line(p.string() + "/size") == "0" || first_line(p.string() + "/size").empty()) return std::string();
    std::string node = "/dev/" + p.filename().string();
    struct stat st {};
    // The node must carry the device number sysfs gives, for example 8:16, so a node left from
    // another disk or not yet made is not returned.
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != makedev(major, minor))
      return std::string();
    return node;
  }
  return std::string();
}

bool GuestUsbStick::hand_over(std::string& disk, std::string& error) {
  if (!refused_.empty()) {
    error = refused_;
    return false;
  }
  if (!bound() && !write_sysfs(std::string(USB_STORAGE) + "/bind", interface_, error)) return false;
  const auto deadline = std::chrono::steady_clock::now() + DISK_WAIT;
  // The bind write can return before the kernel has scanned the disk, so the node is polled for
  // every 50 ms until the deadline.
  while ((disk = disk_node()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "no disk appeared on " + interface_;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool GuestUsbStick::take_back(std::string& error) {
  if (!refused_.empty()) {
    error = refused_;
    return false;
  }
  // An interface that is already unbound counts as taken back, so a repeated call succeeds without
  // a write.
  return !bound() || write_sysfs(std::string(USB_STORAGE) + "/unbind", interface_, error);
}

bool GuestUsbStick::write_mark(const uint8_t* bytes, size_t n, uint64_t offset, std::string& error) {
  std::string disk;
  if (!hand_over(disk, error)) return false;
  bool ok = false;
  int fd = ::open(disk.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + disk + ": " + std::strerror(errno);
  } else {
    // The write lands in the page cache first; fsync must push it to the stick before take_back
    // removes the disk.
    ok = ::pwrite(fd, bytes, n, off_t(offset)) == ssize_t(n) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) error = "cannot write the mark to " + disk;
  }
  std::string back_error;
  if (!take_back(back_error)) {
    // The stick is taken back even after a failed write, and the write's error is then the one
    // kept.
    if (ok) error = back_error;
    ok = false;
  }
  return ok;
}
