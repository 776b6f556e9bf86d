// Port reads: E records page by page, I port information in one exchange, and
// the widening of the old 90- and 48-byte record forms.
#include <cstring>

#include "common/byte_order.h"
#include "link/command_machine.h"

// Only zero-extends: the value stays in host order, and the big-endian bytes come from put_BE_u64
// in widen.
uint64_t u32_to_BE_u64(uint32_t value) { return uint64_t(value); }

namespace {
void widen(const uint8_t* in, uint8_t* out) { put_BE_u64(out, u32_to_BE_u64(get_BE_u32(in))); }
}  // namespace

// Six u32 fields become u64, which is the whole growth: 90 + 6 * 4 = 114. The rest is copied
// unchanged but not in order: the four bytes at 12 go to 80, behind the fields from 24 to 55.
void convert_port_record_90_to_114(const uint8_t* in, uint8_t* out) {
  std::memset(out, 0, 114);
  widen(in + 0, out + 0);
  widen(in + 4, out + 8);
  widen(in + 8, out + 16);
  widen(in + 16, out + 24);
  widen(in + 20, out + 32);
  widen(in + 56, out + 40);
  std::memcpy(out + 48, in + 24, 12);  // 24, 28, 32
  std::memcpy(out + 60, in + 36, 12);  // 36, 40, 44
  std::memcpy(out + 72, in + 48, 8);   // 48, 52
  std::memcpy(out + 80, in + 12, 4);
  std::memcpy(out + 84, in + 60, 4);
  std::memcpy(out + 88, in + 64, 8);   // four u16
  std::memcpy(out + 96, in + 72, 18);
}

// Five fields widen, 20 bytes to 40, and bytes 20 to 46 follow unchanged, ending at 66. Bytes 67
// to 71 keep the zeros of the memset.
void convert_port_record_48_to_72(const uint8_t* in, uint8_t* out) {
  std::memset(out, 0, 72);
  widen(in + 0, out + 0);
  widen(in + 4, out + 8);
  widen(in + 8, out + 16);
  widen(in + 12, out + 24);
  widen(in + 16, out + 32);
  std::memcpy(out + 40, in + 20, 16);  // 20, 24, 28, 32
  std::memcpy(out + 56, in + 36, 2);
  std::memcpy(out + 58, in + 38, 9);
}

// The size on the wire, before any widening. An unknown type gives 0, which e_page_send and
// e_page_take test before they divide by it.
uint32_t port_record_wire_size(uint32_t type, bool records_114) {
  switch (type) {
    case E_PORT: return records_114 ? 114 : 90;
    case E_PROGRESS: return 12;
    case E_ASYNC_COPY: return 20;
    case E_CAPACITY: return 16;
    case E_H_TEST: return 32;
    case E_ERASE: return 20;
    case E_11: return records_114 ? 72 : 48;
    default: return 0;
  }
}

void COMMAND_MACHINE::start_E_read(uint32_t kind, uint32_t type, uint32_t first, uint32_t total) {
  record_type = type;
  record_size = port_record_wire_size(type, machineInfo->flag_port_record_114() != 0);
  port_read = 0;
  port_first = first;
  port_total = total;
  port_kind = kind;
  sub_step = SUB_E_PAGE_SEND;
  sub_step_done = 0;
}

void COMMAND_MACHINE::start_I_read(uint8_t information_type) {
  std::memset(command_data, 0, sizeof command_data);
  command_data[0] = information_type;
  command_data[1] = 0;
  port_kind = PORT_DATA_PORT_INFO;
  sub_step = SUB_I_SEND;
  sub_step_done = 0;
}

void COMMAND_MACHINE::e_page_send() {
  std::memset(command_data, 0, sizeof command_data);
  // Whole records only, and no more than are left: with room for 4 and 10 ports to read, the pages
  // ask for 4, 4 and 2.
  uint32_t n = record_size ? PAGE_RECORD_BYTES / record_size : 0;
  const uint32_t left = port_total - port_read;
  if (left < n) n = left;
  port_page_count = n;
  command_data[0] = uint8_t(record_type);
  // The member counts ports from 0, the command from 1.
  put_BE_u16(command_data + 1, uint16_t(port_first + 1));
  command_data[3] = uint8_t(n);
  send_command_data(4, CMD_PORT_RECORDS, command_data);
  sub_step = SUB_E_PAGE_TAKE;
}

void COMMAND_MACHINE::deliver_records(uint32_t kind, PORT_DATA& descriptor) {
  // Kind PORT_DATA_NONE reads the pages without handing them to anyone.
  if (kind == PORT_DATA_NONE || !port_data_callback) return;
  port_data_callback(port_data_context, kind, reinterpret_cast<uint8_t*>(&descriptor));
}

// Hands one page to the callback, then asks for the next or ends. The descriptor is a local and
// its records lie in dataBuffer or convert_buffer_, which later pages overwrite, so a receiver
// must copy what it keeps.
void COMMAND_MACHINE::e_page_take() {
  if (!receive_answer(dataBuffer.get())) return;
  const uint32_t n = port_page_count;
  if (port_data_callback) {
    const uint8_t* data = dataBuffer.get() + REPLY_PACKET::HEADER;
    const uint32_t held_bytes = reply_data_length();
    // A short reply is delivered with the whole records it holds.
    uint32_t count = record_size ? held_bytes / record_size : 0;
    if (count > n) count = n;
    PORT_DATA descriptor;
    descriptor.record_type = record_type;
    descriptor.first_port = port_first;
    descriptor.record_count = count;
    const bool old_form = machineInfo->flag_port_record_114() == 0;
    if (record_type == E_PORT && old_form) {
      // For a page of 3, a reply of 200 bytes holds two whole 90-byte records, delivered as 228
      // bytes.
      for (uint32_t i = 0; i < count; ++i) convert_port_record_90_to_114(data + i * 90, convert_buffer_.get() + i * 114);
      descriptor.records = convert_buffer_.get();
      descriptor.record_bytes = count * 114;
    } else if (record_type == E_11 && old_form) {
      for (uint32_t i = 0; i < count; ++i) convert_port_record_48_to_72(data + i * 48, convert_buffer_.get() + i * 72);
      descriptor.records = convert_buffer_.get();
      descriptor.record_bytes = count * 72;
    } else {
      descriptor.records = data;
      const uint32_t wanted = n * record_size;
      // May take in part of a last record: 30 bytes held for two records of 20 give count 1 and 30
      // bytes.
      descriptor.record_bytes = held_bytes < wanted ? held_bytes : wanted;
    }
    deliver_records(port_kind, descriptor);
  }
  // Moves on by the count asked for, not the count delivered, so a short reply does not make the
  // same ports be read again.
  port_first += n;
  port_read += n;
  if (port_read >= port_total)
    sub_step_done = 1;
  else
    sub_step = SUB_E_PAGE_SEND;
}

void COMMAND_MACHINE::i_take() {
  if (!receive_answer(dataBuffer.get())) return;
  if (port_data_callback) {
    PORT_DATA descriptor;
    descriptor.record_type = 20;
    descriptor.first_port = 0;
    // The count comes from the machine's information, not from the reply, so receivers must go by
    // record_bytes.
    descriptor.record_count = machineInfo->maxDeviceQty();
    descriptor.records = dataBuffer.get() + REPLY_PACKET::HEADER;
    descriptor.record_bytes = reply_data_length();
    descriptor.data_length = descriptor.record_bytes;
    port_data_callback(port_data_context, PORT_DATA_PORT_INFO, reinterpret_cast<uint8_t*>(&descriptor));
  }
  sub_step_done = 1;
}
