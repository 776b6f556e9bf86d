// What the machine link delivers to the windows: port-data kinds with their
// descriptor, the status record and machine events (the states are in
// link/wire.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

enum PORT_DATA_KIND : uint32_t {
  PORT_DATA_STATUS = 1,
  PORT_DATA_RECORDS = 2,
  PORT_DATA_DEVICE_INFO_START = 4,
  PORT_DATA_DEVICE_INFO = 5,
  PORT_DATA_STATISTICS = 7,
  PORT_DATA_LINK_COUNTERS = 10,
  PORT_DATA_CLEAR = 11,
  PORT_DATA_POWER_OFF = 12,
  PORT_DATA_NONE = 20,
  PORT_DATA_READING_MASTER = 21,
  PORT_DATA_WAIT_TARGET = 22,
  PORT_DATA_WORKING = 23,
  PORT_DATA_SHOW_RESULT = 24,
  PORT_DATA_H_TEST = 25,
  PORT_DATA_FORMAT = 26,
  PORT_DATA_ERASE = 27,
  PORT_DATA_CAPACITY_CHECK = 28,
  PORT_DATA_ASYNC_COPY = 29,
  PORT_DATA_SET_WRITE_PROTECT = 30,
  PORT_DATA_RELEASE_WRITE_PROTECT = 31,
  PORT_DATA_SHOW_PROTECT_INFO = 32,
  PORT_DATA_PORT_INFO = 33,
  PORT_DATA_USB_SIGNAL = 34,
};

// The descriptor handed with the record kinds and the device information. The
// first four fields are the machine link's; record_bytes is what the reply
// really held, so no receiver reads past it, and data_length is the data
// length of kinds 33 and 5.
struct PORT_DATA {
  uint32_t record_type = 0;   // E record type, or 20 for port information
  uint32_t first_port = 0;    // 0-based
  uint32_t record_count = 0;
  const uint8_t* records = nullptr;
  uint32_t record_bytes = 0;
  uint32_t data_length = 0;
};

enum MACHINE_EVENT : uint32_t {
  EVENT_IDENTIFIED = 1,
  EVENT_CLOCK_SET = 2,
  EVENT_DISCONNECTED = 3,
  EVENT_AUXILIARY = 5,
  EVENT_RUN_COPY = 13,
  EVENT_RUN_COMPARE = 14,
  EVENT_RUN_COPY_COMPARE = 15,
  EVENT_UPLOAD_DONE = 20,
  EVENT_CODE_21 = 21,
  EVENT_W33_REPLY = 22,
  EVENT_W28_REPLY = 23,
  EVENT_W34_REPLY = 24,
  EVENT_W46_REPLY = 25,
  EVENT_W35_REPLY = 26,
  EVENT_W36_REPLY = 27,
  EVENT_W37_REPLY = 28,
  EVENT_W38_REPLY = 29,
  EVENT_W39_REPLY = 30,
  EVENT_TARVIK_INFO = 50,
  EVENT_TARVIK_EXIST_TABLE = 51,
  EVENT_DOWNLOAD_DONE = 200,
};

// MACHINE_STATUS, the 28 data bytes of the status reply; counters in host order.
struct MACHINE_STATUS {
  static constexpr size_t SIZE = 28;
  uint8_t raw[SIZE] = {};  // as received, big-endian
  uint8_t function_code() const { return raw[2]; }
  uint8_t state() const { return raw[3]; }
  uint8_t option_bits() const { return raw[5]; }
  uint8_t job_option_bits() const { return raw[6]; }
  uint32_t counter(int i) const { return get_BE_u32(raw + 8 + 4 * i); }  // i = 0..2
  uint32_t log_first_no() const { return get_BE_u32(raw + 20); }
  uint32_t log_count() const { return get_BE_u32(raw + 24); }
};
