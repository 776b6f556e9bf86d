// Small builders for the machine-window tests: machine records, wire port
// records in either byte order, statuses and deliveries.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "common/machine_info.h"
#include "link/port_data.h"
#include "machine_window/port_display.h"

namespace mwtest {

// These builders let a test set up a machine, write records as that machine would send them and
// hand them to a PortDisplay through on_machine_message, the entry point for its messages. The
// byte order given to the machine record and the one given to a Wire must agree, or the display
// reads the numbers reversed. A status goes in without a PORT_DATA, while deliver fills one with
// the counts and sizes.
inline MACHINE_INFO machine(uint32_t ports, uint8_t machine_type = 0, bool same_byte_order = false) {
  MACHINE_INFO info;
  info.set_u32(mi::maxDeviceQty, ports);
  info.set_u8(mi::machineType, machine_type);
  info.set_u8(mi::portQty_per_Row, 8);
  info.set_u8(mi::flag_same_byte_order, same_byte_order ? 1 : 0);
  info.set_u8(mi::support_LogRecord, 1);
  info.set_text(mi::modelName, mi::modelName_width, std::string("QM24"));
  info.set_text(mi::version, mi::version_width, std::string("2.9.1"));
  return info;
}

// A wire record of any size whose numbers are written in the machine's order.
struct Wire {
  std::vector<uint8_t> bytes;
  bool little;  // the machine sends our byte order
  // All bytes start at zero, so a record only needs the fields a test cares about. The setters
  // return the record for chaining and do not check the offset, so the whole number must fit
  // inside the given size.
  explicit Wire(size_t size, bool same_byte_order) : bytes(size, 0), little(same_byte_order) {}
  Wire& u8(size_t off, uint8_t v) { bytes[off] = v; return *this; }
  Wire& u16(size_t off, uint16_t v) { little ? put_LE_u16(&bytes[off], v) : put_BE_u16(&bytes[off], v); return *this; }
  Wire& u32(size_t off, uint32_t v) { little ? put_LE_u32(&bytes[off], v) : put_BE_u32(&bytes[off], v); return *this; }
  Wire& u64(size_t off, uint64_t v) { little ? put_LE_u64(&bytes[off], v) : put_BE_u64(&bytes[off], v); return *this; }
};

// Builds a 28-byte status with zero counters. Tests that need counts write them little-endian at
// 12 for passed and 16 for failed devices.
inline std::array<uint8_t, 28> status(uint8_t function, uint8_t state, uint8_t options6 = 0, uint8_t byte5 = 0) {
  std::array<uint8_t, 28> s{};
  s[2] = function;
  s[3] = state;
  s[5] = byte5;
  s[6] = options6;
  return s;
}

inline void send_status(PortDisplay& d, uint8_t function, uint8_t state, uint8_t options6 = 0, uint8_t byte5 = 0) {
  auto s = status(function, state, options6, byte5);
  d.on_machine_message(PORT_DATA_STATUS, s.data(), nullptr);
}

// The count is what the message announces and is not checked against the bytes, which lets a test
// announce more records than it sends. The PORT_DATA points into the caller's vector, so it is
// valid only during this call.
inline void deliver(PortDisplay& d, uint32_t kind, uint32_t type, uint32_t first, uint32_t count,
                    const std::vector<uint8_t>& records) {
  PORT_DATA pd;
  pd.record_type = type;
  pd.first_port = first;
  pd.record_count = count;
  pd.records = records.empty() ? nullptr : records.data();
  pd.record_bytes = uint32_t(records.size());
  pd.data_length = uint32_t(records.size());
  d.on_machine_message(kind, pd.records, &pd);
}

}  // namespace mwtest
