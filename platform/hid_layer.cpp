// hidraw through hidapi, and the virtual HID bus of SOCK_SEQPACKET sockets.
#include "platform/hid_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// ---- hidraw ----

bool hidapi_ready() {
  // hid_init runs once per process, at the first use. Its result stays in ready, so a failed start
  // is not tried again and hidraw then offers no devices.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = hid_init() == 0; });
  return ready;
}

// /dev/hidraw2 before /dev/hidraw10, whatever order udev lists them in.
bool hidraw_path_less(const std::string& a, const std::string& b) {
  // Comparing lengths first puts numbers in numeric order, as the paths differ just in the digits
  // at their end: /dev/hidraw2 has 12 characters, /dev/hidraw10 has 13. Plain string order would
  // put 10 first.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// hidapi 0.13 frees garbage when hid_open_path meets a node of another kind,
// so only hidraw character devices get that far.
bool is_hidraw_node(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev), minor(st.st_rdev));
  char target[512];
  // readlink writes no terminator, hence the spare byte and the explicit zero below.
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  // The kernel's link ends in the subsystem's name, so a target such as ../../../../class/hidraw
  // yields "hidraw".
  const char* base = std::strrchr(target, '/');
  return std::strcmp(base ? base + 1 : target, "hidraw") == 0;
}

// Owns the hidapi handle and closes it when destroyed. The path is kept so that a failed write can
// be told apart from a vanished node.
class HidrawDevice : public HidDevice {
 public:
  HidrawDevice(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
  ~HidrawDevice() override { hid_close(device_); }

  HidIo write_report(const uint8_t report[HID_REPORT_SIZE]) override {
    int written = hid_write(device_, report, HID_REPORT_SIZE);
    // Saved at once, because the stat in node_gone may overwrite errno.
    int error = errno;
    if (written >= 0) return HidIo::ok;
    return node_gone(error) ? HidIo::gone : HidIo::failed;
  }

  // hidraw hands over the 64 bytes without the report ID; ours is always 0.
  HidIo read_report(uint8_t report[HID_REPORT_SIZE]) override {
    // Clearing the buffer sets the report ID byte to 0 and leaves zeros after an input report
    // shorter than full length. The data itself goes in from report + 1. Timeout 0 makes the read
    // return at once when nothing waits.
    std::memset(report, 0, HID_REPORT_SIZE);
    int n = hid_read_timeout(device_, report + 1, HID_REPORT_SIZE - 1, 0);
    if (n > 0) return HidIo::ok;
    if (n == 0) return HidIo::nothing;
    // hidapi gives -1 for a hang-up or a failed read of the node: the device left.
    return HidIo::gone;
  }

 private:
  // Some error numbers already mean the device left. For the others the node's path decides: if
  // stat no longer finds it, the device is gone, else the write merely failed.
  bool node_gone(int error) const {
    if (error == ENODEV || error == ESHUTDOWN || error == EPIPE) return true;
    struct stat st {};
    return ::stat(path_.c_str(), &st) != 0;
  }

  hid_device* device_;
  std::string path_;
};

// ---- bus ----

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Carries one report per datagram over a connected socket and owns that descriptor. Both
// directions pass MSG_DONTWAIT, so they do not depend on the descriptor being in non-blocking
// mode.
class SeqpacketDevice : public HidDevice {
 public:
  explicit SeqpacketDevice(int fd) : fd_(fd) {}
  ~SeqpacketDevice() override { ::close(fd_); }

  HidIo write_report(const uint8_t report[HID_REPORT_SIZE]) override {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE could end the
      // program.
      ssize_t n = ::send(fd_, report, HID_REPORT_SIZE, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n == ssize_t(HID_REPORT_SIZE)) return HidIo::ok;
      if (n >= 0) return HidIo::failed;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A machine that stopped reading gets a moment, never the message loop.
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, 100);
        // Room in the queue is looked at before hang-up: the repeated send then reports for itself
        // if the peer has left. After 100 ms without room the write fails, but the device is not
        // declared gone.
        if (ready > 0 && (p.revents & POLLOUT)) continue;
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) return HidIo::gone;
        return HidIo::failed;
      }
      return HidIo::gone;
    }
  }

  HidIo read_report(uint8_t report[HID_REPORT_SIZE]) override {
    // MSG_TRUNC makes recv return the datagram's real length even when it exceeds the buffer. A
    // datagram longer than a report therefore fails the size test below instead of passing as a
    // cut-off one.
    uint8_t datagram[HID_REPORT_SIZE + 1];
    for (;;) {
      ssize_t n = ::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return HidIo::nothing;
        return HidIo::gone;
      }
      if (n == 0 && peer_closed()) return HidIo::gone;
      // The loop moves on to the next queued datagram, so stray sizes do not hide a report behind
      // them. The caller's buffer is written only for a datagram of the exact size.
      if (n != ssize_t(HID_REPORT_SIZE)) continue;  // not a report: ignored
      std::memcpy(report, datagram, HID_REPORT_SIZE);
      return HidIo::ok;
    }
  }

 private:
  // recv gives 0 both for an empty datagram and for the end of the connection.
  bool peer_closed() const {
    // A poll with timeout 0 looks at the connection state without waiting. POLLRDHUP must be asked
    // for, while POLLHUP and POLLERR are reported unasked.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
  }

  int fd_;
};

}  // namespace

