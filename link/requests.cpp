// The requests of the windows: the entry points that raise them, the table of
// the order an idle machine takes them in, their command sequences and the
// bounded waits.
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

// Equals the number of wait kinds, so it must not index the wait arrays; take_idle_request tests
// for it before note_progress.
constexpr COMMAND_MACHINE::WaitKind NO_WAIT = COMMAND_MACHINE::WAIT_KIND_COUNT;

// What a sequence counts from, set when its request is taken (its own
// sub-steps come back to their first one, so they cannot set it).
void three_setup_tries(COMMAND_MACHINE& m) { m.setup_tries = 3; }
// Used by both download requests; device_info_sub_step does the same itself when it goes on into
// the download.
void fresh_download(COMMAND_MACHINE& m) { m.download_restarts = 0; }
void first_repeat_port(COMMAND_MACHINE& m) { m.repeat_index = 0; }

// One request an idle machine takes: its flag, the first sub-step of its
// sequence, the W code of a job start or single command (0: none), the wait
// of the entry point that raised it (NO_WAIT: none).
struct IdleRequest {
  // A pointer to member, so that one constant table serves every machine object.
  uint8_t COMMAND_MACHINE::*flag;
  uint32_t first_sub_step;
  // 0 leaves the machine's job_code as it is; the job and single sequences read that member at
  // each sub-step.
  uint8_t job_code;
  // sequence_running looks a sequence up by the first row with its wait, so a wait kind belongs to
  // one row only.
  COMMAND_MACHINE::WaitKind wait;
  void (*on_take)(COMMAND_MACHINE&) = nullptr;
  bool flag_cleared_by_sequence = false;  // the uploads clear theirs when their command goes out
};

using CM = COMMAND_MACHINE;

// In the order an idle machine takes them, one per cycle.
constexpr IdleRequest IDLE_REQUESTS[] = {
    {&CM::flag_request_set_nickname, CM::SUB_NICKNAME, 0, NO_WAIT},
    {&CM::flag_request_master_USB_to_PC, CM::SUB_HAND_OVER, 0, CM::WAIT_HAND_OVER},
    {&CM::flag_request_master_USB_back, CM::SUB_TAKE_BACK, 0, CM::WAIT_TAKE_BACK},
    {&CM::flag_request_Tarvik_info, CM::SUB_IMAGE_BANK, 0, NO_WAIT},
    {&CM::flag_request_continue, CM::SUB_CONTINUE, 0, NO_WAIT},
    {&CM::flag_request_finish, CM::SUB_FINISH, 0, NO_WAIT},
    {&CM::flag_request_get_clock, CM::SUB_CLOCK_READ, 0, CM::WAIT_CLOCK},
    {&CM::flag_request_read_setup, CM::SUB_SETUP_READ, 0, CM::WAIT_SETUP},
    {&CM::flag_request_write_setup, CM::SUB_SETUP_WRITE, 0, NO_WAIT, &three_setup_tries},
    {&CM::flag_request_device_info, CM::SUB_DEVICE_INFO, 0, NO_WAIT},
    {&CM::flag_request_download_device_info, CM::SUB_DOWNLOAD_3D, 0, NO_WAIT, &fresh_download},
    {&CM::flag_request_run_copy, CM::SUB_JOB, W_RUN_COPY, NO_WAIT},
    {&CM::flag_request_run_compare, CM::SUB_JOB, W_RUN_COMPARE, NO_WAIT},
    {&CM::flag_request_run_copy_compare, CM::SUB_JOB, W_RUN_COPY_COMPARE, NO_WAIT},
    {&CM::flag_request_run_copy_WP, CM::SUB_JOB, W_RUN_COPY_WP, NO_WAIT},
    {&CM::flag_request_run_copy_compare_WP, CM::SUB_JOB, W_RUN_COPY_COMPARE_WP, NO_WAIT},
    {&CM::flag_request_upload_wait, CM::SUB_UPLOAD, 0, CM::WAIT_UPLOAD, nullptr, true},
    {&CM::flag_request_upload, CM::SUB_UPLOAD, 0, NO_WAIT, nullptr, true},
    {&CM::flag_request_W34, CM::SUB_SINGLE, W_34, NO_WAIT},
    {&CM::flag_request_W46, CM::SUB_SINGLE, W_46, NO_WAIT},
    {&CM::flag_request_W35, CM::SUB_SINGLE, W_35, NO_WAIT},
    {&CM::flag_request_W33, CM::SUB_SINGLE, W_33, NO_WAIT},
    {&CM::flag_request_W28, CM::SUB_SINGLE, W_DEVICE_INFO_READY, NO_WAIT},
    {&CM::flag_request_W36, CM::SUB_SINGLE, W_36, NO_WAIT},
    {&CM::flag_request_W37, CM::SUB_SINGLE, W_37, NO_WAIT},
    {&CM::flag_request_W38, CM::SUB_SINGLE, W_38, NO_WAIT},
    {&CM::flag_request_W39, CM::SUB_SINGLE, W_39, NO_WAIT},
    {&CM::flag_request_end_of_PC_operation, CM::SUB_END_OF_PC, 0, NO_WAIT},
    {&CM::flag_request_repeat_ports, CM::SUB_REPEAT_PORTS, 0, NO_WAIT, &first_repeat_port},
    {&CM::flag_request_W6F, CM::SUB_SINGLE, W_6F, NO_WAIT},
    {&CM::flag_request_download_C9, CM::SUB_DOWNLOAD_C9, 0, NO_WAIT, &fresh_download},
};

