// Hand-over, take-back and the job request of the preparation, on the engine.
#include "master_drive/machine_engine.h"

namespace {

// Passes the preparation's calls to one machine and turns that machine's wait endings into the
// result type the preparation knows. The two waiting calls give a plain success flag; when it is
// false, the reason is read from the wait_end slot of that same wait. Each of the four calls
// checks the machine pointer first, since it is null once the machine is gone.
EngineWait wait_end_of(COMMAND_MACHINE::WaitEnd end) {
  switch (end) {
    case COMMAND_MACHINE::WAIT_END_DONE: return EngineWait::DONE;
    case COMMAND_MACHINE::WAIT_END_NOT_IDLE: return EngineWait::NOT_IDLE;
    case COMMAND_MACHINE::WAIT_END_DISCONNECTED: return EngineWait::DISCONNECTED;
    case COMMAND_MACHINE::WAIT_END_NO_PROGRESS: return EngineWait::NO_PROGRESS;
    case COMMAND_MACHINE::WAIT_END_REFUSED: return EngineWait::REFUSED;
  }
  // Reached only for a value outside the cases above, which then counts as a refusal.
  return EngineWait::REFUSED;
}

}  // namespace

bool CommandMachineEngine::connected() { return machine_ && machine_->connected; }

EngineWait CommandMachineEngine::hand_over(const uint8_t id[4], uint32_t& result) {
  if (!machine_) return EngineWait::DISCONNECTED;
  if (machine_->hand_master_USB_to_PC(id, &result)) return EngineWait::DONE;
  return wait_end_of(machine_->wait_end[COMMAND_MACHINE::WAIT_HAND_OVER]);
}

EngineWait CommandMachineEngine::take_back() {
  if (!machine_) return EngineWait::DISCONNECTED;
  if (machine_->take_back_master_USB()) return EngineWait::DONE;
  return wait_end_of(machine_->wait_end[COMMAND_MACHINE::WAIT_TAKE_BACK]);
}

void CommandMachineEngine::request_job(int job_index) {
  if (!machine_) return;
  switch (job_index) {
    case 0: machine_->flag_request_end_of_PC_operation = 1; break;
    case 1: machine_->flag_request_run_copy = 1; break;
    case 2: machine_->flag_request_run_copy_compare = 1; break;
    case 3: machine_->flag_request_run_copy_WP = 1; break;
    case 4: machine_->flag_request_run_copy_compare_WP = 1; break;
    default: break;  // no item selected: no request
  }
}