// ---- hidraw back end ----

std::vector<HidDeviceEntry> enumerate_hidraw(uint16_t vendor_id, uint16_t product_id) {
  std::vector<HidDeviceEntry> found;
  if (!hidapi_ready()) return found;
  hid_device_info* list = hid_enumerate(vendor_id, product_id);
  for (hid_device_info* d = list; d; d = d->next) {
    // hid_enumerate takes an ID of 0 as a wildcard; this second comparison makes 0 match nothing
    // but 0.
    if (!d->path || d->vendor_id != vendor_id || d->product_id != product_id) continue;
    std::string path = d->path;
    // hidapi lists a node once per top-level usage; the machine is one device.
    bool seen = std::any_of(found.begin(), found.end(), [&](const HidDeviceEntry& e) { return e.path == path; });
    if (!seen) found.push_back({path, d->vendor_id, d->product_id});
  }
  hid_free_enumeration(list);
  std::sort(found.begin(), found.end(),
            [](const HidDeviceEntry& a, const HidDeviceEntry& b) { return hidraw_path_less(a.path, b.path); });
  return found;
}

std::unique_ptr<HidDevice> open_hidraw(const char* path, uint16_t vendor_id, uint16_t product_id, int* error) {
  int ignored = 0;
  // Binding to a local when the caller passed no error lets the code below assign why without null
  // tests.
  int& why = error ? *error : ignored;
  why = 0;
  if (!path || !*path || !hidapi_ready()) return nullptr;
  struct stat st {};
  // The node's kind must be settled before hid_open_path sees the path. A missing path or another
  // kind of node returns null with why still 0.
  if (::stat(path, &st) != 0 || !is_hidraw_node(st)) return nullptr;
  hid_device* device = hid_open_path(path);
  if (!device) {
    // hidapi keeps no errno: one open of our own tells why. A node refused to
    // us is one of the machines only when udev lists it under their IDs (any
    // HID device's node can refuse).
    int probe = ::open(path, O_RDWR | O_CLOEXEC);
    // Our own open succeeded, so there is no errno to report and why stays 0.
    if (probe >= 0) {
      ::close(probe);
      return nullptr;
    }
    // Kept before the enumeration, which can change errno. With EACCES, for example, the caller
    // gets EACCES if the path is in the list and 0 if not.
    int refused = errno;
    std::vector<HidDeviceEntry> family = enumerate_hidraw(vendor_id, product_id);
    if (std::any_of(family.begin(), family.end(), [&](const HidDeviceEntry& e) { return e.path == path; }))
      why = refused;
    return nullptr;
  }
  // The IDs are checked on the opened device itself, since the path alone does not tell which
  // device it is. Until HidrawDevice takes the handle, it has to be closed here.
  hid_device_info* info = hid_get_device_info(device);
  if (!info || info->vendor_id != vendor_id || info->product_id != product_id) {
    hid_close(device);
    return nullptr;
  }
  return std::make_unique<HidrawDevice>(device, path);
}

// ---- bus ----

