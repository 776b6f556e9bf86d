// The HID layer under the transport: find devices by vendor and product ID,
// open one by path, move 65-byte reports. The program sets the platform's
// layer (hidraw and the virtual bus) in hooks().hid_backend; tests set the bus or a fake.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t HID_REPORT_SIZE = 65;  // report ID 0 in front of 64 bytes

enum class HidIo {
  ok,           // one report moved
  nothing,      // no report waiting (reads only)
  failed,       // this report was lost; the device may still be there
  gone,         // the device left (ENODEV, hang-up, end of connection)
};

// One opened device. Reads never wait.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual HidIo write_report(const uint8_t report[HID_REPORT_SIZE]) = 0;
  virtual HidIo read_report(uint8_t report[HID_REPORT_SIZE]) = 0;
};

struct HidDeviceEntry {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The present devices with these IDs, always in the same order.
  virtual std::vector<HidDeviceEntry> enumerate(uint16_t vendor_id, uint16_t product_id) = 0;
  // Null when the path cannot be opened or its IDs differ.
  virtual std::unique_ptr<HidDevice> open(const char* path, uint16_t vendor_id, uint16_t product_id) = 0;
  // After open gave null: the errno of a device with these IDs that would not
  // open (EACCES, EPERM, ECONNREFUSED, ...); 0 when the path is no such device.
  virtual int last_open_error() const { return 0; }
};

// The layer in hooks().hid_backend; null when none is set (then nothing is
// found and nothing opens).
HidBackend* installed_hid_backend();

// Tells hooks().hid_gone that a read or write found the device gone, so a lost
// arrival/removal notice cannot leave a dead machine connected.
void report_hid_gone(const char* device_path);
