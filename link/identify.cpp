// The identification: old "A" reply, the newer identification block, machine
// ID, boards, nickname and log numbers, ending with EVENT_IDENTIFIED.
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/function_codes.h"
#include "common/time_text.h"
#include "link/command_machine.h"

namespace {

// The reply data, copied into a zeroed block of the expected size, so a short
// reply never lends bytes of an earlier one.
void copy_reply_data(const uint8_t* data, uint32_t held, uint8_t* out, size_t size) {
  std::memset(out, 0, size);
  // A longer reply is cut to size. With 3 bytes held and a size of 5, the last two stay 0.
  std::memcpy(out, data, held < size ? held : size);
}

// Does no range check: a character that is no digit gives a value outside 0 to 9, such as -48 for
// a NUL.
int digit(uint8_t c) { return int(c) - '0'; }
}  // namespace

// Each call does one small piece of work and returns, so it must be called again and again. A step
// that needs a reply sets sub_step and clears sub_step_done; later calls then go to
// identify_sub_step until it sets the flag, and the following step uses the result.
void COMMAND_MACHINE::identify_machine() {
  if (!sub_step_done) {
    identify_sub_step();
    return;
  }
  identify_step();
}

// Steps run in order of their numbers, apart from the jump over 20 and 21. Steps 11 and 21 parse
// the reply still lying in dataBuffer, so nothing may be sent or received between the end of their
// sub-step and them.
void COMMAND_MACHINE::identify_step() {
  MACHINE_INFO& info = *machineInfo;
  const uint8_t* data = dataBuffer.get() + REPLY_PACKET::HEADER;
  switch (step) {
    case 0:
      info.clear();
      start_second = uint32_t(get_current_second());
      step = 1;
      return;
    case 1: {
      uint32_t now = uint32_t(get_current_second());
      // The second can wrap at the minute. From a start of 59, a reading of 0 becomes 60 and still
      // waits; a reading of 1 becomes 61, which is above 59 + 1, and moves on.
      if (now < start_second) now += 60;
      if (now > start_second + 1) step = 10;
      return;
    }
    case 10:
      sub_step = SUB_ID_A;
      sub_step_done = 0;
      step = 11;
      return;
    case 11: {
      uint8_t a[A_REPLY::SIZE];
      // reply_data_length works from the kept command, which is still the identification command
      // here.
      copy_reply_data(data, reply_data_length(), a, sizeof a);
      // parse_A_reply does not clear the block itself, so old values are removed first.
      info.clear();
      parse_A_reply(a, sizeof a);
      dump_machine_flags();
      // Machines without the flag skip the block and keep what the "A" reply gave.
      step = (a[A_REPLY::flags_3] & A_REPLY::FLAGS_3_HAS_IDENTIFY_BLOCK) ? 20 : 30;
      return;
    }
    case 20:
      sub_step = SUB_ID_BLOCK;
      sub_step_done = 0;
      step = 21;
      return;
    case 21: {
      uint8_t block[IDENTIFY_BLOCK::SIZE];
      copy_reply_data(data, reply_data_length(), block, sizeof block);
      // The offset of the crc field serves as the byte count, so the CRC covers everything in
      // front of that field.
      const uint32_t crc = CRC_C32(block, IDENTIFY_BLOCK::crc);
      debug_line("crc32=%Xh", unsigned(crc));
      const uint32_t stored = get_LE_u32(block + IDENTIFY_BLOCK::crc);
      // A match replaces the values from the "A" reply. A mismatch is only logged: those values
      // stay, the block is not asked for again, and identification goes on.
      if (crc == stored) {
        debug_line("byte_order=%Xh", unsigned(get_LE_u32(block + IDENTIFY_BLOCK::byte_order)));
        parse_identify_block(block, machineInfo);
        // Writes straight into debug_text and calls the callback directly, because debug_line
        // would format that buffer into itself.
        dump_machine_info(machineInfo, debug_text.get(), DEBUG_TEXT_SIZE);
        if (debug_callback) debug_callback(debug_context, debug_text.get());
      } else {
        debug_line("ERROR ! crc32 shall be %Xh\r\n", unsigned(stored));
      }
      step = 30;
      return;
    }
    // Both paths, with and without the identification block, meet here.
    case 30:
      step = 31;
      return;
    case 31:
      sub_step = SUB_ID_MACHINE_ID;
      sub_step_done = 0;
      step = 32;
      return;
    case 32:
      // Has to follow step 21, because parse_identify_block clears the whole info block and would
      // wipe the machine ID.
      info.set_text(mi::machineID, mi::machineID_width, machine_id_text, std::strlen(machine_id_text));
      debug_line("Machine ID: [%s]", machine_id_text);
      sub_step = SUB_ID_BOARD_COUNTS;
      sub_step_done = 0;
      step = 33;
      return;
    case 33:
      debug_line("boardQty          = %d", int(info.boardQty()));
      debug_line("portQty_per_board = %d", int(info.portQty_per_board()));
      debug_line("portQty_per_Row   = %d", int(info.portQty_per_Row()));
      // For machine types 1 to 4 the reported port counts are replaced by 8 and 8. The log lines
      // above show the values as reported, before this change.
      if (info.machineType() >= 1 && info.machineType() <= 4) {
        info.set_u8(mi::portQty_per_Row, 8);
        info.set_u32(mi::portQty_per_board, 8);
      }
      sub_step = SUB_ID_BOARD_LIST;
      sub_step_done = 0;
      step = 34;
      return;
    case 34: {
      debug_line("Board List:");
      // The same limit as in the board list sub-steps, so the loop stays within the entries they
      // filled.
      const uint32_t boards = info.boardQty() < BOARD_TABLE_SIZE ? info.boardQty() : uint32_t(BOARD_TABLE_SIZE);
      for (uint32_t i = 0; i < boards; ++i) {
        const BOARD_ENTRY& b = board_table[i];
        // The precisions in %.16s and %.8s bound the read, since the names were copied as raw
        // bytes and may lack a NUL.
        debug_line("%02d %.16s,%.8s, [FPGA:%X], %dMB, totalDeviceQty=%d,%d Build[%d]", int(i + 1), b.board_name,
                   b.second_name, unsigned(b.FPGA_version), int(b.buffer_MB), int(b.totalDeviceQty),
                   int(b.second_count), int(b.build));
      }
      debug_line("=============================");
      step = 35;
      return;
    }
    case 35:
      sub_step = SUB_ID_NICKNAME;
      sub_step_done = 0;
      step = 36;
      return;
    case 36:
      debug_line("nickName = [%s]", info.nickName().c_str());
      step = 37;
      return;
    case 37:
      sub_step = SUB_ID_LOG;
      sub_step_done = 0;
      step = 38;
      return;
    case 38:
      // Without log support the two log numbers in info are left as they were; just the flag is
      // set to 0.
      if (log_supported) {
        info.set_u8(mi::support_LogRecord, 1);
        info.set_u32(mi::Machine_LOG_startNo, log_start_no);
        info.set_u32(mi::Machine_LOG_nextNewNo, log_qty);
        debug_line("LOG_startNo=%d", int(log_start_no));
        debug_line("LOG_qty    =%d", int(log_qty));
      } else {
        info.set_u8(mi::support_LogRecord, 0);
      }
      step = 39;
      return;
    case 39:
      // Sent after every other step has stored its values, and before the phase changes to
      // polling. The step is set after the callback returns, so a step set inside the callback
      // would be overwritten.
      if (event_callback) event_callback(event_context, EVENT_IDENTIFIED, 4, info.data());
      step = 40;
      return;
    case 40:
    // An unknown step also ends here. sub_step_done is set to 1 so that a later identification
    // begins with step 0 instead of an old sub-step.
    default:
      phase = PHASE_POLL;
      step = 0;
      sub_step_done = 1;
      return;
  }
}