// Every job code of IDLE_REQUESTS has its event.
uint32_t job_event(uint8_t code) {
  switch (code) {
    // The WP forms raise the event of the plain ones, so a receiver cannot tell them apart by the
    // event code.
    case W_RUN_COPY: case W_RUN_COPY_WP: return EVENT_RUN_COPY;
    case W_RUN_COMPARE: return EVENT_RUN_COMPARE;
    case W_RUN_COPY_COMPARE: case W_RUN_COPY_COMPARE_WP: return EVENT_RUN_COPY_COMPARE;
    default: return 0;
  }
}

uint32_t single_event(uint8_t code) {
  switch (code) {
    case W_34: return EVENT_W34_REPLY;
    case W_46: return EVENT_W46_REPLY;
    case W_35: return EVENT_W35_REPLY;
    case W_33: return EVENT_W33_REPLY;
    case W_DEVICE_INFO_READY: return EVENT_W28_REPLY;
    case W_36: return EVENT_W36_REPLY;
    case W_37: return EVENT_W37_REPLY;
    case W_38: return EVENT_W38_REPLY;
    case W_39: return EVENT_W39_REPLY;
    default: return 0;  // W 0x6F raises none
  }
}

}  // namespace

// ---- small helpers ----

void COMMAND_MACHINE::start_sub_step(uint32_t first_sub_step, uint32_t next_step) {
  // sub_step_done is still 1 from the last sequence and must be cleared, or the new one counts as
  // ended. next_step is where the polling goes on afterwards.
  sub_step = first_sub_step;
  sub_step_done = 0;
  step = next_step;
}

bool COMMAND_MACHINE::take_W(uint8_t code) {
  // Sends the one-byte command and leaves the reply alone; the sequences that want it pick it up
  // with receive_answer in their next sub-step.
  command_data[0] = code;
  return send_command_data(1, CMD_MACHINE, command_data);
}

void COMMAND_MACHINE::raise_event(uint32_t code, uint32_t argument, uint8_t* data) {
  // Without a callback the event is dropped.
  if (event_callback) event_callback(event_context, code, argument, data);
}

bool COMMAND_MACHINE::idle_for_entry_points() const {
  // Judged by the last status held, without asking the machine. The entry points that test it
  // raise no request when it is false.
  return connected && phase == PHASE_POLL && machine_status.function_code() == 0;
}

void COMMAND_MACHINE::set_log_has_records_callback(LogHasRecordCallback callback, void* context) {
  log_has_records_callback = callback;
  log_has_records_context = context;
}

// ---- entry points ----

void COMMAND_MACHINE::request_set_nickname(const char* text) {
  // Clears the whole field because nickname_sub_step sends a block of fixed size, and the end of a
  // longer earlier name would go out with it. There is no idle test: the request stays raised
  // until an idle cycle takes it.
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
  // Only the count is set here; repeat_ports_sub_step reads the numbers from repeat_ports as it
  // goes, so the array must stay unchanged until the last one is sent.
  repeat_port_qty = uint16_t(count);
  flag_request_repeat_ports = 1;
}

void COMMAND_MACHINE::request_set_machine_clock() {
  LocalTime t = current_clock().local_time();
  char text[64];
  // Fourteen digits without separators, each part padded with zeros: 7:08:09 ends the text as
  // 070809.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::memset(clock_text, 0, sizeof clock_text);
  // Cut so that the last byte stays the terminating NUL.
  std::memcpy(clock_text, text, std::min(strnlen(text, sizeof text), sizeof clock_text - 1));
  // Has no row in IDLE_REQUESTS; take_head_of_cycle_request takes it, and request_pending tests it
  // apart.
  flag_request_set_clock = 1;
}

