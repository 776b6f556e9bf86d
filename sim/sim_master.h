// The simulated machine's master drive: an image file that the machine marks
// on X 0x1b, hands to the PC as a loop device on X 0x19 and takes back on X 0x1c.
#pragma once
#include <cstdint>
#include <string>

#include "sim/sim_machine.h"

struct SimMasterOptions {
  std::string image;          // empty: the machine has no master image
  uint32_t delay_ms = 3000;   // from X 0x19 to the loop device
  bool no_master = false;     // X 0x1a says no master (result 1)
  uint32_t refusals = 0;      // so many X 0x1b refused (result 2) first
  bool attach = true;         // false: the image is marked but never attached
};

class SimMaster {
 public:
  SimMaster(SimMachine& machine, const SimMasterOptions& options);
  ~SimMaster();  // detaches a loop device still attached
  SimMaster(const SimMaster&) = delete;
  SimMaster& operator=(const SimMaster&) = delete;

  // Attaches the image once its delay is over; call from the main loop.
  void poll();
  // Milliseconds until poll has work; -1 when none waits.
  int64_t due_in_ms() const;

  const std::string& loop_device() const { return loop_; }
  uint32_t hand_overs() const { return hand_overs_; }
  std::string last_error;  // why an attach, a mark or a detach failed

 private:
  void on_command(uint8_t sub, const uint8_t* data, size_t n);
  bool write_mark(const uint8_t* id4);
  bool attach_image();
  void detach_image();

  SimMachine& machine_;
  SimMasterOptions options_;
  bool attach_pending_ = false;
  uint32_t attach_at_ = 0;
  uint32_t refusals_left_ = 0;
  uint32_t hand_overs_ = 0;
  std::string loop_;
};