// Exchanges come in pairs: one sub-step sends and moves to the next number, which polls
// receive_answer until a good reply arrives. Send results are ignored, since receive_answer
// repeats the kept command after a time-out. The SUB_ID values need gaps for the added numbers, up
// to + 5 for SUB_ID_LOG, or the case labels would collide.
void COMMAND_MACHINE::identify_sub_step() {
  MACHINE_INFO& info = *machineInfo;
  uint8_t* reply = dataBuffer.get();
  const uint8_t* data = reply + REPLY_PACKET::HEADER;
  switch (sub_step) {
    case SUB_ID_A: send_command(CMD_IDENTIFY); sub_step = SUB_ID_A + 1; return;
    case SUB_ID_BLOCK: send_command(CMD_IDENTIFY_BLOCK); sub_step = SUB_ID_BLOCK + 1; return;
    case SUB_ID_A + 1:
    case SUB_ID_BLOCK + 1:
      // The reply is not parsed here; it stays in dataBuffer for step 11 or 21.
      if (receive_answer(reply)) sub_step_done = 1;
      return;
    case SUB_ID_MACHINE_ID:
      take_W(W_MACHINE_ID);
      sub_step = SUB_ID_MACHINE_ID + 1;
      return;
    case SUB_ID_MACHINE_ID + 1: {
      if (!receive_answer(reply)) return;
      // The text up to its NUL, cut to the field's 63 characters.
      const uint32_t held = reply_data_length();
      size_t n = 0;
      while (n < held && n < sizeof machine_id_text - 1 && data[n] != 0) ++n;
      std::memcpy(machine_id_text, data, n);
      // Clears the rest of the field, so a shorter ID leaves no tail of an earlier one and the
      // text ends in a NUL. An empty reply gives an empty ID.
      std::memset(machine_id_text + n, 0, sizeof machine_id_text - n);
      sub_step_done = 1;
      return;
    }
    case SUB_ID_BOARD_COUNTS:
      take_W(W_BOARD_COUNTS);
      sub_step = SUB_ID_BOARD_COUNTS + 1;
      return;
    case SUB_ID_BOARD_COUNTS + 1: {
      if (!receive_answer(reply)) return;
      // Two 16-bit counts, low byte first, then one byte: 02 00 08 00 04 gives 2 boards, 8 ports
      // per board and 4 per row. These replace the counts from the identification block.
      uint8_t d[5];
      copy_reply_data(data, reply_data_length(), d, sizeof d);
      info.set_u32(mi::boardQty, get_LE_u16(d));
      info.set_u32(mi::portQty_per_board, get_LE_u16(d + 2));
      info.set_u8(mi::portQty_per_Row, d[4]);
      sub_step_done = 1;
      return;
    }
    case SUB_ID_BOARD_LIST:
      // Counts the entries already stored. It starts at 0 here and grows by one page with each
      // reply.
      board_index_ = 0;
      sub_step = SUB_ID_BOARD_LIST + 1;
      return;
    case SUB_ID_BOARD_LIST + 1: {
      const uint32_t boards = info.boardQty() < BOARD_TABLE_SIZE ? info.boardQty() : uint32_t(BOARD_TABLE_SIZE);
      // Cannot wrap: the index is 0 on the first page, and the reply sub-step returns here only
      // while it is below the board count. With no boards, one request for 0 entries still goes
      // out and its reply ends the list.
      uint32_t n = boards - board_index_;
      if (n > BOARD_WIRE::PAGE) n = BOARD_WIRE::PAGE;
      // Kept for the reply sub-step, which stores as many entries as were asked for.
      board_page_ = n;
      // The request counts boards from 1 and sends the low byte first: index 4 becomes board 5,
      // sent as 05 00.
      const uint16_t first = uint16_t(board_index_ + 1);
      const uint8_t d[4] = {W_BOARD_LIST, uint8_t(first), uint8_t(first >> 8), uint8_t(n)};
      send_command_data(4, CMD_MACHINE, d);
      sub_step = SUB_ID_BOARD_LIST + 2;
      return;
    }
    case SUB_ID_BOARD_LIST + 2: {
      if (!receive_answer(reply)) return;
      const uint32_t held = reply_data_length();
      for (uint32_t i = 0; i < board_page_; ++i) {
        uint8_t e[BOARD_WIRE::SIZE];
        const uint32_t offset = i * uint32_t(BOARD_WIRE::SIZE);
        // Testing held against offset avoids an unsigned wrap. Entries beyond the end of a short
        // reply come out as zeros, and one cut in the middle is filled up with zeros.
        copy_reply_data(data + offset, held > offset ? held - offset : 0, e, sizeof e);
        BOARD_ENTRY& b = board_table[board_index_ + i];
        // Fills the whole array and adds no NUL, so whoever prints the name must bound its length.
        std::memcpy(b.board_name, e + BOARD_WIRE::board_name, sizeof b.board_name);
        std::memcpy(b.second_name, e + BOARD_WIRE::second_name, sizeof b.second_name);
        // The numbers in a board entry come high byte first, unlike the board number in the
        // request.
        b.FPGA_version = get_BE_u32(e + BOARD_WIRE::FPGA_version);
        b.buffer_MB = get_BE_u16(e + BOARD_WIRE::buffer_MB);
        b.totalDeviceQty = get_BE_u16(e + BOARD_WIRE::totalDeviceQty);
        b.second_count = get_BE_u16(e + BOARD_WIRE::second_count);
        b.not_read = get_BE_u16(e + BOARD_WIRE::not_read);
        b.build = get_BE_u32(e + BOARD_WIRE::build);
      }
      board_index_ += board_page_;
      const uint32_t boards = info.boardQty() < BOARD_TABLE_SIZE ? info.boardQty() : uint32_t(BOARD_TABLE_SIZE);
      // Another page is requested while entries remain; otherwise the list is complete.
      if (board_index_ < boards)
        sub_step = SUB_ID_BOARD_LIST + 1;
      else
        sub_step_done = 1;
      return;
    }
    case SUB_ID_NICKNAME:
      take_W(W_GET_NICKNAME);
      sub_step = SUB_ID_NICKNAME + 1;
      return;
    case SUB_ID_NICKNAME + 1: {
      if (!receive_answer(reply)) return;
      uint8_t name[mi::nickName_width];
      // The zero fill ends a short nickname cleanly at the field's full width.
      copy_reply_data(data, reply_data_length(), name, sizeof name);
      info.set_text(mi::nickName, mi::nickName_width, name, sizeof name);
      sub_step_done = 1;
      return;
    }
    case SUB_ID_LOG:
      take_W(W_LOG_SUPPORTED);
      sub_step = SUB_ID_LOG + 1;
      return;
    case SUB_ID_LOG + 1:
      if (!receive_answer(reply)) return;
      // Any other answer code means no log support, so both number exchanges are skipped and step
      // 38 reads log_supported as 0.
      if (reply[3] != EX_ANSWER_OK) {
        log_supported = 0;
        sub_step_done = 1;
      } else {
        log_supported = 1;
        sub_step = SUB_ID_LOG + 2;
      }
      return;
    case SUB_ID_LOG + 2:
      take_W(W_LOG_NUMBERS);
      sub_step = SUB_ID_LOG + 3;
      return;
    case SUB_ID_LOG + 3: {
      if (!receive_answer(reply)) return;
      uint8_t d[8];
      copy_reply_data(data, reply_data_length(), d, sizeof d);
      // High byte first: 00 00 00 05 00 00 00 20 gives 5 and 32. Both wait in members until step
      // 38 copies them to info.
      log_start_no = get_BE_u32(d);
      log_qty = get_BE_u32(d + 4);
      sub_step = SUB_ID_LOG + 4;
      return;
    }
    case SUB_ID_LOG + 4:
      take_W(W_LOG_NUMBERS_END);
      sub_step = SUB_ID_LOG + 5;
      return;
    case SUB_ID_LOG + 5:
      // The data of this closing reply is not used; its arrival alone ends the sub-step.
      if (receive_answer(reply)) sub_step_done = 1;
      return;
    default:
      // An unknown sub-step counts as done, so the identification moves on instead of hanging.
      sub_step_done = 1;
      return;
  }
}

