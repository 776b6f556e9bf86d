// The engine record's lifecycle and the polling state machine: the cycle of
// status, requests, port reads and log fetch, one action per poll.
#include "link/command_machine.h"

#include <cstring>

#include "common/function_codes.h"

namespace {
// One value for the whole program: the first open window gets the clear.
bool clear_pending = true;
constexpr size_t CONVERT_BUFFER_SIZE = 2048;  // a page of converted records
}  // namespace

bool port_data_clear_pending() { return clear_pending; }
void reset_port_data_clear_flag() { clear_pending = true; }

// Keeps the pointer to info without owning it, so the MACHINE_INFO must outlive the engine. The
// buffers start zeroed, and poll does nothing until connect has been called.
COMMAND_MACHINE::COMMAND_MACHINE(MACHINE_INFO* info)
    : machineInfo(info),
      buffer_a(new uint8_t[REPLY_BUFFER_SIZE]()),
      transfer_buffer(new uint8_t[REPLY_BUFFER_SIZE]()),
      debug_text(new char[DEBUG_TEXT_SIZE]()),
      dataBuffer(new uint8_t[REPLY_BUFFER_SIZE]()),
      convert_buffer_(new uint8_t[CONVERT_BUFFER_SIZE]()) {}

COMMAND_MACHINE::~COMMAND_MACHINE() = default;

// Starts a connection from the identification, whatever the previous one was doing. The log
// callbacks are not touched here, so they stay in force over a reconnect.
void COMMAND_MACHINE::connect(ReadCallback read, void* read_ctx, WriteCallback write, void* write_ctx,
                              DebugCallback debug, void* debug_ctx, PortDataCallback port_data, void* port_data_ctx,
                              AuxiliaryCallback auxiliary, void* auxiliary_ctx, EventCallback event,
                              void* event_ctx) {
  read_callback = read;
  read_context = read_ctx;
  write_callback = write;
  write_context = write_ctx;
  debug_callback = debug;
  debug_context = debug_ctx;
  port_data_callback = port_data;
  port_data_context = port_data_ctx;
  auxiliary_callback = auxiliary;
  auxiliary_context = auxiliary_ctx;
  event_callback = event;
  event_context = event_ctx;
  phase = PHASE_IDENTIFY;
  step = 0;
  // Drops an exchange left half done by an earlier connection; otherwise its sub-step would go on
  // waiting on the new one.
  sub_step_done = 1;
  reset_log_fetch();
  quiet_cycle = 0;
  debug_line("Device connect ! ");
  connected = 1;
  window_open = 0;
}

void COMMAND_MACHINE::set_log_record_callback(LogRecordCallback callback, void* context) {
  log_record_callback = callback;
  log_record_context = context;
}

// Only stops the polling. Callbacks, phase and step keep their values until the next connect
// resets the state.
void COMMAND_MACHINE::disconnect() {
  connected = 0;
  debug_line("Device disconnect ! ");
}

// Runs at most one step or sub-step per call, so the caller has to call it repeatedly. A phase
// other than the two named does nothing.
void COMMAND_MACHINE::poll() {
  if (!connected) return;
  if (phase == PHASE_IDENTIFY)
    identify_machine();
  else if (phase == PHASE_POLL)
    run_machine();
}

// Reads MACHINE_STATUS::SIZE bytes, so the caller must supply that many. The callback is given the
// engine's own copy.
void COMMAND_MACHINE::take_status(const uint8_t* status28) {
  std::memcpy(machine_status.raw, status28, MACHINE_STATUS::SIZE);
  if (port_data_callback) port_data_callback(port_data_context, PORT_DATA_STATUS, machine_status.raw);
}

void COMMAND_MACHINE::run_machine() {
  // A step that needs an exchange sets step to its successor, then clears sub_step_done. Polls go
  // to the sub-step until it sets the flag again, and only then does the next step run.
  if (!sub_step_done) {
    if (sub_step == SUB_STATUS_SEND || sub_step == SUB_STATUS_TAKE || (sub_step >= 2000 && sub_step <= 2999))
      run_core_sub_step();
    else
      run_request_sub_step();
    return;
  }
  run_step();
}