bool COMMAND_MACHINE::get_machine_clock(uint8_t* out14) {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_CLOCK] = WAIT_END_NOT_IDLE;
    return false;
  }
  // Cleared before the wait because that ends as soon as the first byte is not 0; digits of an
  // earlier read would end it at once.
  std::memset(clock_text, 0, sizeof clock_text);
  // A refusal left from an earlier call would otherwise make wait_for give up on its first pass.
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
  // wait_for tests this flag before anything else, so a value left from an earlier read would
  // return the zeroed buffer as a success.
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
  // Copied, so the caller's array may go at once. The outcome is not returned;
  // setup_write_sub_step shows a message when the machine rejects the data.
  std::memcpy(setup_buffer, values256, 256);
  flag_request_write_setup = 1;
}

bool COMMAND_MACHINE::hand_master_USB_to_PC(const uint8_t* id4, uint32_t* result) {
  if (!idle_for_entry_points()) {
    wait_end[WAIT_HAND_OVER] = WAIT_END_NOT_IDLE;
    return false;
  }
  // Without an ID, the one held from an earlier hand-over is used again.
  if (id4) std::memcpy(master_id, id4, sizeof master_id);
  // Kept only while this call lasts: hand_over_sub_step drops it after writing, abandon_sequence
  // when the wait is given up, so no pointer to a returned caller's variable remains.
  master_result = result;
  wait_refused[WAIT_HAND_OVER] = 0;
  flag_request_master_USB_to_PC = 1;
  master_to_PC_busy = 1;
  // True means that the machine's answer settled the matter, also when no master was found; the
  // result tells which.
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
  // Set before the wait, which ends when take_back_sub_step clears it; left at 0, the wait would
  // report success at once.
  master_back_busy = 1;
  return wait_for(WAIT_TAKE_BACK, "take_back_master_USB", &flag_request_master_USB_back,
                  [](const COMMAND_MACHINE& m) { return m.master_back_busy == 0; });
}

bool COMMAND_MACHINE::upload_in_hand() const {
  const Sequence* upload = sequence_at(SUB_UPLOAD);
  // The upload flag stays up until the command goes out, so from there on only the sub-step range
  // shows a running upload. sub_step keeps its value after the end, hence the test of
  // sub_step_done.
  return flag_request_upload_wait || flag_request_upload ||
         (!sub_step_done && sub_step >= upload->first_sub_step && sub_step <= upload->last_sub_step);
}

bool COMMAND_MACHINE::send_file_to_controller(uint32_t size, const uint8_t* bytes, uint32_t value) {
  // The upload fields are shared by both forms: never change them under a
  // running upload.
  if (upload_in_hand()) {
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
  // flag_upload_done only ends the wait; whether the upload worked is in upload_failed.
  return upload_failed == 0;
}

void COMMAND_MACHINE::send_file_to_controller_async(uint32_t size, const uint8_t* bytes) {
  if (upload_in_hand()) {
    debug_line("send_file_to_controller_async: an upload is already under way, refused");
    return;
  }
  if (size == 0 || !bytes) {
    debug_line("send_file_to_controller_async: upload of 0 bytes refused");
    return;
  }
  upload_size = size;
  // Only the pointer is kept, so the caller's bytes must stay valid until the upload has ended.
  // There is no idle test here: the request waits for its turn in IDLE_REQUESTS.
  upload_data = bytes;
  flag_request_upload = 1;
  flag_upload_done = 0;
}

// ---- bounded waits ----

bool COMMAND_MACHINE::sequence_running(WaitKind kind) const {
  if (sub_step_done) return false;
  for (const IdleRequest& r : IDLE_REQUESTS) {
    if (r.wait != kind) continue;
    // Every first_sub_step of the table lies in a range of SEQUENCES, so the lookup does not give
    // null; a new row must keep to that.
    const Sequence* sequence = sequence_at(r.first_sub_step);
    return sub_step >= sequence->first_sub_step && sub_step <= sequence->last_sub_step;
  }
  return false;
}

void COMMAND_MACHINE::abandon_sequence(WaitKind kind) {
  // Stops the state machine only if it is in this wait's own sequence. A request not yet taken was
  // already withdrawn by wait_for, and another sequence that happens to be running goes on.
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
  // Waits until the condition holds, or the machine refuses, is disconnected or makes no progress.
  // Each change of wait_progress, which the sequences report through note_progress, restarts the
  // 30 s, so a long sequence may last longer in total than that limit.
  uint32_t seen = wait_progress[kind];
  uint32_t since = current_clock().tick_ms();
  for (;;) {
    // Tested first, so a result that came in just before a disconnection still counts.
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
      // The subtraction below is unsigned, so it holds when the tick count wraps: since 0xFFFFFF00
      // and now 0x100 give 512 ms.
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
      // Withdraws a request not yet taken, which would otherwise start later with nobody waiting
      // for it.
      if (request_flag) *request_flag = 0;
      abandon_sequence(kind);
      wait_end[kind] = end;
      debug_line("%s: wait given up, %s", name, reason);
      return false;
    }
    // The loop sends and receives nothing itself. Events run here may call back into this object,
    // so state read before this line may no longer hold after it.
    run_pending_events();
  }
}

