// The log fetch: which records the PC still lacks, W 0x17 for each (two per
// cycle, or the whole queue with a W 0x1C after each), and their hand-over.
#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "link/command_machine.h"

void COMMAND_MACHINE::reset_log_fetch() {
  log_rest_ms = 0;
  log_resting = 0;
}

void COMMAND_MACHINE::log_fetch_decision() {
  step = 10;
  if (!log_supported || !machineInfo) return;
  if (log_resting) {
    if (uint32_t(current_clock().tick_ms() - log_rest_start) < log_rest_ms) return;
    log_resting = 0;
  }
  uint32_t first = machine_status.log_first_no();
  uint32_t count = machine_status.log_count();
  if (count == 0) return;

  if (machineInfo->flag_log_queue() == 1) {
    log_fetch_queue = 1;
    log_next = first;
    log_left = count;
    start_sub_step(SUB_LOG_FETCH, 10);
    return;
  }

  log_fetch_queue = 0;
  log_last = first + count - 1;
  uint32_t last_stored = machineInfo->PC_LOG_lastNo();
  // "Nothing stored yet" is not "record 0 stored": a log whose first record
  // is number 0 gets it exactly once. Without the question the number alone
  // decides, as it always did.
  bool any_stored = log_has_records_callback ? log_has_records_callback(log_has_records_context) : true;
  if (any_stored && last_stored == log_last) return;
  if (!any_stored) {
    log_next = first;
  } else if (!log_has_records_callback && last_stored == 0) {
    log_next = 0;
  } else {
    log_next = last_stored + 1;
  }
  if (log_next > log_last || log_next < first) log_next = first;
  log_left = std::min<uint32_t>(log_last - log_next + 1, 2);
  start_sub_step(SUB_LOG_FETCH, 10);
}

void COMMAND_MACHINE::log_fetch_sub_step() {
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_LOG_FETCH:
      command_data[0] = W_LOG_RECORD;
      put_BE_u32(command_data + 1, log_next);
      send_command_data(5, CMD_MACHINE, command_data);
      sub_step = SUB_LOG_FETCH + 1;
      break;
    case SUB_LOG_FETCH + 1: {
      if (!receive_answer(reply)) return;
      uint32_t size = machineInfo && machineInfo->flag_log_record_256() ? 256 : 128;
      // A short reply hands over what it holds and zeros after it.
      uint32_t n = std::min(reply_data_length(), size);
      std::memset(log_record, 0, sizeof log_record);
      std::memcpy(log_record, reply + 4, n);
      bool stored = log_record_callback && log_record_callback(log_record_context, size, log_record);
      if (!stored) {
        // Not acknowledged and not passed: it is asked for again after the rest.
        log_rest_ms = log_rest_ms == 0 ? LOG_REST_FIRST_MS : std::min(log_rest_ms * 2, LOG_REST_MAX_MS);
        log_rest_start = current_clock().tick_ms();
        log_resting = 1;
        debug_line("log record %u not stored, the fetch stops here and rests %u s", log_next, log_rest_ms / 1000);
        log_left = 0;
        sub_step_done = 1;
        break;
      }
      log_rest_ms = 0;
      ++log_next;
      --log_left;
      if (log_fetch_queue) {
        sub_step = SUB_LOG_FETCH + 2;
      } else if (log_left) {
        sub_step = SUB_LOG_FETCH;
      } else {
        sub_step_done = 1;
      }
      break;
    }
    case SUB_LOG_FETCH + 2:
      take_W(W_LOG_ACKNOWLEDGE);
      sub_step = SUB_LOG_FETCH + 3;
      break;
    case SUB_LOG_FETCH + 3:
      if (!receive_answer(reply)) return;
      if (log_left) sub_step = SUB_LOG_FETCH; else sub_step_done = 1;
      break;
    default:
      sub_step_done = 1;
      break;
  }
}
