// Fuzz target: arbitrary reports, lost reports, a device that leaves, writes
// and takes in any order against the transport's reply assembly; the buffer
// bounds must hold whatever arrives.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "link/usbhidioc.h"

namespace {

using Report = std::vector<uint8_t>;

// A report, or in its place what the device says instead (a lost report, a
// device that left).
struct Arrival {
  HidIo result = HidIo::ok;
  Report report;
};

class QueueDevice : public HidDevice {
 public:
  explicit QueueDevice(std::deque<Arrival>* queue) : queue_(queue) {}
  HidIo write_report(const uint8_t*) override { return gone_ ? HidIo::gone : HidIo::ok; }
  HidIo read_report(uint8_t report[HID_REPORT_SIZE]) override {
    if (gone_) return HidIo::gone;
    if (queue_->empty()) return HidIo::nothing;
    Arrival a = queue_->front();
    queue_->pop_front();
    if (a.result == HidIo::gone) gone_ = true;
    if (a.result != HidIo::ok) return a.result;
    std::memcpy(report, a.report.data(), HID_REPORT_SIZE);
    return HidIo::ok;
  }

 private:
  std::deque<Arrival>* queue_;
  bool gone_ = false;
};

class QueueBackend : public HidBackend {
 public:
  std::vector<HidDeviceEntry> enumerate(uint16_t, uint16_t) override { return {}; }
  std::unique_ptr<HidDevice> open(const char*, uint16_t, uint16_t) override {
    return std::make_unique<QueueDevice>(&queue);
  }
  std::deque<Arrival> queue;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "hid assembly: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QueueBackend backend;
  hooks().hid_backend.set(returning(&backend));
  auto hid = std::make_unique<CUsbhidioc>();
  hid->open_device_path("/fuzz", 0, 0);
  static uint8_t taken[HID_RECEIVE_BUFFER_SIZE];
  size_t at = 0;
  while (at < size) {
    uint8_t op = data[at++];
    switch (op & 3) {
      case 0: {  // one report from the machine, header bytes from the input
        if ((op >> 2) % 16 == 14 || (op >> 2) % 16 == 15) {
          // now and then a lost report, or the device leaves
          backend.queue.push_back({(op >> 2) % 16 == 14 ? HidIo::failed : HidIo::gone, {}});
          break;
        }
        Report r(HID_REPORT_SIZE, 0);
        size_t n = std::min(size - at, size_t(5));
        std::memcpy(r.data(), data + at, n);
        at += n;
        for (size_t i = 5; i < HID_REPORT_SIZE; ++i) r[i] = uint8_t(i ^ op);
        backend.queue.push_back({HidIo::ok, r});
        break;
      }
      case 1:
        hid->receive_message();
        break;
      case 2: {
        uint32_t length = 0;
        if (hid_read_callback(hid.get(), &length, taken)) check(length >= 1, "empty take succeeded");
        check(length <= HID_RECEIVE_BUFFER_SIZE, "take longer than the buffer");
        break;
      }
      case 3: {
        uint8_t frame[200] = {'@'};
        if ((op >> 2) == 63) hid->send_short_report(1, frame);  // the "R" of an arrival
        else hid_write_callback(hid.get(), uint32_t(op >> 2) * 3, frame);
        check(!hid->message_waiting() && hid->pending_bytes() == 0, "write kept an old reply");
        break;
      }
    }
    check(hid->pending_bytes() >= 0 && hid->pending_bytes() <= HID_RECEIVE_BUFFER_SIZE, "pending out of range");
  }
  hid->receive_message();
  uint32_t length = 0;
  hid_read_callback(hid.get(), &length, taken);
  hid.reset();
  hooks().hid_backend.clear();
  return 0;
}

#ifndef PORTWATCH_LIBFUZZER

namespace {

void run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

// Replays every file named (or found in a named folder), then a fixed series
// of pseudo-random inputs, so the gcc build still exercises the target.
int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (DIR* dir = opendir(argv[i])) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        run_file(std::string(argv[i]) + "/" + e->d_name);
        ++files;
      }
      closedir(dir);
    } else {
      run_file(argv[i]);
      ++files;
    }
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<uint8_t> input;
  for (int round = 0; round < 3000; ++round) {
    input.resize(size_t(round % 700) + 1);
    for (uint8_t& b : input) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = uint8_t(state);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("hid assembly: %d corpus files and 3000 generated inputs replayed\n", files);
  return 0;
}

#endif