// ---- taking requests ----

bool COMMAND_MACHINE::take_head_of_cycle_request() {
  if (flag_request_set_clock) {
    flag_request_set_clock = 0;
    debug_line("SET_MACHINE_CLOCK = [%s]", clock_text);
    // Unlike the other sequences, this one goes on at STEP_CLOCK_SET_END and not at STEP_HEAD.
    start_sub_step(SUB_CLOCK_SET, STEP_CLOCK_SET_END);
    return true;
  }
  // Continue and finish also have rows in IDLE_REQUESTS, so they are taken by whichever function
  // comes first; the flag is cleared at once so that the other does not start them again.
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
  // The order of the rows is the priority: the first raised flag is taken and the others stay up
  // for later cycles. With the nickname and a copy both raised, the nickname goes first.
  for (const IdleRequest& r : IDLE_REQUESTS) {
    uint8_t& flag = this->*r.flag;
    if (!flag) continue;
    if (r.on_take) r.on_take(*this);
    // For the uploads the flag stays up, which keeps upload_in_hand true until their command goes
    // out.
    if (!r.flag_cleared_by_sequence) flag = 0;
    if (r.job_code) job_code = r.job_code;
    start_sub_step(r.first_sub_step, STEP_HEAD);
    // Being taken counts as progress, so time spent behind other requests does not use up the
    // sequence's own 30 s.
    if (r.wait != NO_WAIT) note_progress(r.wait);
    return true;
  }
  return false;
}

bool COMMAND_MACHINE::request_pending() const {
  for (const IdleRequest& r : IDLE_REQUESTS)
    if (this->*r.flag) return true;
  return flag_request_set_clock != 0;
}

// ---- the sequences ----

const COMMAND_MACHINE::Sequence* COMMAND_MACHINE::sequence_at(uint32_t at) {
  // Each row gives the first and last sub-step, both included, and the method that runs them. The
  // ranges must not overlap, as the first match wins. A sequence that gains a sub-step needs its
  // range widened here, or run_request_sub_step ends it as unknown. transfer_sub_step serves three
  // ranges.
  static constexpr Sequence SEQUENCES[] = {
      {SUB_NICKNAME, SUB_NICKNAME + 3, &COMMAND_MACHINE::nickname_sub_step},
      {SUB_CLOCK_READ, SUB_CLOCK_READ + 3, &COMMAND_MACHINE::clock_read_sub_step},
      {SUB_CLOCK_SET, SUB_CLOCK_SET + 3, &COMMAND_MACHINE::clock_set_sub_step},
      {SUB_LOG_FETCH, SUB_LOG_FETCH + 3, &COMMAND_MACHINE::log_fetch_sub_step},
      {SUB_SETUP_READ, SUB_SETUP_READ + 1, &COMMAND_MACHINE::setup_read_sub_step},
      {SUB_SETUP_WRITE, SUB_SETUP_WRITE + 3, &COMMAND_MACHINE::setup_write_sub_step},
      {SUB_DEVICE_INFO, SUB_DEVICE_INFO + 3, &COMMAND_MACHINE::device_info_sub_step},
      {SUB_JOB, SUB_JOB + 1, &COMMAND_MACHINE::job_sub_step},
      {SUB_UPLOAD, SUB_UPLOAD + 3, &COMMAND_MACHINE::transfer_sub_step},
      {SUB_IMAGE_BANK, SUB_IMAGE_BANK + 5, &COMMAND_MACHINE::image_bank_sub_step},
      {SUB_DOWNLOAD_C9, SUB_DOWNLOAD_C9 + 3, &COMMAND_MACHINE::transfer_sub_step},
      {SUB_SINGLE, SUB_SINGLE + 1, &COMMAND_MACHINE::single_sub_step},
      {SUB_DOWNLOAD_3D, SUB_DOWNLOAD_3D + 3, &COMMAND_MACHINE::transfer_sub_step},
      {SUB_END_OF_PC, SUB_END_OF_PC + 1, &COMMAND_MACHINE::end_of_PC_sub_step},
      {SUB_REPEAT_PORTS, SUB_REPEAT_PORTS + 1, &COMMAND_MACHINE::repeat_ports_sub_step},
      {SUB_HAND_OVER, SUB_HAND_OVER + 5, &COMMAND_MACHINE::hand_over_sub_step},
      {SUB_TAKE_BACK, SUB_TAKE_BACK + 1, &COMMAND_MACHINE::take_back_sub_step},
      {SUB_CONTINUE, SUB_CONTINUE + 1, &COMMAND_MACHINE::continue_sub_step},
      {SUB_FINISH, SUB_FINISH + 1, &COMMAND_MACHINE::finish_sub_step},
  };
  for (const Sequence& sequence : SEQUENCES)
    if (at >= sequence.first_sub_step && at <= sequence.last_sub_step) return &sequence;
  return nullptr;
}