std::string hid_bus_folder() {
  const char* value = std::getenv("PORTWATCH_HID_BUS");
  if (!value || !*value) return {};
  // Trailing slashes go so that paths can be built and compared with one separator; the root
  // folder "/" keeps its own.
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Accepts a name only in full, e.g. "1234-00ab-x.hid" (15 characters) gives 0x1234 and 0x00ab. The
// length test comes first because the fixed positions up to 9 are read after it. Either output may
// be null, and neither is written when the name is rejected.
bool parse_bus_device_name(const char* name, uint16_t* vendor_id, uint16_t* product_id) {
  if (!name) return false;
  size_t length = std::strlen(name);
  // 4 + 1 + 4 + 1 + at least one name character + ".hid"
  if (length < 15 || std::strcmp(name + length - 4, ".hid") != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (!is_lower_hex(name[i]) || !is_lower_hex(name[5 + i])) return false;
  if (name[4] != '-' || name[9] != '-') return false;
  for (size_t i = 10; i < length - 4; ++i)
    if (!is_name_char(name[i])) return false;
  // Four checked hex digits give at most 0xffff, so the conversion cannot fail or lose bits.
  uint16_t vendor = uint16_t(std::strtoul(std::string(name, 4).c_str(), nullptr, 16));
  uint16_t product = uint16_t(std::strtoul(std::string(name + 5, 4).c_str(), nullptr, 16));
  if (vendor_id) *vendor_id = vendor;
  if (product_id) *product_id = product;
  return true;
}

// Builds the form parse_bus_device_name reads: %04x gives lower case and leading zeros, so 0xab
// becomes 00ab. The name part is not checked here.
std::string bus_device_name(uint16_t vendor_id, uint16_t product_id, const char* name) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x-%04x-", unsigned(vendor_id), unsigned(product_id));
  return std::string(ids) + name + ".hid";
}

// A comparison of text alone, without touching the file system. With folder /tmp/bus, /tmp/bus/a
// passes, /tmp/bus2/a fails at the separator, and /tmp/bus/x/a fails on the further slash.
bool is_bus_device_path(const std::string& folder, const char* path) {
  if (folder.empty() || !path) return false;
  size_t n = folder.size();
  if (std::strncmp(path, folder.c_str(), n) != 0) return false;
  const char* rest = path + n;
  if (folder != "/") {
    if (*rest != '/') return false;
    ++rest;
  }
  return *rest && !std::strchr(rest, '/');
}

std::vector<HidDeviceEntry> enumerate_bus(const std::string& folder, uint16_t vendor_id, uint16_t product_id) {
  std::vector<HidDeviceEntry> found;
  if (folder.empty()) return found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    uint16_t vendor = 0, product = 0;
    if (!parse_bus_device_name(entry->d_name, &vendor, &product)) continue;
    if (vendor != vendor_id || product != product_id) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned char
  // The root folder gets no second slash, so the paths listed here also pass is_bus_device_path.
  std::string prefix = folder == "/" ? std::string("/") : folder + "/";
  for (const std::string& name : names) {
    std::string path = prefix + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket is left out, as is an entry that
    // vanished since the folder was read.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    found.push_back({path, vendor_id, product_id});
  }
  return found;
}

std::unique_ptr<HidDevice> open_bus_device(const char* path, uint16_t vendor_id, uint16_t product_id, int* error) {
  int ignored = 0;
  int& why = error ? *error : ignored;
  why = 0;
  if (!path) return nullptr;
  // On the bus the file name is the source of the IDs, so a mismatch is found before a socket is
  // made.
  const char* slash = std::strrchr(path, '/');
  uint16_t vendor = 0, product = 0;
  if (!parse_bus_device_name(slash ? slash + 1 : path, &vendor, &product)) return nullptr;
  if (vendor != vendor_id || product != product_id) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = errno;
    return nullptr;
  }
  // Non-blocking: a listener whose queue is full counts as refused instead of
  // holding up the message loop.
  if (connect_unix_path(fd, path) != 0) {
    // Read before close, which may change errno.
    why = errno;
    ::close(fd);
    return nullptr;
  }
  // From here the returned object closes fd; the failure path above had to do it itself.
  return make_seqpacket_hid_device(fd);
}

std::unique_ptr<HidDevice> make_seqpacket_hid_device(int fd) { return std::make_unique<SeqpacketDevice>(fd); }

// ---- both ----

std::vector<HidDeviceEntry> PlatformHidBackend::enumerate(uint16_t vendor_id, uint16_t product_id) {
  std::vector<HidDeviceEntry> found = enumerate_hidraw(vendor_id, product_id);
  std::vector<HidDeviceEntry> bus = enumerate_bus(hid_bus_folder(), vendor_id, product_id);
  found.insert(found.end(), bus.begin(), bus.end());
  return found;
}

std::unique_ptr<HidDevice> PlatformHidBackend::open(const char* path, uint16_t vendor_id, uint16_t product_id) {
  // Reset on each call, so last_open_error speaks of the latest open and not an earlier one.
  open_error = 0;
  if (!path) return nullptr;
  // The folder is read from the environment again for each open. Without a bus folder the test is
  // false and the path goes to hidraw.
  if (is_bus_device_path(hid_bus_folder(), path)) return open_bus_device(path, vendor_id, product_id, &open_error);
  return open_hidraw(path, vendor_id, product_id, &open_error);
}
