// The preparation's engine seam over one machine's COMMAND_MACHINE.
#pragma once
#include "link/command_machine.h"
#include "master_drive/prepare_seams.h"

class CommandMachineEngine : public PrepareEngine {
 public:
  explicit CommandMachineEngine(COMMAND_MACHINE* machine = nullptr) : machine_(machine) {}
  // Null once the machine is gone: nothing is asked of it any more.
  void set_machine(COMMAND_MACHINE* machine) { machine_ = machine; }
  COMMAND_MACHINE* machine() const { return machine_; }

  bool connected() override;
  EngineWait hand_over(const uint8_t id[4], uint32_t& result) override;
  EngineWait take_back() override;
  void request_job(int job_index) override;

 private:
  COMMAND_MACHINE* machine_;
};