void COMMAND_MACHINE::run_request_sub_step() {
  // Runs one sub-step per call. The methods keep their place in sub_step and return between a
  // command and its reply, so other work can go on meanwhile.
  const Sequence* sequence = sequence_at(sub_step);
  if (sequence)
    (this->*sequence->run)();
  else
    end_unknown_sub_step();
}

void COMMAND_MACHINE::end_unknown_sub_step() {
  debug_line("unknown sub-step %u ended", sub_step);
  // Ending it lets the polling go on; left unfinished, the same unknown number would come round at
  // each call.
  sub_step_done = 1;
}

void COMMAND_MACHINE::nickname_sub_step() {
  // Two exchanges: the command, which the machine must answer with EX_ANSWER_WAIT_DATA, then the
  // data block. Sends and takes alternate, and the clock and setup writes follow the same pattern.
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_NICKNAME:
      take_W(W_SET_NICKNAME);
      sub_step = SUB_NICKNAME + 1;
      break;
    case SUB_NICKNAME + 1:
      // When receive_answer gives false, sub_step is left as it is, so the next call tries the
      // same take again.
      if (!receive_answer(reply)) return;
      // Any other answer counts as a refusal, and the data block is not sent.
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_NICKNAME + 2;
      break;
    case SUB_NICKNAME + 2:
      send_data_block(nickname_text, DATA_PACKET::NICKNAME_PAYLOAD);
      sub_step = SUB_NICKNAME + 3;
      break;
    case SUB_NICKNAME + 3:
      if (!receive_answer(reply)) return;
      sub_step_done = 1;
      break;
    default: end_unknown_sub_step(); break;
  }
}

void COMMAND_MACHINE::clock_read_sub_step() {
  // Asks first whether the clock is supported and reads it only on EX_ANSWER_OK. Each send and
  // take notes progress for the caller waiting in get_machine_clock.
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_CLOCK_READ:
      take_W(W_CLOCK_SUPPORTED);
      note_progress(WAIT_CLOCK);
      sub_step = SUB_CLOCK_READ + 1;
      break;
    case SUB_CLOCK_READ + 1:
      if (!receive_answer(reply)) return;
      note_progress(WAIT_CLOCK);
      if (reply[3] != EX_ANSWER_OK) {
        clock_supported = 0;
        // Ends the caller's wait on its next pass instead of after 30 s.
        wait_refused[WAIT_CLOCK] = 1;
        sub_step_done = 1;
        break;
      }
      clock_supported = 1;
      sub_step = SUB_CLOCK_READ + 2;
      break;
    case SUB_CLOCK_READ + 2:
      take_W(W_GET_CLOCK);
      note_progress(WAIT_CLOCK);
      sub_step = SUB_CLOCK_READ + 3;
      break;
    case SUB_CLOCK_READ + 3: {
      if (!receive_answer(reply)) return;
      note_progress(WAIT_CLOCK);
      // Bounds the copy by both the reply and the payload size; bytes that a short reply lacks
      // stay 0.
      uint32_t n = std::min<uint32_t>(reply_data_length(), DATA_PACKET::CLOCK_PAYLOAD);
      std::memset(clock_text, 0, sizeof clock_text);
      std::memcpy(clock_text, reply + REPLY_PACKET::HEADER, n);
      // A reply without digits would leave its caller waiting for nothing.
      if (clock_text[0] == 0) wait_refused[WAIT_CLOCK] = 1;
      sub_step_done = 1;
      break;
    }
    default: end_unknown_sub_step(); break;
  }
}