// Reads at fixed offsets and ignores the size argument, so the caller must pass a block of
// A_REPLY::SIZE bytes, as step 11 does with its zero-filled copy.
void COMMAND_MACHINE::parse_A_reply(const uint8_t* a, uint32_t) {
  namespace A = A_REPLY;
  MACHINE_INFO& info = *machineInfo;
  info.set_u32(mi::systemTotalBufferSize, get_BE_u16(a + A::systemTotalBufferSize));
  info.set_u32(mi::maxDeviceQty, get_BE_u16(a + A::maxDeviceQty));
  const uint8_t device_type = a[A::deviceType];
  info.set_u8(mi::deviceType, device_type);
  info.set_u8(mi::machineType, a[A::machineType]);
  // For this reply the byte order is inferred from the device type. If the identification block
  // follows and is valid, its byte_order field decides instead.
  info.set_u8(mi::flag_controller_little_endian, device_type == 16 ? 1 : 0);
  const uint8_t f1 = a[A::flags_1];
  info.set_u8(mi::flag_support_asynchronous_erase, f1 & 1);
  info.set_u8(mi::flag_support_one_Tarvik_Device, (f1 >> 1) & 1);
  info.set_u8(mi::flag_capability_bit5, (f1 >> 5) & 1);
  const uint8_t f2 = a[A::flags_2];
  uint8_t records_114 = f2 & 1;
  // When the flag bit is clear, the version digits decide for USB device types.
  if (!records_114) {
    const int first = digit(a[A::version_first]);
    const int second = digit(a[A::version_second]) * 10 + digit(a[A::version_second + 1]);
    const int third = digit(a[A::version_third]);
    // Compares in order of weight: 1.99.9, 2.39.9 and 2.40.6 are older, while 2.40.7 and 2.41.0
    // are not.
    const bool older = first < 2 || (first == 2 && second < 40) || (first == 2 && second == 40 && third < 7);
    if (older && is_USB_deviceType(device_type)) records_114 = 1;
  }
  info.set_u8(mi::flag_port_record_114, records_114);
  info.set_u8(mi::flag_support_probe_machine, (f2 >> 1) & 1);
  info.set_u8(mi::flag_support_probe_machine_sensor, (f2 >> 2) & 1);
  info.set_u8(mi::flag_support_PC_job, (f2 >> 3) & 1);
  info.set_u8(mi::flag_support_WP_job, (f2 >> 4) & 1);
  info.set_u8(mi::flag_log_record_256, (f2 >> 7) & 1);
  info.set_u8(mi::flag_log_queue, (a[A::flags_3] >> 3) & 1);
  info.set_text(mi::modelName, mi::modelName_width, a + A::modelName, 20);
  info.set_text(mi::version, mi::version_width, a + A::version, 10);
  // One byte more than the ten copied, so sscanf finds a NUL even when the version fills its
  // field.
  char version[11] = {};
  std::memcpy(version, a + A::version, 10);
  int major = 0, sub = 0, minor = 0;
  // One number is enough: "v2.40.7" gives 2, 40 and 7, while "v2" gives 2, 0 and 0. Text without
  // the leading v leaves the three fields unset.
  if (std::sscanf(version, "v%d.%d.%d", &major, &sub, &minor) >= 1) {
    info.set_u32(mi::controller_version_MAJOR, uint32_t(major));
    info.set_u32(mi::controller_version_SUB, uint32_t(sub));
    info.set_u32(mi::controller_version_MINOR, uint32_t(minor));
  }
}

