// What the 10 ms input poll costs per machine: a read with nothing waiting,
// and a three-packet reply assembled and taken, over a bus-style socket.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/hooks.h"
#include "link/usbhidioc.h"
#include "platform/hid_layer.h"

namespace {

// Stands in for the HID layer with a socket pair: open gives one end to the device object and
// keeps the other as the machine's side. The benchmarks install this backend through the hooks,
// open a device on it, and then time receiving with an empty socket or with three reports waiting.
// The hook is cleared before the local backend goes out of scope.
class PairBackend : public HidBackend {
 public:
  std::vector<HidDeviceEntry> enumerate(uint16_t, uint16_t) override { return {}; }
  std::unique_ptr<HidDevice> open(const char*, uint16_t, uint16_t) override {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so each report sent arrives as one packet.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    machine = fds[1];
    return make_seqpacket_hid_device(fds[0]);
  }
  ~PairBackend() override {
    if (machine >= 0) ::close(machine);
  }
  int machine = -1;
};

void BM_ReceiveNothingWaiting(benchmark::State& state) {
  PairBackend backend;
  hooks().hid_backend.set(returning(&backend));
  CUsbhidioc hid;
  hid.open_device_path("/bench", 0, 0);
  // Nothing is ever sent to the socket here, so each call meets an empty one.
  for (auto _ : state) hid.receive_message();
  hooks().hid_backend.clear();
}
BENCHMARK(BM_ReceiveNothingWaiting);

void BM_ThreePacketReply(benchmark::State& state) {
  PairBackend backend;
  hooks().hid_backend.set(returning(&backend));
  CUsbhidioc hid;
  hid.open_device_path("/bench", 0, 0);
  std::array<std::array<uint8_t, HID_REPORT_SIZE>, 3> reports{};
  for (uint8_t s = 0; s < 3; ++s) {
    // Each report carries the total 3, its own number from 1 to 3, and 60, 60 or 10 in byte 4,
    // together 130.
    reports[s][2] = 3;
    reports[s][3] = uint8_t(s + 1);
    reports[s][4] = s < 2 ? 60 : 10;
  }
  static uint8_t taken[HID_RECEIVE_BUFFER_SIZE];
  uint32_t length = 0;
  for (auto _ : state) {
    for (const auto& r : reports) ::send(backend.machine, r.data(), r.size(), 0);
    hid.receive_message();
    benchmark::DoNotOptimize(hid_read_callback(&hid, &length, taken));
  }
  hooks().hid_backend.clear();
}
BENCHMARK(BM_ThreePacketReply);

}  // namespace

BENCHMARK_MAIN();
