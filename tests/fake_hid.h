// A HID layer in memory for the tests of the machine slots: devices by path
// and IDs, every report written kept, reports to read queued by the test, and
// devices that refuse to open with an errno; and the shortest reply.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/hid_device.h"

struct FakeDevice : HidDevice {
  bool gone = false;
  HidIo write_report(const uint8_t report[HID_REPORT_SIZE]) override {
    writes.emplace_back(report, report + HID_REPORT_SIZE);
    return gone ? HidIo::gone : HidIo::ok;
  }
  HidIo read_report(uint8_t report[HID_REPORT_SIZE]) override {
    if (reads.empty()) return HidIo::nothing;
    std::copy(reads.front().begin(), reads.front().end(), report);
    reads.erase(reads.begin());
    return HidIo::ok;
  }
  std::vector<std::vector<uint8_t>> writes;
  std::vector<std::vector<uint8_t>> reads;  // reports the machine sends
};

struct FakeBackend : HidBackend {
  std::vector<HidDeviceEntry> devices;
  std::string gone_path;             // a device that is gone at its first write
  std::map<std::string, int> refuse;  // path -> the errno its open fails with
  std::map<std::string, int> tries;   // opens of a path with its own IDs
  std::vector<FakeDevice*> opened;
  std::vector<HidDeviceEntry> enumerate(uint16_t vendor_id, uint16_t product_id) override {
    std::vector<HidDeviceEntry> out;
    for (const auto& d : devices)
      if (d.vendor_id == vendor_id && d.product_id == product_id) out.push_back(d);
    return out;
  }
  std::unique_ptr<HidDevice> open(const char* path, uint16_t vendor_id, uint16_t product_id) override {
    last_error = 0;
    for (const auto& d : devices) {
      if (d.path != path || d.vendor_id != vendor_id || d.product_id != product_id) continue;
      ++tries[d.path];
      auto refusal = refuse.find(d.path);
      if (refusal != refuse.end()) {
        last_error = refusal->second;
        return nullptr;
      }
      auto device = std::make_unique<FakeDevice>();
      device->gone = d.path == gone_path;
      opened.push_back(device.get());
      return device;
    }
    return nullptr;
  }
  int last_open_error() const override { return last_error; }
  int last_error = 0;
};

// The shortest reply a machine sends: one report holding a 4-byte message.
inline std::vector<uint8_t> shortest_reply_report() {
  std::vector<uint8_t> reply(HID_REPORT_SIZE, 0);
  reply[2] = 1;  // total
  reply[3] = 1;  // sequence
  reply[4] = 4;  // payload length
  reply[5] = '#';
  reply[7] = 1;  // length field: 4 bytes in all
  return reply;
}