// Makes no check of its own; step 21 calls it after the CRC has matched. It clears the block
// first, so a field set from the "A" reply but not here, such as flag_log_queue, does not survive.
void COMMAND_MACHINE::parse_identify_block(const uint8_t* block, MACHINE_INFO* out) {
  namespace B = IDENTIFY_BLOCK;
  MACHINE_INFO& info = *out;
  info.clear();
  info.set_text(mi::modelName, mi::modelName_width, block + B::modelName, 20);
  info.set_text(mi::productNumber, mi::productNumber_width, block + B::productNumber, 16);
  char version[32];
  // The middle number is padded to two digits: 2, 5, 3 becomes "2.05.3". The text has no leading
  // v, whereas the "A" reply's version is stored as received.
  std::snprintf(version, sizeof version, "%d.%02d.%d", block[B::firmware_first], block[B::firmware_second],
                block[B::firmware_third]);
  info.set_text(mi::version, mi::version_width, version);
  info.set_u8(mi::portQty_per_Row, block[B::portQty_per_Row]);
  info.set_u32(mi::boardQty, get_LE_u32(block + B::boardQty));
  info.set_u32(mi::maxDeviceQty, get_LE_u32(block + B::maxDeviceQty));
  const uint16_t per_board = get_LE_u16(block + B::ports_per_board);
  // A zero in the newer field means the older one is used.
  info.set_u32(mi::portQty_per_board, per_board ? per_board : get_LE_u16(block + B::ports_per_board_old));
  // Read high byte first, unlike the other multi-byte fields taken from this block.
  info.set_u32(mi::systemTotalBufferSize, get_BE_u16(block + B::systemTotalBufferSize));
  info.set_u8(mi::deviceType, block[B::deviceType]);
  info.set_u8(mi::machineType, block[B::machineType]);
  info.set_u32(mi::controller_version_MAJOR, block[B::firmware_first]);
  info.set_u32(mi::controller_version_SUB, block[B::firmware_second]);
  info.set_u32(mi::controller_version_MINOR, block[B::firmware_third]);
  info.set_u32(mi::FPGA_Version, get_LE_u32(block + B::FPGA_Version));
  info.set_u32(mi::build_code, get_LE_u32(block + B::build_code));
  info.set_u32(mi::build_code_secondBoard, get_LE_u32(block + B::build_code_secondBoard));
  // Copies four 16-bit words, at byte offsets 0, 2, 4 and 6 of the field.
  for (int i = 0; i < 4; ++i)
    info.set_u16(mi::machine_DNS + 2 * size_t(i), get_LE_u16(block + B::machine_DNS + 2 * size_t(i)));
  const uint8_t f1 = block[B::flags_1];
  info.set_u8(mi::flag_support_asynchronous_erase, f1 & 1);
  info.set_u8(mi::flag_support_one_Tarvik_Device, (f1 >> 1) & 1);
  info.set_u8(mi::flag_capability_bit5, (f1 >> 5) & 1);
  const uint8_t f2 = block[B::flags_2];
  info.set_u8(mi::flag_port_record_114, f2 & 1);
  info.set_u8(mi::flag_support_probe_machine, (f2 >> 1) & 1);
  info.set_u8(mi::flag_support_probe_machine_sensor, (f2 >> 2) & 1);
  info.set_u8(mi::flag_support_PC_job, (f2 >> 3) & 1);
  info.set_u8(mi::flag_support_WP_job, (f2 >> 4) & 1);
  info.set_u8(mi::flag_log_record_256, (f2 >> 7) & 1);
  info.set_u8(mi::flag_controller_little_endian, block[B::byte_order] == B::LITTLE_ENDIAN_FIRST_BYTE ? 1 : 0);
  // Together with the flag above, this selects how receive_answer reads the CRC32_I trailer, so
  // both must be set from the same block.
  info.set_u8(mi::flag_same_byte_order, get_LE_u32(block + B::byte_order) == B::BYTE_ORDER_MARK ? 1 : 0);
}