void COMMAND_MACHINE::clock_set_sub_step() {
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_CLOCK_SET:
      take_W(W_SET_CLOCK);
      sub_step = SUB_CLOCK_SET + 1;
      break;
    case SUB_CLOCK_SET + 1:
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_CLOCK_SET + 2;
      break;
    case SUB_CLOCK_SET + 2:
      // Sends the text made when the request was raised, so the time is older by as long as the
      // request had to wait.
      send_data_block(clock_text, DATA_PACKET::CLOCK_PAYLOAD);
      sub_step = SUB_CLOCK_SET + 3;
      break;
    case SUB_CLOCK_SET + 3:
      if (!receive_answer(reply)) return;
      sub_step_done = 1;
      break;
    default: end_unknown_sub_step(); break;
  }
}

void COMMAND_MACHINE::setup_read_sub_step() {
  uint8_t* reply = dataBuffer.get();
  if (sub_step == SUB_SETUP_READ) {
    take_W(W_READ_SETUP);
    note_progress(WAIT_SETUP);
    sub_step = SUB_SETUP_READ + 1;
    return;
  }
  if (!receive_answer(reply)) return;
  note_progress(WAIT_SETUP);
  // A short reply leaves zeros, never the bytes of an earlier one.
  uint32_t n = std::min<uint32_t>(reply_data_length(), DATA_PACKET::SETUP_PAYLOAD);
  std::memset(setup_buffer, 0, DATA_PACKET::SETUP_PAYLOAD);
  std::memcpy(setup_buffer, reply + REPLY_PACKET::HEADER, n);
  // Set after the copy, as read_setup_values takes it as the sign that setup_buffer is complete.
  flag_setup_received = 1;
  sub_step_done = 1;
}

void COMMAND_MACHINE::setup_write_sub_step() {
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_SETUP_WRITE:
      take_W(W_WRITE_SETUP);
      sub_step = SUB_SETUP_WRITE + 1;
      break;
    case SUB_SETUP_WRITE + 1:
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_WAIT_DATA) { sub_step_done = 1; break; }
      sub_step = SUB_SETUP_WRITE + 2;
      break;
    case SUB_SETUP_WRITE + 2:
      send_data_block(setup_buffer, DATA_PACKET::SETUP_PAYLOAD, true);
      sub_step = SUB_SETUP_WRITE + 3;
      break;
    case SUB_SETUP_WRITE + 3:
      if (!receive_answer(reply)) return;
      if (reply[3] == EX_ANSWER_OK) {
        sub_step_done = 1;
      } else if (reply[3] == EX_ANSWER_CRC_ERROR) {
        // setup_tries counts resends, not sends: from 3, CRC errors take it to 2, 1 and 0, and the
        // fourth one shows the message.
        if (setup_tries == 0) {
          show_message("ERROR !", "Can't Set Machine (CRC Error) !");
          sub_step_done = 1;
        } else {
          --setup_tries;
          // Starts over from the command, because the machine has to announce again that it waits
          // for the data.
          sub_step = SUB_SETUP_WRITE;
        }
      } else {
        show_message("ERROR !", "Can't Set Machine !");
        sub_step_done = 1;
      }
      break;
    default: end_unknown_sub_step(); break;
  }
}

// W 0x29, then W 0x28 until it answers 0, then the download.
void COMMAND_MACHINE::device_info_sub_step() {
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_DEVICE_INFO:
      if (port_data_callback) port_data_callback(port_data_context, PORT_DATA_DEVICE_INFO_START, buffer_a.get());
      take_W(W_DEVICE_INFO_START);
      sub_step = SUB_DEVICE_INFO + 1;
      break;
    case SUB_DEVICE_INFO + 1:
      if (!receive_answer(reply)) return;
      sub_step = SUB_DEVICE_INFO + 2;
      break;
    case SUB_DEVICE_INFO + 2:
      take_W(W_DEVICE_INFO_READY);
      sub_step = SUB_DEVICE_INFO + 3;
      break;
    case SUB_DEVICE_INFO + 3:
      if (!receive_answer(reply)) return;
      if (reply[3] == EX_ANSWER_OK) {
        // The sequence does not end here but goes on into the download, which has its own row in
        // SEQUENCES. The restart count is reset by hand because the row of this request has no
        // fresh_download.
        download_restarts = 0;
        sub_step = SUB_DOWNLOAD_3D;
      } else {
        // Asks again and stays in this sub-step, which takes the next reply too.
        take_W(W_DEVICE_INFO_READY);
      }
      break;
    default: end_unknown_sub_step(); break;
  }
}

