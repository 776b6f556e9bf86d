// The engine-and-simulation rig of the request tests.
#include "rig.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"

// The length in bytes 1 and 2, high byte first, counts the letter, the data and the sum byte, so
// it is the data size plus 2. The last byte is the 8-bit sum of everything before it. Letter 0x42
// without data gives 40 00 02 42 and the sum 0x84, which is the frame of status_poll().
Bytes command_frame(uint8_t letter, const Bytes& data) {
  Bytes f(data.size() + 5, 0);
  f[0] = 0x40;
  uint16_t n = uint16_t(data.size() + 2);
  f[1] = uint8_t(n >> 8);
  f[2] = uint8_t(n);
  f[3] = letter;
  for (size_t i = 0; i < data.size(); ++i) f[4 + i] = data[i];
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i) sum = uint8_t(sum + f[i]);
  f.back() = sum;
  return f;
}

Bytes status_poll() { return {0x40, 0x00, 0x02, 0x42, 0x84}; }

SimStatus idle_status(uint8_t function) {
  SimStatus s;
  s.function = function;
  return s;
}

SimStatus busy_status(uint8_t function, uint8_t state) {
  SimStatus s;
  s.function = function;
  s.state = state;
  return s;
}

namespace {
// An unknown name throws here, before the delegated constructor has set any hook.
const SimProfile& named(const char* name) {
  const SimProfile* p = find_sim_profile(name);
  if (!p) throw std::runtime_error(std::string("no sim profile ") + name);
  return *p;
}
}  // namespace

Rig::Rig(const char* profile_name) : Rig(named(profile_name)) {}

Rig::Rig(const SimProfile& profile) : sim(profile) {
  hooks().clock.set(returning(&clock));
  hooks().message_presenter.set(
      [this](const char* caption, const char* text, int flags) { return on_message(caption, text, flags); });
  hooks().pending_events.set([this] { on_pending_events(); });
  sim.nickname = profile.nickname;
}

// The hooks refer to this rig and its clock, so they are reset before the members are destroyed.
Rig::~Rig() { reset_hooks(); }

void Rig::start() {
  engine.connect(SimMachine::read_callback, &sim, &Rig::write_frame, this, &Rig::on_debug, this, &Rig::on_port_data,
                 this, &Rig::on_auxiliary, this, &Rig::on_event, this);
  engine.set_log_record_callback(&Rig::on_log_record, this);
  engine.set_log_has_records_callback(&Rig::on_log_has_records, this);
  if (!run_until([this] { return engine.phase == COMMAND_MACHINE::PHASE_POLL; }, 100000))
    throw std::runtime_error("the identification did not end");
  // From here on only what the polling sends counts.
  start_frame_ = sent.size();
  // Messages, deliveries and log records of the identification stay; clear_records() drops those
  // too.
  events.clear();
  debug.clear();
}

void Rig::tick() {
  engine.poll();
  clock.advance_ms(1);
}

// The condition is tested before each tick, so one that already holds costs no tick, and once more
// after the last tick.
bool Rig::run_until(const std::function<bool()>& condition, uint32_t max_ticks) {
  for (uint32_t i = 0; i < max_ticks; ++i) {
    if (condition()) return true;
    tick();
  }
  return condition();
}

void Rig::run(uint32_t ticks) {
  for (uint32_t i = 0; i < ticks; ++i) tick();
}

void Rig::run_cycles(uint32_t polls) {
  uint32_t target = sim.status_polls + polls;
  // The result is dropped: if the polls stop coming, this returns without an error after the
  // default 200000 ticks.
  run_until([&] { return sim.status_polls >= target; });
}

std::vector<Bytes> Rig::all_frames() const {
  std::vector<Bytes> out;
  for (size_t i = start_frame_; i < sent.size(); ++i) out.push_back(sent[i].bytes);
  return out;
}

std::vector<Bytes> Rig::request_frames() const {
  std::vector<Bytes> out;
  const Bytes poll = status_poll();
  for (size_t i = start_frame_; i < sent.size(); ++i)
    if (sent[i].bytes != poll) out.push_back(sent[i].bytes);
  return out;
}

void Rig::clear_records() {
  // The sent frames are kept and only the start index moves, so frame_count() and frames_before go
  // on counting from the connect.
  start_frame_ = sent.size();
  events.clear();
  messages.clear();
  debug.clear();
  deliveries.clear();
  records.clear();
  record_numbers.clear();
}

bool Rig::debug_contains(const std::string& part) const {
  return std::any_of(debug.begin(), debug.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

bool Rig::write_frame(void* context, uint32_t length, uint8_t* bytes) {
  Rig* rig = static_cast<Rig*>(context);
  // Recorded before the simulator gets it, so a frame counts as sent whatever the simulator
  // returns.
  rig->sent.push_back({rig->clock.tick_ms(), Bytes(bytes, bytes + length)});
  return SimMachine::write_callback(&rig->sim, length, bytes);
}

void Rig::on_event(void* context, uint32_t code, uint32_t argument, uint8_t* data) {
  Rig* rig = static_cast<Rig*>(context);
  Bytes copy;
  if (data) copy.assign(data, data + 300);
  rig->events.push_back({code, argument, copy});
}

void Rig::on_debug(void* context, const char* text) { static_cast<Rig*>(context)->debug.emplace_back(text); }

void Rig::on_port_data(void* context, uint32_t kind, uint8_t* data) {
  Rig* rig = static_cast<Rig*>(context);
  // Status blocks are left out so that the tests can count the remaining deliveries exactly.
  if (kind == PORT_DATA_STATUS) return;
  Bytes copy;
  uint32_t length = 0;
  if (kind == PORT_DATA_DEVICE_INFO && data) {
    const PORT_DATA* d = reinterpret_cast<const PORT_DATA*>(data);
    // A fixed 256 bytes are copied, and length keeps the delivered size. Other kinds are recorded
    // with empty data and length 0.
    copy.assign(d->records, d->records + 256);
    length = d->data_length;
  }
  rig->deliveries.push_back({kind, copy, length});
}

void Rig::on_auxiliary(void*, uint32_t, uint32_t) {}

bool Rig::on_log_record(void* context, uint32_t length, uint8_t* record) {
  Rig* rig = static_cast<Rig*>(context);
  rig->records.emplace_back(record, record + length);
  uint32_t number = rig->engine.log_next;
  rig->record_numbers.push_back(number);
  // A refusal leaves before any_stored and the last stored number change.
  if (rig->refuse_store || number == rig->refuse_store_number) return false;
  rig->any_stored = true;
  // With the queue flag at 1 the last number counts up by one, otherwise it takes the record's own
  // number. From 7, a record numbered 12 leads to 8 in the first case and to 12 in the second.
  if (rig->info.flag_log_queue() == 1)
    rig->info.set_u32(mi::PC_LOG_lastNo, rig->info.PC_LOG_lastNo() + 1);
  else
    rig->info.set_u32(mi::PC_LOG_lastNo, number);
  return true;
}

bool Rig::on_log_has_records(void* context) { return static_cast<Rig*>(context)->any_stored; }

int Rig::on_message(const char* caption, const char* text, int) {
  messages.push_back({caption ? caption : "", text ? text : "", sent.size()});
  return IDOK;
}

// An engine call that waits by running pending events moves the simulation on through here, one
// poll and 1 ms per run. The callback comes after the tick, so it sees the state that the poll
// left.
void Rig::on_pending_events() {
  ++pending_runs;
  tick();
  if (on_pending) on_pending();
}