void COMMAND_MACHINE::run_core_sub_step() {
  switch (sub_step) {
    case SUB_STATUS_SEND:
      if (quiet_cycle) {
        // A set-clock, continue or finish request still goes before the status.
        if (head_of_cycle_request_pending()) {
          // No status was sent, so step 11 must not run on the old content of dataBuffer. Going
          // back to step 10 lets the request be taken first.
          quiet_cycle = 0;
          sub_step_done = 1;
          step = 10;
          return;
        }
        // After a quiet cycle the sub-step stays here between polls: with the last status sent at
        // tick 5000, a poll at 5060 returns and one at 5100 sends. A pending request skips the
        // wait.
        if (!request_pending() && current_clock().tick_ms() - status_sent_at < IDLE_STATUS_PACE_MS) return;
      }
      status_sent_at = current_clock().tick_ms();
      send_command(CMD_STATUS);
      sub_step = SUB_STATUS_TAKE;
      return;
    case SUB_STATUS_TAKE:
      // False leaves the sub-step as it is, so the next poll asks for the answer again.
      if (!receive_answer(dataBuffer.get())) return;
      sub_step_done = 1;
      return;
    case SUB_E_PAGE_SEND: e_page_send(); return;
    case SUB_E_PAGE_TAKE: e_page_take(); return;
    case SUB_I_SEND:
      send_command_data(2, CMD_PORT_INFORMATION, command_data);
      sub_step = SUB_I_TAKE;
      return;
    case SUB_I_TAKE: i_take(); return;
    default:
      sub_step_done = 1;  // no such read: end it rather than stall
      return;
  }
}

void COMMAND_MACHINE::run_step() {
  switch (step) {
    case 0:
      step = 10;
      return;
    case 10:
      // The flag is shared by all engines, so one clear is sent per process, and only once a
      // window is open to receive it.
      if (window_open && clear_pending) {
        clear_pending = false;
        if (port_data_callback) port_data_callback(port_data_context, PORT_DATA_CLEAR, transfer_buffer.get());
      }
      // Taken before the status, and so also while the machine is busy; the idle requests wait for
      // step 20.
      if (take_head_of_cycle_request()) {
        quiet_cycle = 0;
        return;
      }
      sub_step = SUB_STATUS_SEND;
      sub_step_done = 0;
      step = 11;
      return;
    case 11: {
      // A short status reply leaves the missing bytes 0, not the last reply's.
      uint8_t status[MACHINE_STATUS::SIZE] = {};
      const uint32_t held = reply_data_length();
      // The reply's data begins at byte 4. With 20 data bytes the first 20 are copied and the rest
      // stay 0.
      std::memcpy(status, dataBuffer.get() + 4, held < MACHINE_STATUS::SIZE ? held : MACHINE_STATUS::SIZE);
      take_status(status);
      const uint8_t f = machine_status.function_code();
      // The mark stays set until choose_port_read uses it, which may be several cycles later if no
      // window is open.
      if (f != last_function) {
        last_function = f;
        function_changed = 1;
      }
      if (f != 0 && f != 29) quiet_cycle = 0;
      // Functions 0 and 29 count as idle and lead to the requests. For the others the order of the
      // tests matters: a machine with 256-byte log records goes to step 80 even with no window
      // open, while step 70 needs one.
      if (f == 0 || f == 29)
        step = 20;
      else if (machineInfo->flag_log_record_256())
        step = 80;
      else if (machineInfo->deviceType() == 51)
        step = 10;  // no port read is known for this family; keep the cycle alive
      else if (window_open)
        step = 70;
      else
        step = 10;
      return;
    }
    case 20:
      if (take_idle_request()) {
        quiet_cycle = 0;
        return;
      }
      step = log_supported ? 40 : 10;
      // Without a log there is no step 40 to judge the cycle, so it is marked quiet here.
      if (!log_supported) quiet_cycle = 1;
      return;
    case 40:
      // Set before the decision, so that a fetch started there can still choose its own next step.
      step = 10;
      log_fetch_decision();
      {
        // Quiet: idle, and no fetch started, so no record is due.
        const uint8_t f = machine_status.function_code();
        // The function is tested again because end_rule_step also leads here from a busy machine,
        // whose status must not be slowed down.
        quiet_cycle = sub_step_done && (f == 0 || f == 29);
      }
      return;
    case 70:
      step = 71;
      return;
    case 71:
      // The following step is settled before the read starts. If no read is chosen, sub_step_done
      // stays set and the next poll goes straight on.
      step = end_rule_step();
      choose_port_read();
      return;
    case 80:
      step = 81;
      return;
    case 81:
      step = end_rule_step();
      choose_port_information();
      return;
    case 150:
      // The precision limits the print to the field, even if clock_text holds no terminator.
      debug_line("SET_MACHINE_CLOCK = [%.*s] Finish !", int(sizeof clock_text), clock_text);
      if (event_callback) event_callback(event_context, EVENT_CLOCK_SET, 0, nullptr);
      step = 10;
      return;
    default:
      step = 10;
      return;
  }
}

