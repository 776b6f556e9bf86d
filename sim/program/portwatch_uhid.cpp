// portwatch-uhid: plugs a simulated machine into the kernel's HID layer. It
// connects to a portwatch-sim socket and creates a uhid device with the
// family's IDs, so the machine appears as a hidraw node on the HID bus of USB;
// ending it (SIGTERM, SIGINT) or the machine leaving is the unplugging.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_config.h"
#include "common/unix_socket.h"
#include "sim/stop_signals.h"
#include "sim/uhid_bridge.h"

namespace {

// Joins a simulator's socket to the kernel's uhid device through a UhidBridge. main connects to
// the machine first, then opens uhid and creates the device, so no device appears for a machine
// that cannot be reached. The loop sleeps until either descriptor has something, lets the bridge
// pump that side and acts on the Step it returns. A stop signal or the machine leaving ends it
// with status 0, a failure of uhid or of the wait with 1; each way out of the loop leads to
// bridge.destroy().
volatile std::sig_atomic_t stop_requested = 0;
void on_stop_signal(int) { stop_requested = 1; }

void usage() {
  std::fprintf(stderr,
               "usage: portwatch-uhid --machine SOCKET [--pid N] [--name TEXT] [--serial TEXT] [--uhid PATH]\n"
               "  SOCKET is a portwatch-sim machine (BUS/VVVV-PPPP-NAME.hid); the product ID\n"
               "  defaults to the one in its name.\n");
}

// Returns a connected descriptor the caller must close, or -1 with errno set.
int connect_machine(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect_unix_path(fd, path.c_str()) != 0) {
    // close may change errno, and main prints the reason of the failed connect.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machine_path;
  std::string uhid_path = "/dev/uhid";
  std::string name = "portwatch simulated machine";
  std::string serial;
  // Negative means not given. Zero is a valid ID, so it cannot stand for that.
  long product_id = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    }
    // Every option except the help ones takes a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "portwatch-uhid: %s needs a value\n", arg.c_str());
      usage();
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--machine") machine_path = value;
    else if (arg == "--uhid") uhid_path = value;
    else if (arg == "--name") name = value;
    else if (arg == "--serial") serial = value;
    else if (arg == "--pid") {
      char* end = nullptr;
      unsigned long v = std::strtoul(value, &end, 0);
      // Refuses empty text, trailing characters and numbers that would be cut by the 16-bit
      // conversion further down.
      if (end == value || *end || v > 0xFFFF) {
        std::fprintf(stderr, "portwatch-uhid: bad product ID %s\n", value);
        return 2;
      }
      product_id = long(v);
    } else {
      std::fprintf(stderr, "portwatch-uhid: bad option %s\n", arg.c_str());
      usage();
      return 2;
    }
  }
  if (machine_path.empty()) {
    usage();
    return 2;
  }

  // The mask for ppoll below, which applies it during the wait alone; the handler then interrupts
  // the wait and the loop sees stop_requested.
  const sigset_t waiting_mask = take_stop_signals_only_while_waiting(on_stop_signal);

  int machine = connect_machine(machine_path);
  if (machine < 0) {
    std::fprintf(stderr, "portwatch-uhid: cannot reach the machine %s: %s\n", machine_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  int uhid = ::open(uhid_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (uhid < 0) {
    std::fprintf(stderr, "portwatch-uhid: cannot open %s: %s\n", uhid_path.c_str(), std::strerror(errno));
    ::close(machine);
    return 1;
  }
  UhidBridge bridge(uhid, machine);
  UhidIdentity identity;
  identity.vendor_id = portwatch::kVendorId;
  // An explicit --pid wins over the ID in the socket's name.
  identity.product_id = product_id >= 0 ? uint16_t(product_id)
                                        : product_id_of_socket(machine_path, portwatch::kProductIds[0]);
  identity.name = name;
  identity.phys = "portwatch-uhid";
  identity.uniq = serial;
  if (!bridge.create(identity)) {
    std::fprintf(stderr, "portwatch-uhid: uhid refused the device: %s\n", std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "portwatch-uhid: %04x:%04x plugged in for %s\n", unsigned(identity.vendor_id),
               unsigned(identity.product_id), machine_path.c_str());

  int status = 0;
  while (!stop_requested) {
    // Built anew on each turn, so revents starts at zero.
    pollfd p[2] = {{uhid, POLLIN, 0}, {machine, POLLIN, 0}};
    // There is no time limit, as all work here starts with one of the two descriptors or a signal.
    int ready = ::ppoll(p, 2, nullptr, &waiting_mask);
    if (ready < 0) {
      // Back to the loop's test, which ends the loop if the signal was a stop request.
      if (errno == EINTR) continue;
      status = 1;
      break;
    }
    UhidBridge::Step step = UhidBridge::Step::going;
    // Hangup and error count as work too: the bridge has to see them to report the end, and ppoll
    // would otherwise return at once again and again. The machine's side is pumped only if this
    // step is still going, so that its result cannot hide a failure here.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) step = bridge.pump_uhid();
    if (step == UhidBridge::Step::going && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
      step = bridge.pump_machine();
    if (step == UhidBridge::Step::machine_gone) {
      std::fprintf(stderr, "portwatch-uhid: the machine left; unplugging\n");
      break;
    }
    if (step == UhidBridge::Step::uhid_gone) {
      std::fprintf(stderr, "portwatch-uhid: uhid failed: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
  }
  bridge.destroy();
  return status;
}
