// Command frames out, replies in: building and keeping the COMMAND_PACKET,
// testing each reply's start, length and trailer, and repeating on failure.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/time_text.h"
#include "link/command_machine.h"

namespace {

// Appends " %02Xh" for each byte, bounded by the text's room.
void append_hex_bytes(char* text, size_t size, const uint8_t* bytes, size_t count) {
  // The text must already end in a NUL, because strlen finds the place where the first byte is
  // appended.
  size_t used = std::strlen(text);
  // One byte takes four characters, such as " 0Ah", and the NUL a fifth. A byte that does not fit
  // whole is left out rather than cut: with size 64, used 59 still takes one more and used 60
  // takes none.
  for (size_t i = 0; i < count && used + 5 <= size; ++i) {
    std::snprintf(text + used, size - used, " %02Xh", bytes[i]);
    used += 4;
  }
}

// Unlike append_hex_bytes, this cuts the added text at whatever room is left.
void append_text(char* text, size_t size, const char* more) {
  size_t used = std::strlen(text);
  if (used < size) std::snprintf(text + used, size - used, "%s", more);
}

uint8_t sum8(const uint8_t* bytes, size_t count) {
  // Adds in 32 bits and keeps the low 8: F0h + 20h = 110h gives 10h.
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return uint8_t(sum);
}

}  // namespace

// The text is formatted into debug_text even with no callback set, so no argument may point into
// that buffer.
void COMMAND_MACHINE::debug_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(debug_text.get(), DEBUG_TEXT_SIZE, format, args);
  va_end(args);
  if (debug_callback) debug_callback(debug_context, debug_text.get());
}

// The frame is built in kept_command so that receive_answer can repeat it and kept_trailer can
// look up what was asked. A refused n leaves the previous command in place; with n of 0, data may
// be null.
bool COMMAND_MACHINE::send_command_data(int32_t n, uint8_t letter, const uint8_t* data) {
  if (n < 0 || size_t(n) > COMMAND_PACKET::MAX_DATA) return false;
  // Bytes past the frame read 0 in the error lines.
  std::memset(kept_command, 0, sizeof kept_command);
  kept_command[3] = letter;
  if (n > 0) std::memcpy(kept_command + 4, data, size_t(n));
  kept_command_length = uint32_t(COMMAND_PACKET::size_for(size_t(n)));
  kept_command[0] = COMMAND_START;
  // The length field leaves out the start byte and itself, three bytes: a 9-byte frame states 6.
  put_BE_u16(kept_command + 1, uint16_t(kept_command_length - 3));
  // Must come after the other fields, since the sum also covers the start byte and the length.
  kept_command[kept_command_length - 1] = sum8(kept_command, kept_command_length - 1);
  send_time = current_clock().tick_ms();
  // Counted before the write, so a failed write counts too. The frame stays kept, and the time-out
  // in receive_answer can send it again.
  ++count_commands;
  if (!write_callback) return false;
  return write_callback(write_context, kept_command_length, kept_command);
}

bool COMMAND_MACHINE::send_command(uint8_t letter) { return send_command_data(0, letter, nullptr); }

// Restarts the time-out clock but does not keep the packet: after a bad or missing reply,
// repeat_kept_command sends the last command, not this data.
bool COMMAND_MACHINE::send_data_packet(uint32_t length, const uint8_t* packet) {
  send_time = current_clock().tick_ms();
  if (!write_callback) return false;
  return write_callback(write_context, length, const_cast<uint8_t*>(packet));
}

// The packet is built in dataBuffer, which also holds replies, so the last reply is lost. The
// payload must lie outside the packet area, as memcpy allows no overlap.
bool COMMAND_MACHINE::send_data_block(const void* payload, uint32_t size, bool with_sum, uint8_t start) {
  uint8_t* packet = dataBuffer.get();
  // This length counts the whole packet, header and sum included, unlike the length in a command
  // frame.
  const uint32_t total = uint32_t(DATA_PACKET::HEADER) + size + (with_sum ? 1 : 0);
  packet[0] = start;
  put_BE_u16(packet + 1, uint16_t(total));
  packet[3] = 0;
  std::memcpy(packet + DATA_PACKET::HEADER, payload, size);
  if (with_sum) packet[total - 1] = sum8(packet, total - 1);
  return send_data_packet(total, packet);
}

