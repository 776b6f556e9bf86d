// A machine window whose engine talks to a simulated machine on a fake clock;
// the engine's waits step both, so a dialog command runs its whole exchange.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/machine_info.h"
#include "common/pending_events.h"
#include "link/command_machine.h"
#include "machine_window/ui/form_machine.h"
#include "sim/sim_machine.h"

// Connects a COMMAND_MACHINE to a SimMachine through read and write callbacks and passes the
// engine's status and device-info data on to a TFormMachine. The constructor installs the clock
// and pending_events hooks first, then ticks until the engine reaches PHASE_POLL, and only then
// builds the form on the filled-in info. One tick is one engine poll plus 1 ms of fake time, and
// the pending_events hook runs the same tick, so time moves only when somebody ticks.
class SimulatedMachine {
 public:
  // pc_job, when given, replaces the identified machine's PC-job flag.
  explicit SimulatedMachine(std::optional<uint8_t> pc_job = std::nullopt, LocalTime start = FakeClock().local_time(),
                            const char* profile_name = "old16")
      : clock(start), sim(profile(profile_name)) {
    hooks().clock.set(returning(&clock));
    hooks().pending_events.set([this] { tick(); });
    engine.connect(SimMachine::read_callback, &sim, SimMachine::write_callback, &sim, &SimulatedMachine::debug,
                   this, &SimulatedMachine::port_data, this, &SimulatedMachine::auxiliary, this,
                   &SimulatedMachine::event, this);
    // The cap is 200000 ticks, 200 s of fake time at 1 ms each, so a failed identification ends in
    // the throw below instead of a hang.
    for (uint32_t i = 0; i < 200000 && engine.phase != COMMAND_MACHINE::PHASE_POLL; ++i) tick();
    if (engine.phase != COMMAND_MACHINE::PHASE_POLL) throw std::runtime_error("no identification");
    if (pc_job) info.set_u8(mi::flag_support_PC_job, *pc_job);
    form = std::make_unique<TFormMachine>(nullptr, &engine, &info, "DATABASE", "DATABASE/x.QM24.LOGDATA", "c",
                                          nullptr);
  }
  ~SimulatedMachine() {
    // The form holds pointers to engine and info, so it goes first; the hooks refer to this object
    // and are cleared before its members die.
    form.reset();
    engine.disconnect();
    hooks().pending_events.clear();
    hooks().clock.clear();
  }
  void tick() {
    engine.poll();
    clock.advance_ms(1);
  }
  // Counts status polls seen by the simulated machine, not ticks; after 200000 ticks it returns
  // quietly even if the target was not reached.
  void run_cycles(uint32_t polls) {
    const uint32_t target = sim.status_polls + polls;
    for (uint32_t i = 0; i < 200000 && sim.status_polls < target; ++i) tick();
  }

  FakeClock clock;
  MACHINE_INFO info;
  SimMachine sim;
  COMMAND_MACHINE engine{&info};
  std::unique_ptr<TFormMachine> form;

 private:
  static const SimProfile& profile(const char* name) {
    const SimProfile* p = find_sim_profile(name);
    if (!p) throw std::runtime_error(std::string("no sim profile ") + name);
    return *p;
  }
  static void debug(void*, const char*) {}
  static void port_data(void* context, uint32_t kind, uint8_t* data) {
    auto* self = static_cast<SimulatedMachine*>(context);
    // The constructor ticks before the form exists, so data arriving during identification is
    // dropped here.
    if (!self->form) return;
    if (kind == PORT_DATA_STATUS) self->form->on_machine_message(kind, data, nullptr);
    if (kind == PORT_DATA_DEVICE_INFO) {
      // routed as the machine object routes it: the records with their descriptor
      const PORT_DATA* d = reinterpret_cast<const PORT_DATA*>(data);
      self->form->on_machine_message(kind, d->records, d);
    }
  }
  static void auxiliary(void*, uint32_t, uint32_t) {}
  static void event(void*, uint32_t, uint32_t, uint8_t*) {}
};