// Runs right after parse_A_reply, before any identification block is read. Some flags printed
// here, such as flag_support_batch_Command, are not set by that parser and show what clear() left.
void COMMAND_MACHINE::dump_machine_flags() {
  const MACHINE_INFO& info = *machineInfo;
  debug_line("deviceType  = [%d]", info.deviceType());
  debug_line("machineType = [%d]", info.machineType());
  debug_line("modelName   = [%s]", info.modelName().c_str());
  debug_line("version     = [%s]", info.version().c_str());
  debug_line("controller_version_MAJOR = [%d]", int(info.controller_version_MAJOR()));
  debug_line("controller_version_SUB   = [%d]", int(info.controller_version_SUB()));
  debug_line("controller_version_MINOR = [%d]", int(info.controller_version_MINOR()));
  debug_line("maxDeviceQty             = %d", int(info.maxDeviceQty()));
  debug_line("systemTotalBufferSize    = %d", int(info.systemTotalBufferSize()));
  debug_line("flag_support_asynchronous_erase       = %02Xh", info.u8(mi::flag_support_asynchronous_erase));
  debug_line("flag_support_one_Tarvik_Device        = %02Xh", info.u8(mi::flag_support_one_Tarvik_Device));
  debug_line("flag_support_asynchronous_TarvikCopy  = %02Xh", info.u8(mi::flag_support_asynchronous_TarvikCopy));
  debug_line("flag_support_batch_Command            = %02Xh", info.u8(mi::flag_support_batch_Command));
  debug_line("flag_support_RUN_ACTION_Command       = %02Xh", info.u8(mi::flag_support_RUN_ACTION_Command));
  debug_line("flag_support_TARVIK_FORMAT            = %02Xh", info.u8(mi::flag_support_TARVIK_FORMAT));
  debug_line("flag_support_HARDWARE_CHECK_HDD_EXIST = %02Xh", info.u8(mi::flag_support_HARDWARE_CHECK_HDD_EXIST));
  debug_line("flag_support_probe_machine        = %d", info.flag_support_probe_machine());
  debug_line("flag_support_probe_machine_sensor = %d", info.flag_support_probe_machine_sensor());
}

