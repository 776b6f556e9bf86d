// A protocol engine wired to a simulated machine on a fake clock, recording
// every debug line, delivery and event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/machine_info.h"
#include "link/command_machine.h"
#include "sim/sim_machine.h"

using Bytes = std::vector<uint8_t>;

struct Delivery {
  uint32_t kind = 0;
  PORT_DATA descriptor;  // records pointer cleared; the bytes are in records
  Bytes records;
};

struct Event {
  uint32_t code = 0;
  uint32_t argument = 0;
};

class EngineHarness {
 public:
  explicit EngineHarness(const SimProfile& profile, LocalTime start = LocalTime{2024, 5, 17, 10, 20, 30, 0, 5})
      : clock(start), sim(profile), engine(&info) {
    hooks().clock.set(returning(&clock));
    reset_port_data_clear_flag();
  }
  explicit EngineHarness(const char* profile_name) : EngineHarness(*find_sim_profile(profile_name)) {}
  ~EngineHarness() { hooks().clock.clear(); }

  void connect() {
    engine.connect(SimMachine::read_callback, &sim, SimMachine::write_callback, &sim, on_debug, this, on_port_data,
                   this, nullptr, nullptr, on_event, this);
  }

  // One engine tick, 1 ms apart.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.advance_ms(1);
      engine.poll();
    }
  }

  // Connect and run the identification to its end.
  bool identify(int max_ticks = 20000) {
    connect();
    for (int i = 0; i < max_ticks; ++i) {
      tick();
      if (engine.phase == COMMAND_MACHINE::PHASE_POLL) return true;
    }
    return false;
  }

  // Ticks until this many "B" frames have been sent after now, then until the
  // cycle is back at its head (step 10 with no sub-step running).
  bool run_status_cycles(int cycles, int max_ticks = 200000) {
    const size_t start = count_frames('B');
    for (int i = 0; i < max_ticks; ++i) {
      tick();
      if (count_frames('B') >= start + size_t(cycles) + 1) return true;
    }
    return false;
  }

  size_t count_frames(uint8_t letter) const {
    size_t n = 0;
    for (const Bytes& f : sim.frames)
      if (f.size() >= 4 && f[0] == '@' && f[3] == letter) ++n;
    return n;
  }

  // The command frames received, as short texts ("B", "E 01 00 01 08", "W 17 ...").
  std::vector<std::string> command_texts(size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < sim.frames.size(); ++i) {
      const Bytes& f = sim.frames[i];
      if (f.size() < 5 || f[0] != '@') {
        out.push_back("data");
        continue;
      }
      std::string s(1, char(f[3]));
      for (size_t k = 4; k + 1 < f.size(); ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", f[k]);
        s += hex;
      }
      out.push_back(s);
    }
    return out;
  }

  std::vector<uint32_t> kinds(bool skip_status = true) const {
    std::vector<uint32_t> out;
    for (const Delivery& d : deliveries)
      if (!skip_status || (d.kind != PORT_DATA_STATUS && d.kind != PORT_DATA_CLEAR)) out.push_back(d.kind);
    return out;
  }

  // The deliveries that carry a PORT_DATA.
  std::vector<Delivery> described() const {
    std::vector<Delivery> out;
    for (const Delivery& d : deliveries)
      if (d.kind != PORT_DATA_STATUS && d.kind != PORT_DATA_CLEAR && d.kind != PORT_DATA_POWER_OFF) out.push_back(d);
    return out;
  }

  bool has_line(const std::string& text) const {
    for (const std::string& l : lines)
      if (l == text) return true;
    return false;
  }

  FakeClock clock;
  MACHINE_INFO info;
  SimMachine sim;
  COMMAND_MACHINE engine;
  std::vector<std::string> lines;
  std::vector<Delivery> deliveries;
  std::vector<Event> events;

 private:
  static void on_debug(void* context, const char* text) { static_cast<EngineHarness*>(context)->lines.push_back(text); }
  static void on_event(void* context, uint32_t code, uint32_t argument, uint8_t*) {
    static_cast<EngineHarness*>(context)->events.push_back({code, argument});
  }
  static void on_port_data(void* context, uint32_t kind, uint8_t* data) {
    EngineHarness& h = *static_cast<EngineHarness*>(context);
    Delivery d;
    d.kind = kind;
    const bool described = kind == PORT_DATA_RECORDS || (kind >= PORT_DATA_READING_MASTER && kind <= PORT_DATA_USB_SIGNAL);
    if (described) {
      const PORT_DATA* p = reinterpret_cast<const PORT_DATA*>(data);
      d.descriptor = *p;
      d.descriptor.records = nullptr;
      d.records.assign(p->records, p->records + p->record_bytes);
    } else if (kind == PORT_DATA_STATUS) {
      d.records.assign(data, data + MACHINE_STATUS::SIZE);
    }
    h.deliveries.push_back(std::move(d));
  }
};

inline SimProfile profile_named(const char* name) { return *find_sim_profile(name); }

// A status the simulated machine plays: only the function and the state set.
inline SimStatus sim_status(uint8_t function, uint8_t state) {
  SimStatus s;
  s.function = function;
  s.state = state;
  return s;
}
