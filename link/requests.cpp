// The requests of the windows: the entry points that raise them, the order an
// idle machine takes them in, their command sequences and the bounded waits.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/command_machine.h"

namespace {

// The steps of the polling state machine a request hands back to.
constexpr uint32_t STEP_HEAD = 10;
constexpr uint32_t STEP_CLOCK_SET_END = 150;

uint32_t job_event(uint8_t code) {
  switch (code) {
    case 0x2A: case 0x42: return EVENT_RUN_COPY;
    case 0x2B: return EVENT_RUN_COMPARE;
    case 0x2C: case 0x43: return EVENT_RUN_COPY_COMPARE;
    default: return 0;
  }
}

uint32_t single_event(uint8_t code) {
  switch (code) {
    case 0x34: return EVENT_W34_REPLY;
    case 0x46: return EVENT_W46_REPLY;
    case 0x35: return EVENT_W35_REPLY;
    case 0x33: return EVENT_W33_REPLY;
    case 0x28: return EVENT_W28_REPLY;
    case 0x36: return EVENT_W36_REPLY;
    case 0x37: return EVENT_W37_REPLY;
    case 0x38: return EVENT_W38_REPLY;
    case 0x39: return EVENT_W39_REPLY;
    default: return 0;  // W 0x6F raises none
  }
}

}  // namespace

// ---- small helpers ----

void COMMAND_MACHINE::start_sub_step(uint32_t first_sub_step, uint32_t next_step) {
  sub_step = first_sub_step;
  sub_step_done = 0;
  step = next_step;
}

bool COMMAND_MACHINE::take_W(uint8_t code) {
  command_data[0] = code;
  return send_command_data(1, 'W', command_data);
}

void COMMAND_MACHINE::raise_event(uint32_t code, uint32_t argument, uint8_t* data) {
  if (event_callback) event_callback(event_context, code, argument, data);
}

bool COMMAND_MACHINE::idle_for_entry_points() const {
  return connected && phase == PHASE_POLL && machine_status.function_code() == 0;
}

void COMMAND_MACHINE::set_log_has_records_callback(LogHasRecordCallback callback, void* context) {
  log_has_records_callback = callback;
  log_has_records_context = context;
}

// ---- entry points ----

void COMMAND_MACHINE::request_set_nickname(const char* text) {
  std::memset(nickname_text, 0, sizeof nickname_text);
  if (text) {
    // An over-long name is cut to the field, keeping its terminating NUL.
    size_t n = strnlen(text, sizeof nickname_text - 1);
    std::memcpy(nickname_text, text, n);
  }
  flag_request_set_nickname = 1;
}

void COMMAND_MACHINE::request_report_repeat_ports(uint32_t count) {
  if (!idle_for_entry_points()) return;
  if (count > REPEAT_PORTS_SIZE) {
    debug_line("request_report_repeat_ports: %u ports cut to %u", count, uint32_t(REPEAT_PORTS_SIZE));
    count = REPEAT_PORTS_SIZE;
  }
  repeat_port_qty = uint16_t(count);
  flag_request_repeat_ports = 1;
}

void COMMAND_MACHINE::request_set_machine_clock() {
  LocalTime t = current_clock().local_time();
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::memset(clock_text, 0, sizeof clock_text);
  std::memcpy(clock_text, text, std::min(strnlen(text, sizeof text), sizeof clock_text - 1));
  flag_request_set_clock = 1;
}

bool COMMAND_MACHINE::get_machine_clock(uint8_t* out14) {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_CLOCK] = WAIT_END_NOT_IDLE;
    return false;
  }
  std::memset(clock_text, 0, sizeof clock_text);
  wait_refused[WAIT_CLOCK] = 0;
  flag_request_get_clock = 1;
  if (!wait_for(WAIT_CLOCK, "get_machine_clock", &flag_request_get_clock,
                [](const COMMAND_MACHINE& m) { return m.clock_text[0] != 0; }))
    return false;
  if (out14) std::memcpy(out14, clock_text, 14);
  return true;
}