// The trailer kind is worked out from the kept command's letter and first data byte, not from the
// reply. A reply must therefore be tested and measured before the next command is built.
ReplyTrailer COMMAND_MACHINE::kept_trailer() const {
  const uint8_t letter = kept_command[3];
  const uint8_t sub = kept_command[4];
  switch (letter) {
    case CMD_PORT_INFORMATION: return ReplyTrailer::CRC32_I;
    case CMD_PORT_RECORDS: return (sub == E_10 || sub == E_11) ? ReplyTrailer::CRC32_BE : ReplyTrailer::SUM8;
    case CMD_STATUS: return ReplyTrailer::SUM8;
    case CMD_MACHINE:
      if (sub == W_READ_SETUP) return ReplyTrailer::SUM8;
      // Depends on a flag read during identification, so the same command can end in either
      // trailer on different machines.
      if (sub == W_LOG_RECORD) return machineInfo->flag_log_record_256() ? ReplyTrailer::CRC16_BE : ReplyTrailer::SUM8;
      return ReplyTrailer::NONE;
    default: return ReplyTrailer::NONE;
  }
}

static uint32_t trailer_size(ReplyTrailer t) {
  switch (t) {
    case ReplyTrailer::NONE: return 0;
    case ReplyTrailer::SUM8: return 1;
    case ReplyTrailer::CRC16_BE: return 2;
    case ReplyTrailer::CRC32_BE:
    case ReplyTrailer::CRC32_I: return 4;
  }
  return 0;
}

uint32_t COMMAND_MACHINE::reply_length() const { return REPLY_PACKET::stated_total(dataBuffer.get()); }

uint32_t COMMAND_MACHINE::reply_data_length() const {
  const uint32_t total = reply_length();
  const uint32_t overhead = uint32_t(REPLY_PACKET::HEADER) + trailer_size(kept_trailer());
  // The comparison keeps the unsigned subtraction from wrapping: a total no larger than header
  // plus trailer gives 0.
  uint32_t data = total > overhead ? total - overhead : 0;
  // Caps the stated length so that a caller reading the data stays inside dataBuffer.
  const uint32_t room = uint32_t(REPLY_BUFFER_SIZE - REPLY_PACKET::HEADER);
  return data < room ? data : room;
}

// Returns false so that receive_answer can end with it, meaning "no good reply yet". The write
// result is ignored, because restarting send_time lets the time-out try again. Repeats are not
// counted in count_commands.
bool COMMAND_MACHINE::repeat_kept_command() {
  send_time = current_clock().tick_ms();
  if (write_callback) write_callback(write_context, kept_command_length, kept_command);
  return false;
}