bool COMMAND_MACHINE::head_of_cycle_request_pending() const {
  return flag_request_set_clock || flag_request_continue || flag_request_finish;
}

uint32_t COMMAND_MACHINE::ms_until_due() const {
  if (!connected) return NOT_DUE;
  Clock& clock = current_clock();
  if (phase == PHASE_IDENTIFY && sub_step_done && step == 1) {
    // The wait ends with a change of the seconds field.
    const int ms = clock.local_time().millisecond;
    // At millisecond 940 this gives 60. A value outside 0 to 999 gives 1, so the caller soon looks
    // again.
    return ms >= 0 && ms < 1000 ? uint32_t(1000 - ms) : 1;
  }
  if (phase != PHASE_POLL || sub_step_done) return 0;
  // Mirrors the wait in run_core_sub_step; the two must change together, or the caller sleeps too
  // long or wakes for nothing. With 60 ms elapsed, 40 are left.
  if (sub_step == SUB_STATUS_SEND && quiet_cycle && !request_pending()) {
    const uint32_t elapsed = clock.tick_ms() - status_sent_at;
    return elapsed < IDLE_STATUS_PACE_MS ? IDLE_STATUS_PACE_MS - elapsed : 0;
  }
  if (sub_step == SUB_END_OF_PC + 1) {
    int now = clock.local_time().millisecond;
    // Only the milliseconds are compared, so a smaller value now means the next second has begun.
    // With a start of 950 and 20 now, 1020 is used and 31 ms remain.
    if (now < wait_start.millisecond) now += 1000;
    const int left = wait_start.millisecond + 101 - now;
    return left > 0 ? uint32_t(left) : 0;
  }
  return 0;
}

// A copy job at work goes straight back to the status, so fetching log records does not slow its
// progress display. All other cases pass the log step if the machine has a log.
uint32_t COMMAND_MACHINE::end_rule_step() const {
  const uint8_t f = machine_status.function_code();
  const uint8_t s = machine_status.state();
  if (is_copy_job_function(f) && is_working_state(s)) return 10;
  return log_supported ? 40 : 10;
}

void COMMAND_MACHINE::port_range(uint32_t& first, uint32_t& total) const {
  const uint32_t ports = machineInfo->maxDeviceQty();
  const uint8_t type = machineInfo->machineType();
  // These machines leave port 0 out of the range: 16 ports give first 1 and total 15. A count of 0
  // gives total 0 instead of wrapping round.
  if (machineInfo->deviceType() == 15 && type != 3 && type != 4) {
    first = 1;
    total = ports > 0 ? ports - 1 : 0;
  } else {
    first = 0;
    total = ports;
  }
}

