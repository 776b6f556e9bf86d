// Helpers of the HID tests.
#include "tests/hid/hid_test_support.h"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/machine_info.h"
#include "link/command_machine.h"
#include "link/port_data.h"
#include "link/usbhidioc.h"
#include "platform/hid_layer.h"
#include "sim/sim_machine.h"
#include "tests/scratch_folder.h"

// Plays the machine's side for the HID tests and drives the transport from the program's side.
// Frames and reports are built as plain bytes; Listener and SocketpairBackend provide the
// machine's end of a connection, which drain and send_report read and write. With no timers
// running, exchange_frame and identify_with_engine loop with short sleeps and call receive_message
// themselves until they have a result or a deadline passes.
std::vector<uint8_t> command_frame(uint8_t letter, const std::vector<uint8_t>& data) {
  // For 'W' with the single data byte 01 this is 1 + 1 + 1 = 3, and the whole frame is 40 00 03 57
  // 01 9B, the length with its high byte first.
  const size_t length = 1 + data.size() + 1;
  std::vector<uint8_t> frame = {'@', uint8_t(length >> 8), uint8_t(length), letter};
  for (uint8_t b : data) frame.push_back(b);
  uint8_t sum = 0;
  // The cast keeps the low eight bits, so the sum wraps at 256.
  for (uint8_t b : frame) sum = uint8_t(sum + b);
  frame.push_back(sum);
  return frame;
}

SimProfile sim_profile(const char* name, const std::string& machine_id, const std::string& nickname) {
  // The name must be a known profile, since the result is dereferenced at once. The changes go to
  // a copy and leave the profile table alone.
  SimProfile profile = *find_sim_profile(name);
  profile.machine_id = machine_id;
  profile.nickname = nickname;
  return profile;
}

std::vector<uint8_t> exchange_frame(CUsbhidioc& hid, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> sent = frame;
  hid_write_callback(&hid, uint32_t(sent.size()), sent.data());
  std::vector<uint8_t> reply(HID_RECEIVE_BUFFER_SIZE);
  uint32_t length = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    // A long reply comes in several packets, so reading and asking for the finished reply
    // alternate until it is whole.
    if (hid.command_outstanding) hid.receive_message();
    if (hid_read_callback(&hid, &length, reply.data())) {
      reply.resize(length);
      return reply;
    }
    ::usleep(2000);
  }
  return {};
}

namespace {
// The engine hands the context pointer back with each event, which lets a static function reach
// this object.
struct EngineEvents {
  bool identified = false;
  static void on_event(void* context, uint32_t code, uint32_t, uint8_t*) {
    if (code == EVENT_IDENTIFIED) static_cast<EngineEvents*>(context)->identified = true;
  }
};
void ignore_debug(void*, const char*) {}
void ignore_port_data(void*, uint32_t, uint8_t*) {}
void ignore_auxiliary(void*, uint32_t, uint32_t) {}
}  // namespace

bool identify_with_engine(CUsbhidioc& hid, MACHINE_INFO& info, std::chrono::milliseconds limit) {
  auto engine = std::make_unique<COMMAND_MACHINE>(&info);
  EngineEvents events;
  engine->connect(hid_read_callback, &hid, hid_write_callback, &hid, ignore_debug, nullptr, ignore_port_data, nullptr,
                  ignore_auxiliary, nullptr, EngineEvents::on_event, &events);
  const auto end = std::chrono::steady_clock::now() + limit;
  // The sleep makes a tick at least a millisecond; input is read at ticks 0, 10, 20 and so on.
  for (int tick = 0; !events.identified && std::chrono::steady_clock::now() < end; ++tick) {
    engine->poll();
    if (tick % 10 == 0 && hid.command_outstanding) hid.receive_message();
    ::usleep(1000);
  }
  // The engine is declared before events and outlives it, so it must let go of the pointer to
  // events here.
  engine->disconnect();
  return events.identified;
}

Report machine_report(uint8_t total, uint8_t sequence, uint8_t payload_length, uint8_t fill) {
  Report r{};
  r[1] = 'M';
  r[2] = total;
  r[3] = sequence;
  r[4] = payload_length;
  // Payload starts at index 5, so 60 bytes fill 5 to 64. A larger payload_length is still written
  // to r[4] as given, but no more than 60 bytes follow.
  for (int i = 0; i < std::min<int>(payload_length, 60); ++i) r[5 + size_t(i)] = uint8_t(fill + i);
  return r;
}

TempFolder::TempFolder(const std::string& prefix) {
  path_ = make_scratch_folder(prefix);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The overload with an error code does not throw; an exception leaving a destructor would end
  // the test program.
  std::filesystem::remove_all(path_, ec);
}

Listener::Listener(const std::string& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind_unix_path(fd_, path.c_str()) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    // ok() tells from this value that binding or listening failed.
    fd_ = -1;
  }
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

int Listener::accept_one() {
  pollfd p{fd_, POLLIN, 0};
  // Gives up after 10 s, so a connection that never comes fails the test and does not hang it.
  if (::poll(&p, 1, 10000) <= 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::vector<std::vector<uint8_t>> drain(int fd) {
  std::vector<std::vector<uint8_t>> got;
  for (;;) {
    uint8_t buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // An empty queue, a closed peer and an error all end the loop alike; the caller sees only what
    // was received before.
    if (n <= 0) return got;
    got.emplace_back(buffer, buffer + n);
  }
}

bool send_datagram(int fd, const void* bytes, size_t n) {
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test program;
  // with it the result is false.
  return ::send(fd, bytes, n, MSG_NOSIGNAL) == ssize_t(n);
}

bool send_report(int fd, const Report& r) { return send_datagram(fd, r.data(), r.size()); }

SocketpairBackend::~SocketpairBackend() {
  for (auto& [path, fd] : peers) ::close(fd);
}

std::vector<HidDeviceEntry> SocketpairBackend::enumerate(uint16_t vendor_id, uint16_t product_id) {
  ++enumerations;
  std::vector<HidDeviceEntry> found;
  for (const HidDeviceEntry& e : entries)
    if (e.vendor_id == vendor_id && e.product_id == product_id) found.push_back(e);
  return found;
}

std::unique_ptr<HidDevice> SocketpairBackend::open(const char* path, uint16_t vendor_id, uint16_t product_id) {
  // Checked before the entries, so a device that is listed can still be made to fail on opening.
  if (std::find(refused.begin(), refused.end(), path) != refused.end()) return nullptr;
  bool known = std::any_of(entries.begin(), entries.end(), [&](const HidDeviceEntry& e) {
    return e.path == path && e.vendor_id == vendor_id && e.product_id == product_id;
  });
  if (!known) return nullptr;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  auto old = peers.find(path);
  // Opening a path again ends the earlier connection, and machine_end then returns the newest one.
  if (old != peers.end()) ::close(old->second);
  peers[path] = fds[1];
  return make_seqpacket_hid_device(fds[0]);
}

// The descriptor still belongs to the backend, which closes it; a test may shut it down but must
// not close it.
int SocketpairBackend::machine_end(const std::string& path) const {
  auto it = peers.find(path);
  return it == peers.end() ? -1 : it->second;
}