void COMMAND_MACHINE::job_sub_step() { one_W_sub_step(SUB_JOB, job_code, job_event(job_code)); }

// Shares job_code with job_sub_step; there is one sub_step, so only one of the two sequences can
// be under way.
void COMMAND_MACHINE::single_sub_step() { one_W_sub_step(SUB_SINGLE, job_code, single_event(job_code)); }

void COMMAND_MACHINE::image_bank_sub_step() {
  uint8_t* reply = dataBuffer.get();
  auto send_Y = [this](uint8_t code) {
    command_data[0] = code;
    send_command_data(1, CMD_IMAGE_BANK, command_data);
  };
  switch (sub_step) {
    case SUB_IMAGE_BANK:
      send_Y(Y_IMAGE_BANK_SUPPORTED);
      sub_step = SUB_IMAGE_BANK + 1;
      break;
    case SUB_IMAGE_BANK + 1:
      if (!receive_answer(reply)) return;
      // The flag outlives the sequence; a machine without support ends here and raises no event.
      flag_machine_support_Tarvik_device = reply[3] == EX_ANSWER_OK ? 1 : 0;
      debug_line("flag_machine_support_Tarvik_device = [%d]", flag_machine_support_Tarvik_device);
      if (!flag_machine_support_Tarvik_device) { sub_step_done = 1; break; }
      sub_step = SUB_IMAGE_BANK + 2;
      break;
    case SUB_IMAGE_BANK + 2:
      send_Y(Y_TARVIK_INFO);
      sub_step = SUB_IMAGE_BANK + 3;
      break;
    case SUB_IMAGE_BANK + 3:
      if (!receive_answer(reply)) return;
      // The event gets the whole reply, header included, in dataBuffer. The next reply overwrites
      // it, so the receiver has to copy what it needs before returning.
      raise_event(EVENT_TARVIK_INFO, 0, reply);
      sub_step = SUB_IMAGE_BANK + 4;
      break;
    case SUB_IMAGE_BANK + 4:
      send_Y(Y_TARVIK_EXIST_TABLE);
      sub_step = SUB_IMAGE_BANK + 5;
      break;
    case SUB_IMAGE_BANK + 5:
      if (!receive_answer(reply)) return;
      raise_event(EVENT_TARVIK_EXIST_TABLE, 0, reply);
      sub_step_done = 1;
      break;
    default: end_unknown_sub_step(); break;
  }
}

