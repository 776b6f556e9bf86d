// One poll step of the engine: an idle machine, and a busy 256-port machine
// reading progress records, on canned replies (and once on the simulation).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/hooks.h"
#include "link/command_machine.h"
#include "sim/sim_machine.h"

namespace {

// Answers each command at once with a reply built beforehand.
struct CannedLink {
  SimMachine machine;
  std::vector<uint8_t> status_reply;
  std::vector<std::vector<uint8_t>> progress_replies;  // by record count
  std::vector<std::vector<uint8_t>> record_replies;    // type 1, by record count
  const std::vector<uint8_t>* pending = nullptr;

  // Has the simulated machine answer each command once, with the wanted status already in place,
  // and keeps the bytes. The loop stores one reply for each count from 0 to 84, so a vector's
  // index is the count itself.
  CannedLink(const SimProfile& p, uint8_t function, uint8_t state) : machine(p) {
    SimStatus s;
    s.function = function;
    s.state = state;
    machine.current_status = s;
    const uint8_t b[] = {0x40, 0x00, 0x02, 0x42, 0x84};
    status_reply = machine.handle_frame(b, sizeof b);
    for (uint32_t n = 0; n <= 84; ++n) {
      uint8_t e3[] = {0x40, 0x00, 0x06, 'E', 3, 0, 1, uint8_t(n), 0};
      progress_replies.push_back(machine.handle_frame(e3, sizeof e3));
      uint8_t e1[] = {0x40, 0x00, 0x06, 'E', 1, 0, 1, uint8_t(n), 0};
      record_replies.push_back(machine.handle_frame(e1, sizeof e1));
    }
    machine.frames.clear();
  }
  // Picks the reply but copies nothing: byte 3 is the command letter, and for 'E' byte 4 chooses
  // the vector and byte 7 the index. The length is tested before the bytes are read, and the limit
  // of 84 keeps the index inside the 85 stored replies. An unmatched command still returns true,
  // but leaves nothing to read.
  static bool write(void* c, uint32_t length, uint8_t* bytes) {
    CannedLink& l = *static_cast<CannedLink*>(c);
    if (length >= 5 && bytes[3] == 'B') l.pending = &l.status_reply;
    else if (length >= 9 && bytes[3] == 'E' && bytes[7] <= 84)
      l.pending = bytes[4] == 3 ? &l.progress_replies[bytes[7]] : &l.record_replies[bytes[7]];
    else
      l.pending = nullptr;
    return true;
  }
  // Hands over one reply per write: pending is cleared, so a second read returns false until the
  // next command. The caller's buffer must have room for the whole reply.
  static bool read(void* c, uint32_t* length, uint8_t* buffer) {
    CannedLink& l = *static_cast<CannedLink*>(c);
    if (!l.pending) return false;
    std::memcpy(buffer, l.pending->data(), l.pending->size());
    *length = uint32_t(l.pending->size());
    l.pending = nullptr;
    return true;
  }
};

void deliver_nothing(void*, uint32_t, uint8_t*) {}

// The engine keeps pointers into its neighbours, so info is declared before engine.
struct Bench {
  FakeClock clock;
  MACHINE_INFO info;
  std::unique_ptr<SimMachine> identifier;
  COMMAND_MACHINE engine{&info};
  CannedLink link;

  // Works in two stages: the engine is first brought to its poll phase by a real simulated
  // machine, then its link is swapped for the canned one. The profile name must exist, as the
  // lookup result is dereferenced directly.
  Bench(const char* profile, uint8_t function, uint8_t state)
      : identifier(new SimMachine(*find_sim_profile(profile))), link(*find_sim_profile(profile), function, state) {
    hooks().clock.set(returning(&clock));
    identifier->profile.log_supported = false;
    engine.connect(SimMachine::read_callback, identifier.get(), SimMachine::write_callback, identifier.get(), nullptr,
                   nullptr, deliver_nothing, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Time moves only by this loop's 1 ms steps, so waits in the engine can run out. Nothing moves
    // the clock afterwards, so the timed polls all see the same time.
    while (engine.phase != COMMAND_MACHINE::PHASE_POLL) {
      clock.advance_ms(1);
      engine.poll();
    }
    // Only the callbacks and their contexts change; the engine keeps its phase and what it learned
    // in info.
    engine.read_callback = CannedLink::read;
    engine.read_context = &link;
    engine.write_callback = CannedLink::write;
    engine.write_context = &link;
    engine.window_open = 1;
    for (int i = 0; i < 2000; ++i) engine.poll();  // past the first reads of the job
  }
  // The hook points at the clock member, so it is cleared here, before the members are destroyed.
  ~Bench() { hooks().clock.clear(); }
};

void BM_poll_idle(benchmark::State& state) {
  Bench b("old16", 0, 0);
  for (auto _ : state) b.engine.poll();
  state.SetLabel("ns per poll step");
}
BENCHMARK(BM_poll_idle);

void BM_poll_busy_256_ports_progress(benchmark::State& state) {
  Bench b("big256", 1, 4);
  // Taken after the constructor's polls, so the counter covers the commands of the timed loop
  // alone.
  const uint32_t before = b.engine.count_commands;
  for (auto _ : state) b.engine.poll();
  state.counters["commands"] = double(b.engine.count_commands - before);
  state.SetLabel("ns per poll step");
}
BENCHMARK(BM_poll_busy_256_ports_progress);

// The same busy machine answered by the simulation (its reply building included).
void BM_poll_busy_256_ports_on_sim(benchmark::State& state) {
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  MACHINE_INFO info;
  SimProfile p = *find_sim_profile("big256");
  p.log_supported = false;
  SimMachine sim(p);
  COMMAND_MACHINE engine(&info);
  engine.connect(SimMachine::read_callback, &sim, SimMachine::write_callback, &sim, nullptr, nullptr, deliver_nothing,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
  while (engine.phase != COMMAND_MACHINE::PHASE_POLL) {
    clock.advance_ms(1);
    engine.poll();
  }
  SimStatus s;
  s.function = 1;
  s.state = 4;
  // Set only after the engine has reached its poll phase, so identification runs against the
  // machine's initial status.
  sim.current_status = s;
  engine.window_open = 1;
  for (int i = 0; i < 2000; ++i) engine.poll();
  for (auto _ : state) {
    engine.poll();
    // Keeps the frame list from growing without limit over a long run; the clearing is rare enough
    // to weigh little in the time per step.
    if (sim.frames.size() > 100000) sim.frames.clear();
  }
  hooks().clock.clear();
}
BENCHMARK(BM_poll_busy_256_ports_on_sim);

}  // namespace

BENCHMARK_MAIN();