void COMMAND_MACHINE::choose_port_read() {
  const uint8_t f = machine_status.function_code();
  const uint8_t s = machine_status.state();
  const uint32_t all = machineInfo->maxDeviceQty();
  uint32_t first = 0, total = 0;

  // The first pass after a change of function starts at most one read of its own and returns.
  // Setting last_state to 255 makes the next pass of a copy function treat its state as new.
  if (function_changed) {
    function_changed = 0;
    last_state = 255;
    if (s == STATE_READING_MASTER || s == STATE_COMPARE_MASTER)
      start_E_read(PORT_DATA_READING_MASTER, E_PORT, 0, 1);
    else if (is_copy_compare_function(f))
      start_E_read(PORT_DATA_NONE, E_PORT, 0, all);
    return;
  }

  if (is_copy_compare_function(f)) {
    // state_changed is cleared only by the cases that act on it, so a state met for the first time
    // gets its one-time action once.
    if (s != last_state) {
      state_changed = 1;
      last_state = s;
    }
    switch (s) {
      case STATE_READING_MASTER: case STATE_COMPARE_MASTER: case STATE_READING_MASTER_11:
        start_E_read(PORT_DATA_READING_MASTER, E_PORT, 0, 1);
        break;
      case STATE_WAIT_TARGET:
        start_E_read(PORT_DATA_WAIT_TARGET, E_PORT, 0, all);
        break;
      case STATE_WORKING: case STATE_WORKING_13: case STATE_WORKING_14:
        // Entering a working state reads the full port records once; the following cycles read
        // only progress. Moving between the working states counts as entering again.
        if (state_changed) {
          state_changed = 0;
          start_E_read(PORT_DATA_WAIT_TARGET, E_PORT, 0, all);
        } else {
          start_E_read(PORT_DATA_WORKING, E_PROGRESS, 0, all);
        }
        break;
      case STATE_SHOW_RESULT: case STATE_SHOW_RESULT_12:
        // The results are read once on entry; later cycles in the same state start no read.
        if (state_changed) {
          state_changed = 0;
          start_E_read(PORT_DATA_SHOW_RESULT, E_PORT, 0, all);
        }
        break;
      case STATE_POWER_OFF:
        if (state_changed) {
          state_changed = 0;
          // Reported once per entry into this state and without any exchange with the machine.
          if (port_data_callback) port_data_callback(port_data_context, PORT_DATA_POWER_OFF, transfer_buffer.get());
        }
        break;
      default:
        break;
    }
    return;
  }

  switch (f) {
    case 6: case 9: case 10:
      // Covers all ports from 0 and does not go through port_range, unlike the E reads below.
      start_E_read(PORT_DATA_ASYNC_COPY, E_ASYNC_COPY, 0, all);
      break;
    case 14: case 15: case 32: case 74:
      port_range(first, total);
      start_E_read(PORT_DATA_H_TEST, E_H_TEST, first, total);
      break;
    case 24: case 25: case 26: case 58: case 59:
      port_range(first, total);
      start_E_read(PORT_DATA_FORMAT, E_PORT, first, total);
      break;
    case 11: case 12: case 13: case 45: case 46: case 47: case 48: case 70: case 89:
      port_range(first, total);
      start_E_read(PORT_DATA_ERASE, E_ERASE, first, total);
      break;
    case 16: case 17:
      port_range(first, total);
      start_E_read(PORT_DATA_CAPACITY_CHECK, E_CAPACITY, first, total);
      break;
    case 21:
      start_I_read(I_DEVICE_INFO);
      break;
    case 80: case 81: case 82:
      port_range(first, total);
      // The three functions share one record type; only the kind tells the receiver which of them
      // it is looking at.
      start_E_read(f == 80 ? PORT_DATA_SET_WRITE_PROTECT
                           : f == 81 ? PORT_DATA_RELEASE_WRITE_PROTECT : PORT_DATA_SHOW_PROTECT_INFO,
                   E_PORT, first, total);
      break;
    default:
      break;
  }
}

// The counterpart of choose_port_read for machines with 256-byte log records. It keeps no memory
// of function or state changes, so the same function starts the same read in each cycle.
void COMMAND_MACHINE::choose_port_information() {
  const uint8_t f = machine_status.function_code();
  uint32_t first = 0, total = 0;
  if (is_any_copy_compare_function(f)) {
    start_I_read(I_COPY_COMPARE);
    return;
  }
  switch (f) {
    case 24: case 25: case 26: case 58:
      start_I_read(I_FORMAT);
      break;
    case 11: case 12: case 13: case 45: case 46: case 47: case 48: case 70: case 89:
      start_I_read(I_ERASE);
      break;
    case 21: case 80: case 81: case 82:
      start_I_read(I_DEVICE_INFO);
      break;
    // From here on the functions use page reads over port_range, as in choose_port_read, and not
    // an information read.
    case 14: case 15: case 32: case 74:
      port_range(first, total);
      start_E_read(PORT_DATA_H_TEST, E_H_TEST, first, total);
      break;
    case 59:
      port_range(first, total);
      start_E_read(PORT_DATA_FORMAT, E_PORT, first, total);
      break;
    case 16: case 17:
      port_range(first, total);
      start_E_read(PORT_DATA_CAPACITY_CHECK, E_CAPACITY, first, total);
      break;
    case 79:
      port_range(first, total);
      start_E_read(PORT_DATA_USB_SIGNAL, E_PORT, first, total);
      break;
    // An unlisted function starts no read, and the cycle goes on with the step already set.
    default:
      break;
  }
}
