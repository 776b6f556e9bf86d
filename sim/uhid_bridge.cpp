// UhidBridge: moves reports between /dev/uhid and a simulated machine's socket.
#include "sim/uhid_bridge.h"

#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bounded copy into a fixed kernel text field, always terminated.
template <size_t N>
void copy_text(uint8_t (&field)[N], const std::string& text) {
  std::snprintf(reinterpret_cast<char*>(field), N, "%s", text.c_str());
}

}  // namespace

const std::vector<uint8_t>& machine_report_descriptor() {
  static const std::vector<uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // usage page: vendor defined 0xFF00
      0x09, 0x01,        // usage 1
      0xA1, 0x01,        // collection: application
      0x09, 0x02,        //   usage 2
      0x15, 0x00,        //   logical minimum 0
      0x26, 0xFF, 0x00,  //   logical maximum 255
      0x75, 0x08,        //   report size 8 bits
      0x95, 0x40,        //   report count 64
      0x81, 0x02,        //   input: data, variable, absolute
      0x09, 0x03,        //   usage 3
      0x15, 0x00,        //   logical minimum 0
      0x26, 0xFF, 0x00,  //   logical maximum 255
      0x75, 0x08,        //   report size 8 bits
      0x95, 0x40,        //   report count 64
      0x91, 0x02,        //   output: data, variable, absolute
      0xC0,              // end collection
  };
  return descriptor;
}

UhidBridge::UhidBridge(int uhid_fd, int machine_fd) : uhid_fd_(uhid_fd), machine_fd_(machine_fd) {}

UhidBridge::~UhidBridge() {
  destroy();
  if (uhid_fd_ >= 0) ::close(uhid_fd_);
  if (machine_fd_ >= 0) ::close(machine_fd_);
}

bool UhidBridge::write_event(const void* event, size_t size) {
  for (;;) {
    ssize_t n = ::write(uhid_fd_, event, size);
    if (n == ssize_t(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) errno = EIO;
    return false;
  }
}

bool UhidBridge::create(const UhidIdentity& identity) {
  uhid_event event{};
  event.type = UHID_CREATE2;
  uhid_create2_req& create = event.u.create2;
  copy_text(create.name, identity.name);
  copy_text(create.phys, identity.phys);
  copy_text(create.uniq, identity.uniq);
  const std::vector<uint8_t>& descriptor = machine_report_descriptor();
  std::memcpy(create.rd_data, descriptor.data(), descriptor.size());
  create.rd_size = uint16_t(descriptor.size());
  create.bus = 0x03;  // BUS_USB: the machines are USB devices
  create.vendor = identity.vendor_id;
  create.product = identity.product_id;
  create.version = 0x0100;
  create.country = 0;
  if (!write_event(&event, sizeof event)) return false;
  created_ = true;
  return true;
}

void UhidBridge::destroy() {
  if (!created_) return;
  uhid_event event{};
  event.type = UHID_DESTROY;
  write_event(&event, sizeof event);  // closing the fd destroys it as well
  created_ = false;
  opened_ = false;
}

bool UhidBridge::send_to_machine(const uint8_t* report, size_t size) {
  for (int tries = 0; tries < 50; ++tries) {
    ssize_t n = ::send(machine_fd_, report, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == ssize_t(size)) return true;
    if (n >= 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{machine_fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
  return true;  // a machine that stopped reading loses the report, as on the wire
}

// The machines have no feature reports: a request gets an error back, as a
// device that stalls it would give.
bool UhidBridge::refuse_report_request(const uhid_event& request) {
  uhid_event reply{};
  if (request.type == UHID_GET_REPORT) {
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = request.u.get_report.id;
    reply.u.get_report_reply.err = EIO;
  } else {
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.u.set_report.id;
    reply.u.set_report_reply.err = EIO;
  }
  return write_event(&reply, sizeof reply);
}

UhidBridge::Step UhidBridge::pump_uhid() {
  uhid_event event{};
  ssize_t n = ::read(uhid_fd_, &event, sizeof event);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Step::going;
  if (n <= 0) return Step::uhid_gone;
  if (size_t(n) < sizeof event.type) return Step::going;
  switch (event.type) {
    case UHID_OPEN:
      opened_ = true;
      break;
    case UHID_CLOSE:
      opened_ = false;
      break;
    case UHID_OUTPUT: {
      // hidraw hands the report on with its report number first (0 here), so
      // it is already the 65-byte report the machine reads. A report that
      // came without it gets the 0 put back in front.
      const uhid_output_req& out = event.u.output;
      uint8_t report[REPORT] = {};
      size_t size = out.size;
      if (size > sizeof out.data) size = sizeof out.data;
      if (size == REPORT) std::memcpy(report, out.data, REPORT);
      else if (size <= INPUT) std::memcpy(report + 1, out.data, size);
      else break;  // not a report of this device
      ++outputs_;
      if (!send_to_machine(report, REPORT)) return Step::machine_gone;
      break;
    }
    case UHID_GET_REPORT:
    case UHID_SET_REPORT:
      if (!refuse_report_request(event)) return Step::uhid_gone;
      break;
    default:  // start, stop and what later kernels add
      break;
  }
  return Step::going;
}

UhidBridge::Step UhidBridge::pump_machine() {
  for (;;) {
    uint8_t datagram[REPORT + 1];
    ssize_t n = ::recv(machine_fd_, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::going;
      return Step::machine_gone;
    }
    if (n == 0) {
      pollfd p{machine_fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return Step::machine_gone;
      continue;
    }
    if (n != ssize_t(REPORT)) continue;  // not a report
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = uint16_t(INPUT);
    std::memcpy(event.u.input2.data, datagram + 1, INPUT);  // no report ID on this device
    if (!write_event(&event, sizeof event)) return Step::uhid_gone;
    ++inputs_;
  }
}

uint16_t product_id_of_socket(const std::string& path, uint16_t fallback) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() < 10 || name[4] != '-' || name[9] != '-') return fallback;
  for (size_t i : {5u, 6u, 7u, 8u})
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return fallback;
  return uint16_t(std::strtoul(name.substr(5, 4).c_str(), nullptr, 16));
}