// X 0x1a, X 0x1b with the ID, X 0x19; each take may end it with its result.
void COMMAND_MACHINE::hand_over_sub_step() {
  // Odd offsets take a reply, even ones send. The takes share one case: with end set to false the
  // next command follows, otherwise the result is written and the wait released. When the master
  // is present but its ID does not match, offset 1 goes on to 2, offset 3 ends with
  // HAND_OVER_BAD_MASTER, and the third command is not sent.
  uint8_t* reply = dataBuffer.get();
  switch (sub_step) {
    case SUB_HAND_OVER:
      command_data[0] = X_MASTER_ASK;
      send_command_data(1, CMD_MASTER, command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 1;
      break;
    case SUB_HAND_OVER + 1:
    case SUB_HAND_OVER + 3:
    case SUB_HAND_OVER + 5: {
      if (!receive_answer(reply)) return;
      note_progress(WAIT_HAND_OVER);
      // A reply without its data byte counts as the refusal of that step.
      const bool has_byte = reply_data_length() >= 1;
      const uint8_t byte = reply[REPLY_PACKET::HEADER];
      // Stands when the last take passes: offset 5 has no test of its own beyond the answer code.
      uint32_t result = HAND_OVER_DONE;
      bool end = true;
      if (reply[3] != EX_ANSWER_OK) {
        result = HAND_OVER_FAILED;
      } else if (sub_step == SUB_HAND_OVER + 1) {
        if (has_byte && byte == MASTER_PRESENT) end = false; else result = HAND_OVER_NO_MASTER;
      } else if (sub_step == SUB_HAND_OVER + 3) {
        if (has_byte && byte == MASTER_ID_MATCHES) end = false; else result = HAND_OVER_BAD_MASTER;
      }
      if (!end) { ++sub_step; break; }
      // The caller may have passed no place for the result.
      if (master_result) *master_result = result;
      master_result = nullptr;  // written once, by this hand-over only
      // Releases the wait, so it comes after the result is written.
      master_to_PC_busy = 0;
      sub_step_done = 1;
      break;
    }
    case SUB_HAND_OVER + 2:
      command_data[0] = X_MASTER_ID;
      std::memcpy(command_data + 1, master_id, sizeof master_id);
      send_command_data(int32_t(1 + sizeof master_id), CMD_MASTER, command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 3;
      break;
    case SUB_HAND_OVER + 4:
      command_data[0] = X_MASTER_TO_PC;
      send_command_data(1, CMD_MASTER, command_data);
      note_progress(WAIT_HAND_OVER);
      sub_step = SUB_HAND_OVER + 5;
      break;
    default: end_unknown_sub_step(); break;
  }
}

void COMMAND_MACHINE::take_back_sub_step() {
  uint8_t* reply = dataBuffer.get();
  if (sub_step == SUB_TAKE_BACK) {
    command_data[0] = X_MASTER_BACK;
    send_command_data(1, CMD_MASTER, command_data);
    note_progress(WAIT_TAKE_BACK);
    sub_step = SUB_TAKE_BACK + 1;
    return;
  }
  if (!receive_answer(reply)) return;
  note_progress(WAIT_TAKE_BACK);
  // Any reply releases the wait; its answer code is not tested.
  master_back_busy = 0;
  sub_step_done = 1;
}

// One W command and its reply, handed to event with the reply (no event: 0).
void COMMAND_MACHINE::one_W_sub_step(uint32_t first_sub_step, uint8_t code, uint32_t event) {
  uint8_t* reply = dataBuffer.get();
  // Shared by the job, single, continue and finish sequences, each with its own first sub-step and
  // one more for the reply. The answer code is not judged here but left to the receiver of the
  // event, which gets the reply in dataBuffer.
  if (sub_step == first_sub_step) {
    take_W(code);
    sub_step = first_sub_step + 1;
    return;
  }
  if (!receive_answer(reply)) return;
  if (event) raise_event(event, 0, reply);
  sub_step_done = 1;
}

void COMMAND_MACHINE::continue_sub_step() { one_W_sub_step(SUB_CONTINUE, W_CONTINUE, 0); }

void COMMAND_MACHINE::finish_sub_step() { one_W_sub_step(SUB_FINISH, W_FINISH, 0); }

// Its answer is not taken; 100 ms by the clock's milliseconds.
void COMMAND_MACHINE::end_of_PC_sub_step() {
  if (sub_step == SUB_END_OF_PC) {
    take_W(W_END_OF_PC_OPERATION);
    wait_start = current_clock().local_time();
    sub_step = SUB_END_OF_PC + 1;
    return;
  }
  wait_now = current_clock().local_time();
  // Only the milliseconds are compared, so a passed second is added back: from 950, a reading of
  // 20 becomes 1020, which is not above 1050, and 60 becomes 1060, which ends the wait.
  if (wait_now.millisecond < wait_start.millisecond) wait_now.millisecond += 1000;
  if (wait_now.millisecond > wait_start.millisecond + 100) sub_step_done = 1;
}

// One W 0x55 after the other's reply.
void COMMAND_MACHINE::repeat_ports_sub_step() {
  if (sub_step == SUB_REPEAT_PORTS) {
    // With two ports, index 0 and 1 are sent and index 2 ends the sequence; with none it ends at
    // once. The second test keeps the index inside repeat_ports.
    if (repeat_index >= repeat_port_qty || repeat_index >= REPEAT_PORTS_SIZE) {
      sub_step_done = 1;
      return;
    }
    command_data[0] = W_REPEAT_PORT;
    command_data[1] = 0;
    command_data[2] = 0;
    // The port number goes big-endian into bytes 3 and 4, which makes the command five bytes long.
    put_BE_u16(command_data + 3, repeat_ports[repeat_index]);
    send_command_data(5, CMD_MACHINE, command_data);
    sub_step = SUB_REPEAT_PORTS + 1;
    return;
  }
  if (!receive_answer(dataBuffer.get())) return;
  // Moves on whatever the answer was, then returns to the first sub-step, which is why
  // first_repeat_port and not the sequence sets the index to 0.
  ++repeat_index;
  sub_step = SUB_REPEAT_PORTS;
}