bool COMMAND_MACHINE::read_setup_values(uint8_t* out256) {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_SETUP] = WAIT_END_NOT_IDLE;
    return false;
  }
  std::memset(setup_buffer, 0, sizeof setup_buffer);
  flag_request_read_setup = 1;
  flag_setup_received = 0;
  wait_refused[WAIT_SETUP] = 0;
  if (!wait_for(WAIT_SETUP, "read_setup_values", &flag_request_read_setup,
                [](const COMMAND_MACHINE& m) { return m.flag_setup_received != 0; }))
    return false;
  if (out256) std::memcpy(out256, setup_buffer, 256);
  return true;
}

void COMMAND_MACHINE::write_setup_values(const uint8_t* values256) {
  if (!idle_for_entry_points() || !values256) return;
  std::memcpy(setup_buffer, values256, 256);
  flag_request_write_setup = 1;
}

bool COMMAND_MACHINE::hand_master_USB_to_PC(const uint8_t* id4, uint32_t* result) {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_HAND_OVER] = WAIT_END_NOT_IDLE;
    return false;
  }
  if (id4) std::memcpy(master_id, id4, sizeof master_id);
  master_result = result;
  wait_refused[WAIT_HAND_OVER] = 0;
  flag_request_master_USB_to_PC = 1;
  master_to_PC_busy = 1;
  return wait_for(WAIT_HAND_OVER, "hand_master_USB_to_PC", &flag_request_master_USB_to_PC,
                  [](const COMMAND_MACHINE& m) { return m.master_to_PC_busy == 0; });
}

bool COMMAND_MACHINE::take_back_master_USB() {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_TAKE_BACK] = WAIT_END_NOT_IDLE;
    return false;
  }
  wait_refused[WAIT_TAKE_BACK] = 0;
  flag_request_master_USB_back = 1;
  master_back_busy = 1;
  return wait_for(WAIT_TAKE_BACK, "take_back_master_USB", &flag_request_master_USB_back,
                  [](const COMMAND_MACHINE& m) { return m.master_back_busy == 0; });
}

namespace {
bool upload_in_hand(const COMMAND_MACHINE& m) {
  return m.flag_request_upload_wait || m.flag_request_upload ||
         (!m.sub_step_done && m.sub_step >= COMMAND_MACHINE::SUB_UPLOAD && m.sub_step <= COMMAND_MACHINE::SUB_UPLOAD + 3);
}
}  // namespace

bool COMMAND_MACHINE::send_file_to_controller(uint32_t size, const uint8_t* bytes, uint32_t value) {
  // The upload fields are shared by both forms: never change them under a
  // running upload.
  if (upload_in_hand(*this)) {
    debug_line("send_file_to_controller: an upload is already under way, refused");
    return false;
  }
  upload_size = size;
  upload_data = bytes;
  upload_value = value;
  if (!idle_for_entry_points()) return false;
  if (size == 0 || !bytes) {
    debug_line("send_file_to_controller: upload of 0 bytes refused");
    return false;
  }
  wait_refused[WAIT_UPLOAD] = 0;
  flag_request_upload_wait = 1;
  flag_upload_done = 0;
  if (!wait_for(WAIT_UPLOAD, "send_file_to_controller", &flag_request_upload_wait,
                [](const COMMAND_MACHINE& m) { return m.flag_upload_done != 0; }))
    return false;
  return upload_failed == 0;
}

void COMMAND_MACHINE::send_file_to_controller_async(uint32_t size, const uint8_t* bytes) {
  if (upload_in_hand(*this)) {
    debug_line("send_file_to_controller_async: an upload is already under way, refused");
    return;
  }
  if (size == 0 || !bytes) {
    debug_line("send_file_to_controller_async: upload of 0 bytes refused");
    return;
  }
  upload_size = size;
  upload_data = bytes;
  flag_request_upload = 1;
  flag_upload_done = 0;
}

// ---- bounded waits ----

