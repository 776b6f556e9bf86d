// CUsbhidioc: packets out, assembly in, and the engine's two callbacks.
#include "link/usbhidioc.h"

#include <algorithm>
#include <cstring>

uint8_t hid_interface_index = 0;

CUsbhidioc::CUsbhidioc() = default;

// Dropping the device closes it (both directions at once on this layer).
CUsbhidioc::~CUsbhidioc() = default;

bool CUsbhidioc::adopt(std::unique_ptr<HidDevice> opened_device, const char* path) {
  if (!opened_device) {
    HidBackend* backend = installed_hid_backend();
    open_error = backend ? backend->last_open_error() : 0;
    return false;
  }
  open_error = 0;
  device = std::move(opened_device);
  std::memset(device_path, 0, sizeof device_path);
  std::memcpy(device_path, path, std::strlen(path));  // length checked by the callers
  opened = 1;
  gone = 0;
  // hidraw keeps 64 reports per open device in the kernel (a bus connection
  // its socket queue) and has no counterpart of the 512/192/64 input buffers
  // raised on other systems. Reports that arrive while no command is out still
  // wait there and are read, in order, after the next write.
  return true;
}

bool CUsbhidioc::find_device(uint16_t vendor_id, uint16_t product_id) {
  if (opened) return true;
  HidBackend* backend = installed_hid_backend();
  std::vector<HidDeviceEntry> present;
  if (backend) present = backend->enumerate(vendor_id, product_id);
  for (;;) {
    opened = 0;
    if (hid_interface_index >= present.size()) {
      ++hid_interface_index;
      break;
    }
    const HidDeviceEntry& entry = present[hid_interface_index];
    // A path that does not fit device_path is skipped like a device that will not open.
    if (entry.path.size() < sizeof device_path)
      adopt(backend->open(entry.path.c_str(), vendor_id, product_id), entry.path.c_str());
    ++hid_interface_index;
    if (opened) break;
  }
  return opened != 0;
}

bool CUsbhidioc::open_device_path(const char* path, uint16_t vendor_id, uint16_t product_id) {
  HidBackend* backend = installed_hid_backend();
  if (!backend || !path || std::strlen(path) >= sizeof device_path) {
    open_error = 0;
    return false;
  }
  return adopt(backend->open(path, vendor_id, product_id), path);
}

void CUsbhidioc::note_result(HidIo result) {
  if (result != HidIo::gone || gone) return;
  gone = 1;
  report_hid_gone(device_path);
}

bool CUsbhidioc::read_input_report(uint8_t report[HID_REPORT_SIZE]) {
  if (!opened || gone) return false;
  std::memset(report, 0, HID_REPORT_SIZE);
  HidIo result = device->read_report(report);
  note_result(result);
  return result == HidIo::ok;
}

bool CUsbhidioc::write_output_report(const uint8_t report[HID_REPORT_SIZE]) {
  if (!opened) return false;
  // A reply nobody took belongs to the previous command.
  pending_length = 0;
  no_message = 1;
  if (gone) return false;
  HidIo result = device->write_report(report);
  note_result(result);
  return result == HidIo::ok;
}

void CUsbhidioc::send_message(int32_t length, const uint8_t* data) {
  // The total is one byte: a longer message would go out with a wrapped total.
  // It is not sent, but an untaken reply still goes as at any write, so it
  // cannot pass for the answer to this one.
  if (length < 0 || length > HID_MAX_MESSAGE) {
    pending_length = 0;
    no_message = 1;
    std::memset(receive_buffer, 0, sizeof receive_buffer);
    return;
  }
  int32_t total = length / HID_PAYLOAD_SIZE + 1;
  uint8_t report[HID_REPORT_SIZE];
  for (int32_t sequence = 1; sequence <= total; ++sequence) {
    std::memset(report, 0, sizeof report);
    int32_t payload = sequence < total ? HID_PAYLOAD_SIZE : length % HID_PAYLOAD_SIZE;
    report[hid_report::MARKER] = hid_report::MARKER_PC;
    report[hid_report::TOTAL] = uint8_t(total);
    report[hid_report::SEQUENCE] = uint8_t(sequence);
    report[hid_report::PAYLOAD_LENGTH] = uint8_t(payload);
    if (payload > 0) std::memcpy(report + hid_report::PAYLOAD, data + (sequence - 1) * HID_PAYLOAD_SIZE, size_t(payload));
    write_output_report(report);
  }
  // Missing packets of the reply then read as zeros.
  std::memset(receive_buffer, 0, sizeof receive_buffer);
}

void CUsbhidioc::send_short_report(int32_t length, const uint8_t* data) {
  uint8_t report[HID_REPORT_SIZE] = {};
  int32_t n = std::clamp(length, 0, int32_t(HID_REPORT_SIZE - 1));
  if (n > 0) std::memcpy(report + 1, data, size_t(n));
  write_output_report(report);
}

void CUsbhidioc::receive_message() {
  for (;;) {
    if (!read_input_report(input_report)) return;
    int32_t total = input_report[hid_report::TOTAL];
    int32_t sequence = input_report[hid_report::SEQUENCE];
    int32_t payload = std::min<int32_t>(input_report[hid_report::PAYLOAD_LENGTH], HID_PAYLOAD_SIZE);
    // A header no machine sends cannot be placed: drop the report.
    if (sequence == 0 || total == 0 || sequence > total) continue;

    // Never past the buffer: a late packet ends at its last byte, and what
    // does not fit behind replies still waiting is cut.
    int32_t room = HID_RECEIVE_BUFFER_SIZE - pending_length;
    int32_t copied = std::min(payload, room);
    int32_t place = std::min((sequence - 1) * HID_PAYLOAD_SIZE, room - copied);
    if (copied > 0)
      std::memcpy(receive_buffer + pending_length + place, input_report + hid_report::PAYLOAD, size_t(copied));

    if (total == sequence) {
      int32_t length = std::min((sequence - 1) * HID_PAYLOAD_SIZE + payload, room);
      taken_length = length;
      pending_length += length;
      no_message = 0;
      return;
    }
  }
}

int32_t CUsbhidioc::take_message(uint8_t* out) {
  if (pending_length > 0) {
    std::memcpy(out, receive_buffer, size_t(pending_length));
    taken_length = pending_length;
    pending_length = 0;
    no_message = 1;
  }
  return taken_length;
}

bool hid_read_callback(void* context, uint32_t* length, uint8_t* buffer) {
  auto* hid = static_cast<CUsbhidioc*>(context);
  if (hid->no_message) return false;
  int32_t taken = hid->take_message(buffer);
  *length = uint32_t(taken);
  if (taken < 1) return false;
  hid->command_outstanding = 0;
  return true;
}

bool hid_write_callback(void* context, uint32_t length, uint8_t* packet) {
  auto* hid = static_cast<CUsbhidioc*>(context);
  hid->send_message(int32_t(std::min<uint32_t>(length, uint32_t(HID_MAX_MESSAGE) + 1)), packet);
  hid->command_outstanding = 1;
  return true;
}
