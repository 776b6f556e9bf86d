// The machines of this PC: the ten HID slots and the machine object bound to
// each, the scan and the arrival and removal of devices by path, the system
// database the identified machines are filed in and which icon shows which
// record. Plain C++: the main window draws the icons, runs the timers and
// forwards its handlers here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/machine_info.h"
#include "link/machine.h"
#include "link/usbhidioc.h"
#include "log/database_result.h"
#include "main/system_database.h"

inline constexpr int MACHINE_SLOTS = 10;

// What the registry asks of the window that shows its machines.
class MachineRegistryHost {
 public:
  virtual ~MachineRegistryHost() = default;
  // Puts up the next icon for a stored record: its index, or -1 when none is free.
  virtual int add_machine_icon(const MACHINE_INFO& record) = 0;
  // The icon record a machine object keeps for an icon (not owned).
  virtual MACHINE_DISPLAY_ICON* display_icon(int icon) = 0;
  virtual void show_icon(int icon, bool online, int32_t machine_index) = 0;
  // Runs `call` once, delay_ms from now, from the event loop and never inside this call.
  virtual void run_later(int delay_ms, std::function<void()> call) = 0;
  // A machine was bound or released, so the polling timers may have to change.
  virtual void machines_changed() = 0;
};

// What the two polling timers should do now.
struct PollingPlan {
  enum class Engine {
    rest,        // nothing is due and nothing waits for a time
    every_tick,  // an engine has a step to run now: tick every millisecond
    wake_once,   // tick once, wake_ms from now
  };
  bool input_poll = false;  // the input poll runs (a command is outstanding)
  Engine engine = Engine::rest;
  uint32_t wake_ms = 0;
};

class MachineRegistry {
 public:
  // Every machine object is connected with the event function and its context.
  MachineRegistry(MachineRegistryHost& host, MachineEventFunction event, void* event_context);
  // Runs the close sequence when nobody did, then releases the slots.
  ~MachineRegistry();
  MachineRegistry(const MachineRegistry&) = delete;
  MachineRegistry& operator=(const MachineRegistry&) = delete;

  // Loads the database (or makes a missing one) and puts up an icon for every
  // stored machine, in record order. A result other than DATABASE_PASS is the
  // caller's to report; then no icon is shown.
  DATABASE_RESULT open_database(const std::string& database_file, const std::string& program_path);

  // The machines present: every device of each product ID in turn takes the
  // next slot; one the scan could not open goes the way of an arrival.
  void scan_for_machines();
  void attach_machine(int fm_no);
  void detach_machine(int fm_no);
  void close_all_usb();
  void device_arrived(const std::string& path);
  void device_removed(const std::string& path);
  int find_slot_by_path(const char* path) const;
  // The message for a device node of the family that refuses us; once per node and run.
  void device_refused(const std::string& path, int error);

  // The input poll: HID input into the slots that wait for a reply.
  void receive_input();
  // The engine tick: one protocol step for every machine.
  void poll_machines();
  // The input poll runs while a command is outstanding, and keeps its beat
  // across the few ticks between a reply and the next command of a busy
  // cycle; the engine timer ticks while an engine has a step to run and
  // otherwise wakes once, at the earliest time an engine waits for.
  PollingPlan polling_plan() const;

  void machine_event(int32_t machine_index, uint32_t code, uint32_t argument, uint8_t* data);
  // The icon of the machine's record; -1 for none.
  int icon_of_machine(const MACHINE* machine) const;
  // The stored record an icon shows; null for a free icon or a closed database.
  const MACHINE_INFO* icon_record(int icon) const;

  // The close sequence: the connected machines stored and released, the
  // database saved (a failure is told) and dropped.
  void close_machines();

  // ---- fields ----
  std::array<std::unique_ptr<CUsbhidioc>, MACHINE_SLOTS> hid_slots;
  std::array<uint8_t, MACHINE_SLOTS> slot_active{};
  int32_t slot_count = 0;
  std::unique_ptr<SYSTEM_DATABASE> system_database;
  std::array<MACHINE*, MACHINE_SLOTS> machines{};  // never deleted: they live as long as the process
  // Icons are made in record order, so these are the same number unless the
  // file left a used record after a free one.
  std::array<int, MACHINE_SLOTS> record_of_icon{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, SYSTEM_DATABASE::RECORD_COUNT> icon_of_record{-1, -1, -1, -1, -1, -1, -1, -1};
  std::string database_folder;
  std::string debug_folder;
  // Arrived devices that would not open yet, by path: the generation of their
  // pending retry (a new arrival or a removal makes an older one void).
  std::map<std::string, unsigned> open_retries;
  std::set<std::string> refusal_told;
  bool machines_closed = false;

 private:
  enum class ArrivalOpen { opened, ignored, failed };
  ArrivalOpen open_arrived(const std::string& path, int& error);
  void schedule_open_retry(const std::string& path, size_t attempt, int error);
  void retry_open(const std::string& path, size_t attempt, unsigned generation);
  void file_identified_machine(MACHINE& machine);
  void show_icon_of(const MACHINE& machine, bool online, int32_t machine_index);
  void save_database();

  MachineRegistryHost& host_;
  MachineEventFunction event_;
  void* event_context_;
  unsigned open_retry_generation_ = 0;
};