bool COMMAND_MACHINE::sequence_running(WaitKind kind) const {
  if (sub_step_done) return false;
  switch (kind) {
    case WAIT_CLOCK: return sub_step >= SUB_CLOCK_READ && sub_step <= SUB_CLOCK_READ + 3;
    case WAIT_SETUP: return sub_step >= SUB_SETUP_READ && sub_step <= SUB_SETUP_READ + 1;
    case WAIT_HAND_OVER: return sub_step >= SUB_HAND_OVER && sub_step <= SUB_HAND_OVER + 5;
    case WAIT_TAKE_BACK: return sub_step >= SUB_TAKE_BACK && sub_step <= SUB_TAKE_BACK + 1;
    case WAIT_UPLOAD: return sub_step >= SUB_UPLOAD && sub_step <= SUB_UPLOAD + 3;
    default: return false;
  }
}

void COMMAND_MACHINE::abandon_sequence(WaitKind kind) {
  if (sequence_running(kind)) {
    // A reply still on its way is dropped by the next write.
    sub_step_done = 1;
    step = STEP_HEAD;
  }
  switch (kind) {
    case WAIT_HAND_OVER:
      master_to_PC_busy = 0;
      master_result = nullptr;  // the caller's result is gone with its call
      break;
    case WAIT_TAKE_BACK: master_back_busy = 0; break;
    case WAIT_UPLOAD:
      upload_form = 0;
      upload_data = nullptr;  // the caller's bytes may go once it returns
      upload_size = 0;
      break;
    default: break;
  }
}

bool COMMAND_MACHINE::wait_for(WaitKind kind, const char* name, uint8_t* request_flag,
                               bool (*condition)(const COMMAND_MACHINE&)) {
  uint32_t seen = wait_progress[kind];
  uint32_t since = current_clock().tick_ms();
  for (;;) {
    if (condition(*this)) {
      wait_end[kind] = WAIT_END_DONE;
      return true;
    }
    const char* reason = nullptr;
    WaitEnd end = WAIT_END_DONE;
    if (wait_refused[kind]) {
      reason = "the machine refused";
      end = WAIT_END_REFUSED;
    } else if (!connected) {
      reason = "the machine was disconnected";
      end = WAIT_END_DISCONNECTED;
    } else {
      uint32_t now = current_clock().tick_ms();
      if (wait_progress[kind] != seen) {
        seen = wait_progress[kind];
        since = now;
      } else if (now - since >= WAIT_NO_PROGRESS_MS) {
        reason = "no progress for 30 s";
        end = WAIT_END_NO_PROGRESS;
      }
    }
    if (reason) {
      if (request_flag) *request_flag = 0;
      abandon_sequence(kind);
      wait_end[kind] = end;
      debug_line("%s: wait given up, %s", name, reason);
      return false;
    }
    run_pending_events();
  }
}

// ---- taking requests ----

bool COMMAND_MACHINE::take_head_of_cycle_request() {
  if (flag_request_set_clock) {
    flag_request_set_clock = 0;
    debug_line("SET_MACHINE_CLOCK = [%s]", clock_text);
    start_sub_step(SUB_CLOCK_SET, STEP_CLOCK_SET_END);
    return true;
  }
  if (flag_request_continue) {
    flag_request_continue = 0;
    start_sub_step(SUB_CONTINUE, STEP_HEAD);
    return true;
  }
  if (flag_request_finish) {
    flag_request_finish = 0;
    start_sub_step(SUB_FINISH, STEP_HEAD);
    return true;
  }
  return false;
}

