// A protocol engine wired to a simulated machine on a fake clock, with
// recorders for frames, events, messages, debug lines and log records.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/machine_info.h"
#include "link/command_machine.h"
#include "sim/sim_machine.h"

using Bytes = std::vector<uint8_t>;

// A COMMAND_PACKET as the engine must build it.
Bytes command_frame(uint8_t letter, const Bytes& data);
inline Bytes W(const Bytes& data) { return command_frame('W', data); }
inline Bytes X(const Bytes& data) { return command_frame('X', data); }
Bytes status_poll();  // 40 00 02 42 84
// How often frame f stands in frames.
inline size_t count_of(const std::vector<Bytes>& frames, const Bytes& f) {
  size_t n = 0;
  for (const Bytes& x : frames) n += x == f;
  return n;
}

struct SentFrame {
  uint32_t tick;
  Bytes bytes;
};

struct RecordedEvent {
  uint32_t code;
  uint32_t argument;
  Bytes data;  // the first bytes of the data (reply or buffer), up to 300
};

struct RecordedMessage {
  std::string caption;
  std::string text;
  size_t frames_before;  // frames sent when it was shown
};

struct RecordedDelivery {
  uint32_t kind;
  Bytes data;  // DEVICE_INFO: the first 256 bytes
  uint32_t length = 0;  // DEVICE_INFO: the bytes delivered with the block
};

class Rig {
 public:
  explicit Rig(const char* profile_name = "old16");
  explicit Rig(const SimProfile& profile);
  ~Rig();

  // Connects and runs the identification until the engine polls.
  void start();
  void tick();                      // one poll and 1 ms
  bool run_until(const std::function<bool()>& condition, uint32_t max_ticks = 200000);
  void run(uint32_t ticks);
  // Runs until the engine has sent this many more status polls.
  void run_cycles(uint32_t polls);

  // Frames sent since start(), status polls left out unless asked.
  std::vector<Bytes> request_frames() const;
  std::vector<Bytes> all_frames() const;
  size_t frame_count() const { return sent.size(); }
  void clear_records();
  bool debug_contains(const std::string& part) const;

  FakeClock clock;
  MACHINE_INFO info;
  SimMachine sim;
  COMMAND_MACHINE engine{&info};

  std::vector<SentFrame> sent;
  std::vector<RecordedEvent> events;
  std::vector<RecordedMessage> messages;
  std::vector<std::string> debug;
  std::vector<RecordedDelivery> deliveries;
  std::vector<Bytes> records;  // log records handed over (stored or not)
  std::vector<uint32_t> record_numbers;  // log_next at each hand-over

  // The log file the records go to: refuse stores nothing (and says so).
  bool refuse_store = false;
  uint32_t refuse_store_number = 0xFFFFFFFF;  // refuse only this record number
  bool any_stored = false;
  // Called on every tick of the pending-events runner, after the poll.
  std::function<void()> on_pending;
  uint32_t pending_runs = 0;

 private:
  static bool write_frame(void* context, uint32_t length, uint8_t* bytes);
  static void on_event(void* context, uint32_t code, uint32_t argument, uint8_t* data);
  static void on_debug(void* context, const char* text);
  static void on_port_data(void* context, uint32_t kind, uint8_t* data);
  static void on_auxiliary(void* context, uint32_t, uint32_t);
  static bool on_log_record(void* context, uint32_t length, uint8_t* record);
  static bool on_log_has_records(void* context);
  int on_message(const char* caption, const char* text, int flags);
  void on_pending_events();
  size_t start_frame_ = 0;
};

// A machine status for the script.
SimStatus idle_status(uint8_t function = 0);
SimStatus busy_status(uint8_t function = 1, uint8_t state = 4);
