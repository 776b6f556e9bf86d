// The simulated machine's master drive: an image file that the machine marks
// on X 0x1b, hands to the PC as a loop device on X 0x19 and takes back on X 0x1c;
// or, in the guest of scripts/guest-test, the guest's USB stick, handed over by
// binding usb-storage to it and taken back by unbinding it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/sim_machine.h"
#include "sim/sim_usb_stick.h"

struct SimMasterOptions {
  std::string image;          // empty: the machine has no master image
  std::string usb_device;     // instead of the image: the guest's stick (its USB sysfs name)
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
  // Empty unless the stick was asked for and refused (then nothing is touched).
  std::string stick_refused() const { return stick_ ? stick_->refused() : std::string(); }
  uint32_t hand_overs() const { return hand_overs_; }
  std::string last_error;  // why an attach, a mark or a detach failed

 private:
  void on_command(uint8_t sub, const uint8_t* data, size_t n);
  bool write_mark(const uint8_t* id4);
  bool has_master() const { return !options_.image.empty() || stick_; }
  bool attach_image();
  void detach_image();

  SimMachine& machine_;
  SimMasterOptions options_;
  bool attach_pending_ = false;
  uint32_t attach_at_ = 0;
  uint32_t refusals_left_ = 0;
  uint32_t hand_overs_ = 0;
  std::string loop_;
  std::unique_ptr<GuestUsbStick> stick_;
  bool stick_handed_ = false;
  bool stick_was_bound_ = false;
};