bool COMMAND_MACHINE::take_idle_request() {
  auto take = [this](uint8_t& flag, uint32_t first_sub_step) {
    if (!flag) return false;
    flag = 0;
    start_sub_step(first_sub_step, STEP_HEAD);
    return true;
  };
  auto take_code = [this](uint8_t& flag, uint32_t first_sub_step, uint8_t code) {
    if (!flag) return false;
    flag = 0;
    job_code = code;
    start_sub_step(first_sub_step, STEP_HEAD);
    return true;
  };

  if (take(flag_request_set_nickname, SUB_NICKNAME)) return true;
  if (take(flag_request_master_USB_to_PC, SUB_HAND_OVER)) { note_progress(WAIT_HAND_OVER); return true; }
  if (take(flag_request_master_USB_back, SUB_TAKE_BACK)) { note_progress(WAIT_TAKE_BACK); return true; }
  if (take(flag_request_Tarvik_info, SUB_IMAGE_BANK)) return true;
  if (take(flag_request_continue, SUB_CONTINUE)) return true;
  if (take(flag_request_finish, SUB_FINISH)) return true;
  if (take(flag_request_get_clock, SUB_CLOCK_READ)) { note_progress(WAIT_CLOCK); return true; }
  if (take(flag_request_read_setup, SUB_SETUP_READ)) { note_progress(WAIT_SETUP); return true; }
  if (flag_request_write_setup) setup_tries = 3;
  if (take(flag_request_write_setup, SUB_SETUP_WRITE)) return true;
  if (take(flag_request_device_info, SUB_DEVICE_INFO)) return true;
  if (flag_request_download_device_info) download_restarts = 0;
  if (take(flag_request_download_device_info, SUB_DOWNLOAD_3D)) return true;
  if (take_code(flag_request_run_copy, SUB_JOB, 0x2A)) return true;
  if (take_code(flag_request_run_compare, SUB_JOB, 0x2B)) return true;
  if (take_code(flag_request_run_copy_compare, SUB_JOB, 0x2C)) return true;
  if (take_code(flag_request_run_copy_WP, SUB_JOB, 0x42)) return true;
  if (take_code(flag_request_run_copy_compare_WP, SUB_JOB, 0x43)) return true;
  if (flag_request_upload_wait || flag_request_upload) {
    // The upload flags are cleared when their command goes out.
    if (flag_request_upload_wait) note_progress(WAIT_UPLOAD);
    start_sub_step(SUB_UPLOAD, STEP_HEAD);
    return true;
  }
  if (take_code(flag_request_W34, SUB_SINGLE, 0x34)) return true;
  if (take_code(flag_request_W46, SUB_SINGLE, 0x46)) return true;
  if (take_code(flag_request_W35, SUB_SINGLE, 0x35)) return true;
  if (take_code(flag_request_W33, SUB_SINGLE, 0x33)) return true;
  if (take_code(flag_request_W28, SUB_SINGLE, 0x28)) return true;
  if (take_code(flag_request_W36, SUB_SINGLE, 0x36)) return true;
  if (take_code(flag_request_W37, SUB_SINGLE, 0x37)) return true;
  if (take_code(flag_request_W38, SUB_SINGLE, 0x38)) return true;
  if (take_code(flag_request_W39, SUB_SINGLE, 0x39)) return true;
  if (take(flag_request_end_of_PC_operation, SUB_END_OF_PC)) return true;
  if (flag_request_repeat_ports) repeat_index = 0;
  if (take(flag_request_repeat_ports, SUB_REPEAT_PORTS)) return true;
  if (take_code(flag_request_W6F, SUB_SINGLE, 0x6F)) return true;
  if (flag_request_download_C9) download_restarts = 0;
  if (take(flag_request_download_C9, SUB_DOWNLOAD_C9)) return true;
  return false;
}

// ---- the sequences ----

void COMMAND_MACHINE::run_request_sub_step() {
  if (sub_step >= SUB_LOG_FETCH && sub_step <= SUB_LOG_FETCH + 3) {
    log_fetch_sub_step();
  } else if ((sub_step >= SUB_UPLOAD && sub_step <= SUB_UPLOAD + 3) ||
             (sub_step >= SUB_DOWNLOAD_C9 && sub_step <= SUB_DOWNLOAD_C9 + 3) ||
             (sub_step >= SUB_DOWNLOAD_3D && sub_step <= SUB_DOWNLOAD_3D + 3)) {
    transfer_sub_step();
  } else {
    request_sub_step();
  }
}

