// A copy or compare job of the simulated machine, started by the PC: the
// statuses it passes through in time, the port records of each phase and the
// log records it leaves.
#pragma once
#include <cstdint>
#include <vector>

#include "common/clock.h"

struct SimProfile;

// How long each phase lasts.
struct SimJobTiming {
  uint32_t reading_ms = 2000;      // state 1, the master is read
  uint32_t wait_target_ms = 500;   // state 3
  uint32_t working_ms = 6000;      // state 4
  uint32_t result_ms = 3000;       // state 6, then standby
  // The working phase lasts s seconds, the others keep their share of it.
  static SimJobTiming for_working_seconds(double s);
};

enum class SimPortOutcome : uint8_t { PASS, FAIL, LOW_SPEED, EMPTY };

class SimJob {
 public:
  // The sizes of a 512-byte-sector device and of the master's data.
  static constexpr uint32_t SECTORS_PER_MB = 2048;
  static constexpr uint64_t MASTER_DATA_SECTORS = 2048ull * SECTORS_PER_MB;

  SimJob(const SimProfile& profile, SimJobTiming timing);

  // The function a job command starts (W 0x2A 1, 0x2B 4, 0x2C 5, 0x42 84,
  // 0x43 85); 0 for any other code.
  static uint8_t function_for_command(uint8_t w_code);
  // Starts the job of this command; false when one runs or the code is no job.
  bool start(uint8_t w_code, uint32_t now_ms);
  // W 0x0E while results are shown: back to standby at once.
  void finish(uint32_t now_ms);
  // W 0x0D while results are shown: another round on new targets (state 3).
  void next_round(uint32_t now_ms);
  // Moves the job to now_ms; true when it has just ended (its log is due).
  bool update(uint32_t now_ms);

  bool active() const { return function_ != 0; }
  uint8_t function() const { return function_; }
  uint8_t state() const { return state_; }

  // One record of an E read as it goes on the wire, in the machine's byte
  // order: types 1 (114 or 90 bytes) and 3 follow the job, others are zero.
  std::vector<uint8_t> record(uint8_t type, uint32_t port, uint32_t size) const;
  // The older 90-byte form of a 114-byte port record, as machines without the
  // long records send it: each 64-bit number keeps its low half.
  static std::vector<uint8_t> narrow_port_record(const std::vector<uint8_t>& full, bool little_endian);
  // One log record per target that held a device, numbered from first,
  // stamped with when (the last job's figures).
  std::vector<std::vector<uint8_t>> log_records(uint32_t first, const LocalTime& when) const;

  // What each port does in the next job; index 0 is the master.
  std::vector<SimPortOutcome> outcomes;
  bool little_endian = false;  // the machine's numbers match the PC's

 private:
  struct PortFigures {
    uint8_t status = 80;  // usbCardStatus
    uint8_t chip = 0;     // chipStatus
    uint8_t read_phase = 0, compare_phase = 0, in_working = 0, exists = 1, result = 0;
    uint64_t capacity = 0, done = 0, data = 0, fail_address = 0;
    uint32_t speed = 0, r_speed = 0, w_speed = 0;
    uint16_t write_seconds = 0, compare_seconds = 0;
  };
  PortFigures figures(uint32_t port) const;
  uint64_t capacity_of(uint32_t port) const;
  // Fraction of the working phase after which this port is done.
  double finish_share(uint32_t port) const;
  bool writes() const { return function_ != 4; }
  bool compares() const { return function_ == 4 || function_ == 5 || function_ == 85; }

  SimJobTiming timing_;
  uint32_t ports_ = 0;
  bool records_114_ = true;
  bool log_256_ = false;
  uint8_t function_ = 0;
  uint8_t last_function_ = 0;  // of the last job, for its log
  uint8_t state_ = 0;
  uint32_t round_start_ = 0;   // tick of state 1 (or 3 for a next round)
  bool skip_master_ = false;
  uint32_t now_ = 0;
};
