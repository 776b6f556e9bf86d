// The HID transport to one opened machine: messages cut into 65-byte reports
// and replies assembled from them, over the installed HID layer.
#pragma once
#include <cstdint>
#include <memory>

#include "link/hid_device.h"

// Index of the next device find_device looks at; the scan sets it to 0 before
// each product ID, so successive objects find successive machines.
extern uint8_t hid_interface_index;

inline constexpr int32_t HID_PAYLOAD_SIZE = 60;
inline constexpr int32_t HID_RECEIVE_BUFFER_SIZE = 8192;
inline constexpr int32_t HID_MAX_MESSAGE = 254 * HID_PAYLOAD_SIZE + 59;  // the total is one byte
inline constexpr int32_t HID_DEVICE_PATH_SIZE = 256;

// HID_REPORT offsets.
namespace hid_report {
inline constexpr int REPORT_ID = 0;
inline constexpr int MARKER = 1;
inline constexpr int TOTAL = 2;
inline constexpr int SEQUENCE = 3;
inline constexpr int PAYLOAD_LENGTH = 4;
inline constexpr int PAYLOAD = 5;
inline constexpr uint8_t MARKER_PC = 'C';
}  // namespace hid_report

class CUsbhidioc {
 public:
  CUsbhidioc();
  ~CUsbhidioc();
  CUsbhidioc(const CUsbhidioc&) = delete;
  CUsbhidioc& operator=(const CUsbhidioc&) = delete;

  bool find_device(uint16_t vendor_id, uint16_t product_id);
  bool open_device_path(const char* path, uint16_t vendor_id, uint16_t product_id);
  bool read_input_report(uint8_t report[HID_REPORT_SIZE]);
  bool write_output_report(const uint8_t report[HID_REPORT_SIZE]);
  void send_message(int32_t length, const uint8_t* data);
  void send_short_report(int32_t length, const uint8_t* data);
  void receive_message();
  int32_t take_message(uint8_t* out);  // out holds HID_RECEIVE_BUFFER_SIZE bytes

  bool is_opened() const { return opened != 0; }
  // A read or write found the device gone; the slot owner releases it.
  bool is_gone() const { return gone != 0; }
  bool message_waiting() const { return no_message == 0; }
  int32_t pending_bytes() const { return pending_length; }

  uint8_t no_message = 1;
  char device_path[HID_DEVICE_PATH_SIZE] = {};
  // Why the last open of a device of the family failed (an errno value); 0
  // after an open that worked or a path that is not such a device.
  int open_error = 0;

 private:
  bool adopt(std::unique_ptr<HidDevice> opened_device, const char* path);
  void note_result(HidIo result);

  std::unique_ptr<HidDevice> device;  // stands for the read and write handles
  uint8_t opened = 0;
  uint8_t gone = 0;
  uint8_t receive_buffer[HID_RECEIVE_BUFFER_SIZE] = {};
  int32_t pending_length = 0;
  int32_t taken_length = 0;
  uint8_t input_report[HID_REPORT_SIZE] = {};

 public:
  uint8_t command_outstanding = 0;
};

// The protocol engine's read and write functions; the context is the CUsbhidioc.
bool hid_read_callback(void* context, uint32_t* length, uint8_t* buffer);
bool hid_write_callback(void* context, uint32_t length, uint8_t* packet);