// Meant to be polled. True means a complete, checked reply is in the buffer; false means either
// still waiting or failed with the command sent again. The caller does the same in both cases:
// call again.
bool COMMAND_MACHINE::receive_answer(uint8_t* buffer) {
  uint32_t length = 0;
  const bool arrived = read_callback && read_callback(read_context, &length, buffer);
  if (!arrived) {
    // Unsigned difference: a wrap of the tick counter still times out.
    const uint32_t elapsed_ms = current_clock().tick_ms() - send_time;
    // Whole seconds are compared, so a limit of N runs out at N + 1 seconds: with N = 2, 2999 ms
    // still waits and 3000 ms repeats.
    if (elapsed_ms / 1000 <= TIME_OUT_SECONDS) return false;
    ++count_time_out;
    char* text = debug_text.get();
    std::snprintf(text, DEBUG_TEXT_SIZE, " [Cmd Time Out] CMD:");
    append_hex_bytes(text, DEBUG_TEXT_SIZE, kept_command, kept_command_length);
    size_t used = std::strlen(text);
    std::snprintf(text + used, DEBUG_TEXT_SIZE - used, ", already get %d bytes\r\n", int(length));
    if (debug_callback) debug_callback(debug_context, text);
    return repeat_kept_command();
  }
  if (length < REPLY_PACKET::MIN_SIZE) return false;  // the time-out recovers

  char* text = debug_text.get();
  if (buffer[0] != REPLY_START) {
    ++count_wrong_start;
    std::snprintf(text, DEBUG_TEXT_SIZE, "%s [Wrong Data come in] ", get_current_time_text());
    append_hex_bytes(text, DEBUG_TEXT_SIZE, buffer, 10);
    append_text(text, DEBUG_TEXT_SIZE, "\r\n");
    if (debug_callback) debug_callback(debug_context, text);
    return repeat_kept_command();
  }
  // A reply longer than the buffer was never copied whole: refused like a
  // length mismatch.
  if (length > REPLY_BUFFER_SIZE || REPLY_PACKET::stated_total(buffer) != length) {
    ++count_wrong_length;
    std::snprintf(text, DEBUG_TEXT_SIZE, "%s [Wrong Data come in Length] length=%d, DATA:", get_current_time_text(),
                  int(length));
    append_hex_bytes(text, DEBUG_TEXT_SIZE, buffer, 4);
    append_text(text, DEBUG_TEXT_SIZE, "\r\n");
    if (debug_callback) debug_callback(debug_context, text);
    return repeat_kept_command();
  }

  const uint32_t T = length;
  const int cmd4 = kept_command[4];
  const int cmd5 = kept_command[5];
  const char letter = char(kept_command[3]);
  switch (kept_trailer()) {
    case ReplyTrailer::NONE: return true;
    case ReplyTrailer::SUM8: {
      const uint8_t sum = sum8(buffer, T - 1);
      if (sum == buffer[T - 1]) return true;
      debug_line("%s [Wrong CheckSUM] CMD:%c,cmd[4]=%d,cmd[5]=%d, length=%d, sum=%Xh", get_current_time_text(), letter,
                 cmd4, cmd5, int(T), unsigned(sum));
      return repeat_kept_command();
    }
    case ReplyTrailer::CRC16_BE: {
      const uint16_t crc = CRC16(buffer, T - 2);
      // The high byte comes first: a CRC of 1234h must arrive as 12h, 34h.
      if (buffer[T - 2] == uint8_t(crc >> 8) && buffer[T - 1] == uint8_t(crc)) return true;
      debug_line("%s [Wrong CRC16] CMD:%c,cmd[4]=%d,cmd[5]=%d, length=%d, CRC16=%Xh", get_current_time_text(), letter,
                 cmd4, cmd5, int(T), unsigned(crc));
      return repeat_kept_command();
    }
    case ReplyTrailer::CRC32_BE:
    case ReplyTrailer::CRC32_I: {
      uint32_t calc;
      uint32_t received;
      if (kept_trailer() == ReplyTrailer::CRC32_BE) {
        // Covers everything before the trailer, header included, whereas the other CRC32 form
        // skips the first four bytes.
        calc = CRC_C32(buffer, int32_t(T - 4));
        received = get_BE_u32(buffer + T - 4);
      } else {
        // The data only; a reply too short to hold a trailer has no data, and
        // its last four bytes must still match.
        const int32_t data = T >= 8 ? int32_t(T - 8) : 0;
        // With T = 20 the CRC covers bytes 4 to 15, and bytes 16 to 19 hold the trailer.
        calc = CRC_C32(buffer + 4, data);
        const bool same = machineInfo->flag_same_byte_order() == 1;
        const bool little = machineInfo->flag_controller_little_endian() == 1;
        // Equal flags, both 1 or both 0, mean the trailer is read low byte first; differing flags
        // mean high byte first.
        received = (same == little) ? get_LE_u32(buffer + T - 4) : get_BE_u32(buffer + T - 4);
      }
      if (calc == received) return true;
      ++count_crc_error;
      debug_line("%s [Wrong CRC32] CMD:%c,cmd[4]=%d,cmd[5]=%d, length=%d, CRC32=%Xh, calc_CRC32=%Xh",
                 get_current_time_text(), letter, cmd4, cmd5, int(T), unsigned(received), unsigned(calc));
      return repeat_kept_command();
    }
  }
  return true;
}