// Builds one multi-line text in the caller's buffer. The size must be at least 1, since the first
// byte is written without a test.
void COMMAND_MACHINE::dump_machine_info(const MACHINE_INFO* in, char* text, size_t size) {
  const MACHINE_INFO& info = *in;
  size_t used = 0;
  // snprintf returns the length it wanted, even when it cut the text. With size 100, used 90 and a
  // 30-character line, used becomes 120 and later calls add nothing, so the text stays ended by
  // its NUL.
  auto add = [&](const char* format, auto... args) {
    if (used >= size) return;
    const int n = std::snprintf(text + used, size - used, format, args...);
    if (n > 0) used += size_t(n);
  };
  text[0] = 0;
  add("          productNumber: [%s]\n", info.productNumber().c_str());
  add("          modelName:     [%s]\n", info.modelName().c_str());
  add("          Version:       %d.%d.%d\n", int(info.controller_version_MAJOR()), int(info.controller_version_SUB()),
      int(info.controller_version_MINOR()));
  add("          maxDeviceQty      = %d\n", int(info.maxDeviceQty()));
  add("          portQty_per_Row   = %d\n", int(info.portQty_per_Row()));
  add("          portQty_per_board = %d\n", int(info.portQty_per_board()));
  add("          System BufferSize = %d MB\n", int(info.systemTotalBufferSize()));
  add("          deviceType        = %d\n", int(info.deviceType()));
  add("          machineType       = %d\n", int(info.machineType()));
  add("          FPGA_Version           = %Xh\n", unsigned(info.u32(mi::FPGA_Version)));
  add("          build_code             = %d\n", int(info.u32(mi::build_code)));
  add("          build_code_secondBoard = %d\n", int(info.u32(mi::build_code_secondBoard)));
  add("          machine DNS = %04X %04X %04X %04X\n\n", unsigned(info.u16(mi::machine_DNS)),
      unsigned(info.u16(mi::machine_DNS + 2)), unsigned(info.u16(mi::machine_DNS + 4)),
      unsigned(info.u16(mi::machine_DNS + 6)));
  add("%s", info.flag_controller_little_endian() ? "          Controller is Little-Endian Type\n"
                                                  : "          Controller is Big-Endian Type\n");
  add("%s", info.flag_same_byte_order() ? "          Both Controller and Computer are the same BYTE-Endian Type\n"
                                        : "          Controller and Computer are diffferent BYTE-Endian Type\n");
  add("%s", "\n\n");
}