void COMMAND_MACHINE::request_sub_step() {
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    // nickname
    case SUB_NICKNAME:
      take_W(0x05);
      sub_step = SUB_NICKNAME + 1;
      break;
    case SUB_NICKNAME + 1:
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_NICKNAME + 2;
      break;
    case SUB_NICKNAME + 2: {
      uint8_t* packet = dataBuffer.get();
      packet[0] = REPLY_START;
      put_BE_u16(packet + 1, 60);
      packet[3] = 0;
      std::memcpy(packet + 4, nickname_text, 56);
      send_data_packet(60, packet);
      sub_step = SUB_NICKNAME + 3;
      break;
    }
    case SUB_NICKNAME + 3:
      if (!receive_answer(reply)) return;
      sub_step_done = 1;
      break;

    // clock read
    case SUB_CLOCK_READ:
      take_W(0x0A);
      note_progress(WAIT_CLOCK);
      sub_step = SUB_CLOCK_READ + 1;
      break;
    case SUB_CLOCK_READ + 1:
      if (!receive_answer(reply)) return;
      note_progress(WAIT_CLOCK);
      if (reply[3] != EX_ANSWER_OK) {
        clock_supported = 0;
        wait_refused[WAIT_CLOCK] = 1;
        sub_step_done = 1;
        break;
      }
      clock_supported = 1;
      sub_step = SUB_CLOCK_READ + 2;
      break;
    case SUB_CLOCK_READ + 2:
      take_W(0x0B);
      note_progress(WAIT_CLOCK);
      sub_step = SUB_CLOCK_READ + 3;
      break;
    case SUB_CLOCK_READ + 3: {
      if (!receive_answer(reply)) return;
      note_progress(WAIT_CLOCK);
      uint32_t n = std::min<uint32_t>(reply_data_length(), 14);
      std::memset(clock_text, 0, sizeof clock_text);
      std::memcpy(clock_text, reply + 4, n);
      // A reply without digits would leave its caller waiting for nothing.
      if (clock_text[0] == 0) wait_refused[WAIT_CLOCK] = 1;
      sub_step_done = 1;
      break;
    }

    // clock set
    case SUB_CLOCK_SET:
      take_W(0x0C);
      sub_step = SUB_CLOCK_SET + 1;
      break;
    case SUB_CLOCK_SET + 1:
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_CLOCK_SET + 2;
      break;
    case SUB_CLOCK_SET + 2: {
      uint8_t* packet = dataBuffer.get();
      packet[0] = REPLY_START;
      put_BE_u16(packet + 1, 18);
      packet[3] = 0;
      std::memcpy(packet + 4, clock_text, 14);
      send_data_packet(18, packet);
      sub_step = SUB_CLOCK_SET + 3;
      break;
    }
    case SUB_CLOCK_SET + 3:
      if (!receive_answer(reply)) return;
      sub_step_done = 1;
      break;

    // setup read
    case SUB_SETUP_READ:
      take_W(0x1E);
      note_progress(WAIT_SETUP);
      sub_step = SUB_SETUP_READ + 1;
      break;
    case SUB_SETUP_READ + 1: {
      if (!receive_answer(reply)) return;
      note_progress(WAIT_SETUP);
      // A short reply leaves zeros, never the bytes of an earlier one.
      uint32_t n = std::min<uint32_t>(reply_data_length(), 256);
      std::memset(setup_buffer, 0, 256);
      std::memcpy(setup_buffer, reply + 4, n);
      flag_setup_received = 1;
      sub_step_done = 1;
      break;
    }

    // setup write
    case SUB_SETUP_WRITE:
      take_W(0x1F);
      sub_step = SUB_SETUP_WRITE + 1;
      break;
    case SUB_SETUP_WRITE + 1:
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_SETUP_WRITE + 2;
      break;
    case SUB_SETUP_WRITE + 2: {
      uint8_t* packet = dataBuffer.get();
      packet[0] = REPLY_START;
      put_BE_u16(packet + 1, 261);
      packet[3] = 0;
      std::memcpy(packet + 4, setup_buffer, 256);
      uint8_t sum = 0;
      for (int i = 0; i < 260; ++i) sum = uint8_t(sum + packet[i]);
      packet[260] = sum;
      send_data_packet(261, packet);
      sub_step = SUB_SETUP_WRITE + 3;
      break;
    }
    case SUB_SETUP_WRITE + 3:
      if (!receive_answer(reply)) return;
      if (reply[3] == EX_ANSWER_OK) {
        sub_step_done = 1;
      } else if (reply[3] == EX_ANSWER_CRC_ERROR) {
        if (setup_tries == 0) {
          show_message("ERROR !", "Can't Set Machine (CRC Error) !");
          sub_step_done = 1;
        } else {
          --setup_tries;
          sub_step = SUB_SETUP_WRITE;
        }
      } else {
        show_message("ERROR !", "Can't Set Machine !");
        sub_step_done = 1;
      }
      break;

    // device information: W 0x29, then W 0x28 until it answers 0, then the download
    case SUB_DEVICE_INFO:
      if (port_data_callback) port_data_callback(port_data_context, PORT_DATA_DEVICE_INFO_START, buffer_a.get());
      take_W(0x29);
      sub_step = SUB_DEVICE_INFO + 1;
      break;
    case SUB_DEVICE_INFO + 1:
      if (!receive_answer(reply)) return;
      sub_step = SUB_DEVICE_INFO + 2;
      break;
    case SUB_DEVICE_INFO + 2:
      take_W(0x28);
      sub_step = SUB_DEVICE_INFO + 3;
      break;
    case SUB_DEVICE_INFO + 3:
      if (!receive_answer(reply)) return;
      if (reply[3] == EX_ANSWER_OK) {
        download_restarts = 0;
        sub_step = SUB_DOWNLOAD_3D;
      } else {
        take_W(0x28);
      }
      break;

    // job starts and the single commands
    case SUB_JOB:
    case SUB_SINGLE:
      take_W(job_code);
      sub_step = sub_step + 1;
      break;
    case SUB_JOB + 1:
      if (!receive_answer(reply)) return;
      raise_event(job_event(job_code), 0, reply);
      sub_step_done = 1;
      break;
    case SUB_SINGLE + 1: {
      if (!receive_answer(reply)) return;
      uint32_t code = single_event(job_code);
      if (code) raise_event(code, 0, reply);
      sub_step_done = 1;
      break;
    }

    // image bank
    case SUB_IMAGE_BANK:
      command_data[0] = 0x01;
      send_command_data(1, 'Y', command_data);
      sub_step = SUB_IMAGE_BANK + 1;
      break;
    case SUB_IMAGE_BANK + 1:
      if (!receive_answer(reply)) return;
      flag_machine_support_Tarvik_device = reply[3] == EX_ANSWER_OK ? 1 : 0;
      debug_line("flag_machine_support_Tarvik_device = [%d]", flag_machine_support_Tarvik_device);
      if (!flag_machine_support_Tarvik_device) { sub_step_done = 1; break; }
      sub_step = SUB_IMAGE_BANK + 2;
      break;
    case SUB_IMAGE_BANK + 2:
      command_data[0] = 0x03;
      send_command_data(1, 'Y', command_data);
      sub_step = SUB_IMAGE_BANK + 3;
      break;
    case SUB_IMAGE_BANK + 3:
      if (!receive_answer(reply)) return;
      raise_event(EVENT_TARVIK_INFO, 0, reply);
      sub_step = SUB_IMAGE_BANK + 4;
      break;
    case SUB_IMAGE_BANK + 4:
      command_data[0] = 0x04;
      send_command_data(1, 'Y', command_data);
      sub_step = SUB_IMAGE_BANK + 5;
      break;
    case SUB_IMAGE_BANK + 5:
      if (!receive_answer(reply)) return;
      raise_event(EVENT_TARVIK_EXIST_TABLE, 0, reply);
      sub_step_done = 1;
      break;

    // hand-over of the master drive
    case SUB_HAND_OVER:
      command_data[0] = 0x1a;
      send_command_data(1, 'X', command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 1;
      break;
    case SUB_HAND_OVER + 1:
    case SUB_HAND_OVER + 3:
    case SUB_HAND_OVER + 5: {
      if (!receive_answer(reply)) return;
      note_progress(WAIT_HAND_OVER);
      // A reply without its data byte counts as the refusal of that step.
      bool has_byte = reply_data_length() >= 1;
      uint32_t result = 0;
      bool end = true;
      if (reply[3] != EX_ANSWER_OK) {
        result = 9;
      } else if (sub_step == SUB_HAND_OVER + 1) {
        if (has_byte && reply[4] == 1) end = false; else result = 1;
      } else if (sub_step == SUB_HAND_OVER + 3) {
        if (has_byte && reply[4] == 0) end = false; else result = 2;
      }
      if (!end) { ++sub_step; break; }
      if (master_result) *master_result = result;
      master_result = nullptr;  // written once, by this hand-over only
      master_to_PC_busy = 0;
      sub_step_done = 1;
      break;
    }
    case SUB_HAND_OVER + 2:
      command_data[0] = 0x1b;
      std::memcpy(command_data + 1, master_id, 4);
      send_command_data(5, 'X', command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 3;
      break;
    case SUB_HAND_OVER + 4:
      command_data[0] = 0x19;
      send_command_data(1, 'X', command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 5;
      break;

    // take-back
    case SUB_TAKE_BACK:
      command_data[0] = 0x1c;
      send_command_data(1, 'X', command_data);
      note_progress(WAIT_TAKE_BACK);
      sub_step = SUB_TAKE_BACK + 1;
      break;
    case SUB_TAKE_BACK + 1:
      if (!receive_answer(reply)) return;
      note_progress(WAIT_TAKE_BACK);
      master_back_busy = 0;
      sub_step_done = 1;
      break;

    // continue and finish
    case SUB_CONTINUE:
    case SUB_FINISH:
      take_W(sub_step == SUB_CONTINUE ? 0x0D : 0x0E);
      sub_step = sub_step + 1;
      break;
    case SUB_CONTINUE + 1:
    case SUB_FINISH + 1:
      if (!receive_answer(reply)) return;
      sub_step_done = 1;
      break;

    // end of PC operation: its answer is not taken; 100 ms by the clock's milliseconds
    case SUB_END_OF_PC:
      take_W(0x51);
      wait_start = current_clock().local_time();
      sub_step = SUB_END_OF_PC + 1;
      break;
    case SUB_END_OF_PC + 1:
      wait_now = current_clock().local_time();
      if (wait_now.millisecond < wait_start.millisecond) wait_now.millisecond += 1000;
      if (wait_now.millisecond > wait_start.millisecond + 100) sub_step_done = 1;
      break;

    // repeated ports, one W 0x55 after the other's reply
    case SUB_REPEAT_PORTS: {
      if (repeat_index >= repeat_port_qty || repeat_index >= REPEAT_PORTS_SIZE) {
        sub_step_done = 1;
        break;
      }
      uint16_t port = repeat_ports[repeat_index];
      command_data[0] = 0x55;
      command_data[1] = 0;
      command_data[2] = 0;
      put_BE_u16(command_data + 3, port);
      send_command_data(5, 'W', command_data);
      sub_step = SUB_REPEAT_PORTS + 1;
      break;
    }
    case SUB_REPEAT_PORTS + 1:
      if (!receive_answer(reply)) return;
      ++repeat_index;
      sub_step = SUB_REPEAT_PORTS;
      break;

    default:
      debug_line("unknown sub-step %u ended", sub_step);
      sub_step_done = 1;
      break;
  }
}
