// Helpers of the guest tests.
#include "tests/guest/guest_support.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "build_config.h"

using namespace std::chrono_literals;

// Finds disks, USB devices and hidraw nodes through /sys, and runs one simulated machine as two
// child processes: the simulator, which listens on a socket in its bus folder, and the bridge,
// which is started with that socket and a serial number. The serial ties both sides together:
// plug() and unplug() poll sysfs until a node carrying it appears or goes. start_machine() has to
// succeed before plug(), because the socket handed to the bridge must exist by then. The lookups
// return an empty string for "not there", so a caller can poll them.
bool running_in_guest() {
  // A variable set to an empty string counts as not set.
  const char* v = std::getenv("PORTWATCH_GUEST");
  return v && *v;
}

bool guest_has_uhid() {
  struct stat st {};
  return ::stat("/dev/uhid", &st) == 0 && S_ISCHR(st.st_mode);
}

bool wait_for_udev_queue(std::chrono::milliseconds limit) {
  udev* context = udev_new();
  if (!context) return false;
  udev_queue* queue = udev_queue_new(context);
  // Without a queue the result is false at once, with no waiting.
  bool empty = queue && wait_until([&] { return udev_queue_get_queue_is_empty(queue) != 0; }, limit);
  if (queue) udev_queue_unref(queue);
  udev_unref(context);
  return empty;
}

std::string disk_on(const std::string& part_of_path) {
  for (const char* name : {"sda", "sdb", "sdc", "vda", "vdb"}) {
    char real[4096];
    std::string link = std::string("/sys/block/") + name;
    // The link resolves to the full device path, which names the bus: sda on a stick gives
    // something like /sys/devices/.../usb1/1-1/.../block/sda and so matches "/usb". Names that do
    // not exist fail in realpath and are passed over; the first match in list order wins.
    if (::realpath(link.c_str(), real) && std::strstr(real, part_of_path.c_str())) return name;
  }
  return {};
}

std::string usb_device_with_serial(const std::string& serial) {
  DIR* dir = ::opendir("/sys/bus/usb/devices");
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // A colon marks an interface of a device, such as 1-1:1.0, not the device itself.
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
    std::ifstream in("/sys/bus/usb/devices/" + name + "/serial");
    std::string line;
    if (std::getline(in, line) && line == serial) found = name;
  }
  ::closedir(dir);
  return found;
}

std::string hidraw_node_with_serial(const std::string& serial) {
  DIR* dir = ::opendir("/sys/class/hidraw");
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("hidraw", 0) != 0) continue;
    std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
    std::string line;
    while (std::getline(uevent, line))
      if (line == "HID_UNIQ=" + serial) found = "/dev/" + name;
  }
  ::closedir(dir);
  struct stat st {};
  if (!found.empty() && ::stat(found.c_str(), &st) != 0) found.clear();  // udev or devtmpfs not there yet
  return found;
}

BridgedMachine::BridgedMachine(const std::string& folder, const std::string& name, std::vector<std::string> sim_args,
                               uint16_t product_id)
    : bus_(folder + "/bus_" + name), name_(name), serial_("PW-" + name), sim_args_(std::move(sim_args)),
      product_id_(product_id) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x-%04x-", unsigned(portwatch::kVendorId), unsigned(product_id));
  // For product 0x0102 and name "hid_a" the file name ends in "-0102-hid_a.hid". start_machine()
  // waits for exactly this path, so it must stay equal to the name the simulator gives its socket.
  socket_ = bus_ + "/" + ids + name + ".hid";
}

BridgedMachine::~BridgedMachine() {
  if (bridge_) unplug();
  stop_machine();
}

bool BridgedMachine::start_machine() {
  ::mkdir(bus_.c_str(), 0755);
  // The product ID goes over in decimal here, but stands as four hex digits in the socket name.
  std::vector<std::string> args = {"--bus", bus_, "--name", name_, "--pid", std::to_string(product_id_)};
  args.insert(args.end(), sim_args_.begin(), sim_args_.end());
  if (!sim_.start(PORTWATCH_SIM_EXE, args, bus_, {})) return false;
  return wait_until([&] {
    struct stat st {};
    return ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }, 20s);
}

bool BridgedMachine::plug() {
  bridge_ = std::make_unique<ChildProcess>();
  if (!bridge_->start(PORTWATCH_UHID_EXE, {"--machine", socket_, "--serial", serial_}, bus_, {})) return false;
  bool up = wait_until([&] {
    node_ = hidraw_node_with_serial(serial_);
    // A bridge that ends early stops the polling instead of using up the 20 seconds; node_ is then
    // still empty and the result is false.
    return !node_.empty() || bridge_->wait_for_exit(0ms);
  }, 20s);
  return up && !node_.empty();
}

bool BridgedMachine::unplug() {
  if (!bridge_) return false;
  bridge_->signal(SIGTERM);
  bool ended = bridge_->wait_for_exit(10s) && bridge_->exited_with(0);
  // Dropping the bridge makes a second unplug() return false and keeps the destructor from
  // unplugging again. node_ is not cleared, so node() still gives the old path afterwards.
  bridge_.reset();
  bool gone = wait_until([&] { return hidraw_node_with_serial(serial_).empty(); }, 10s);
  // Unplugged means udev is done with it too.
  return ended && gone && wait_for_udev_queue(20s);
}

void BridgedMachine::stop_machine() {
  if (sim_.pid > 0 && !sim_.exited) {
    sim_.signal(SIGTERM);
    if (!sim_.wait_for_exit(10s)) sim_.signal(SIGKILL);
  }
}
