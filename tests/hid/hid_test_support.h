// Helpers of the HID tests: temporary bus folders, listening sockets and a
// layer whose devices are socketpairs held by the test.
#pragma once
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "link/hid_device.h"

class CUsbhidioc;
struct MACHINE_INFO;
struct SimProfile;

using Report = std::array<uint8_t, HID_REPORT_SIZE>;

// A command frame: '@', the length (the letter, the data and the sum), the
// letter, the data, the sum of every byte before it.
std::vector<uint8_t> command_frame(uint8_t letter, const std::vector<uint8_t>& data = {});
// The simulator's profile `name` with the machine ID and nickname its
// command line gives it.
SimProfile sim_profile(const char* name, const std::string& machine_id, const std::string& nickname);
// Writes a frame through the transport, then polls as the 10 ms timer does
// until the reply is complete; empty when none came within 10 s.
std::vector<uint8_t> exchange_frame(CUsbhidioc& hid, const std::vector<uint8_t>& frame);

// Runs the protocol engine over the transport as the program's timers do
// (a tick each millisecond, the input read every tenth) until it reports the
// machine identified or the limit passes; true when identified.
bool identify_with_engine(CUsbhidioc& hid, MACHINE_INFO& info, std::chrono::milliseconds limit);

// A reply packet as a machine sends it.
Report machine_report(uint8_t total, uint8_t sequence, uint8_t payload_length, uint8_t fill);

class TempFolder {
 public:
  // prefix: the folder name's start, inside the environment's temporary folder
  explicit TempFolder(const std::string& prefix = "pw_hid_");
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A listening SOCK_SEQPACKET socket at path (closed and unlinked at the end).
class Listener {
 public:
  explicit Listener(const std::string& path);
  ~Listener();
  bool ok() const { return fd_ >= 0; }
  int accept_one();  // waits for a connection; -1 on failure
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Datagrams on a socket, read without waiting.
std::vector<std::vector<uint8_t>> drain(int fd);
bool send_datagram(int fd, const void* bytes, size_t n);
bool send_report(int fd, const Report& r);

// Devices are socketpairs; the test holds the machine's end of each.
class SocketpairBackend : public HidBackend {
 public:
  ~SocketpairBackend() override;
  std::vector<HidDeviceEntry> enumerate(uint16_t vendor_id, uint16_t product_id) override;
  std::unique_ptr<HidDevice> open(const char* path, uint16_t vendor_id, uint16_t product_id) override;
  void add(const std::string& path, uint16_t vendor_id, uint16_t product_id) {
    entries.push_back({path, vendor_id, product_id});
  }
  int machine_end(const std::string& path) const;  // -1 when never opened
  std::vector<HidDeviceEntry> entries;
  std::vector<std::string> refused;  // paths whose open fails
  int enumerations = 0;

 private:
  std::map<std::string, int> peers;
};

// Installs a backend for one test and removes it after.
class BackendScope {
 public:
  explicit BackendScope(HidBackend* b) { hooks().hid_backend.set(returning(b)); }
  ~BackendScope() { hooks().hid_backend.clear(); }
};
