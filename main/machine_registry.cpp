// The machine registry: slots, scan, arrival and removal, the engine timers'
// rest rule, machine events filed into the system database, and the close.
#include "main/machine_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <vector>

#include "build_config.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/messages.h"
#include "main/device_permission.h"
#include "main/icon_board.h"
#include "main/machine_pictures.h"

namespace {

// The machine objects outlive every window; they are kept here for the life of
// the process and never deleted.
std::vector<MACHINE*>& kept_machines() {
  static auto* kept = new std::vector<MACHINE*>;
  return *kept;
}

}  // namespace

MachineRegistry::MachineRegistry(MachineRegistryHost& host, MachineEventFunction event, void* event_context)
    : system_database(std::make_unique<SYSTEM_DATABASE>()), host_(host), event_(event), event_context_(event_context) {
  for (MACHINE*& m : machines) {
    m = new MACHINE();
    kept_machines().push_back(m);
  }
}

MachineRegistry::~MachineRegistry() {
  close_machines();
  close_all_usb();
}

DATABASE_RESULT MachineRegistry::open_database(const std::string& database_file, const std::string& program_path) {
  DATABASE_RESULT result = system_database->load(database_file, program_path);
  if (result == DATABASE_NOT_EXIST) result = system_database->create(database_file);
  if (result != DATABASE_PASS) return result;
  for (int i = 0; i < int(SYSTEM_DATABASE::RECORD_COUNT); ++i) {
    if (!system_database->record_used(i)) continue;
    int icon = host_.add_machine_icon(system_database->records[size_t(i)]);
    if (icon < 0) continue;
    icon_of_record[size_t(i)] = icon;
    record_of_icon[size_t(icon)] = i;
  }
  return DATABASE_PASS;
}

void MachineRegistry::scan_for_machines() {
  slot_count = 0;
  for (size_t p = 0; p < portwatch::kProductIdCount && slot_count < MACHINE_SLOTS; ++p) {
    hid_interface_index = 0;
    while (slot_count < MACHINE_SLOTS) {
      auto slot = std::make_unique<CUsbhidioc>();
      if (!slot->find_device(portwatch::kVendorId, portwatch::kProductIds[p])) break;
      hid_slots[size_t(slot_count)] = std::move(slot);
      attach_machine(slot_count);
      ++slot_count;
    }
  }
  // A machine present that the scan could not open goes the way of an arrival
  // that would not open: tried again, then named when it refuses us.
  if (HidBackend* backend = installed_hid_backend()) {
    for (size_t p = 0; p < portwatch::kProductIdCount; ++p)
      for (const HidDeviceEntry& entry : backend->enumerate(portwatch::kVendorId, portwatch::kProductIds[p]))
        if (find_slot_by_path(entry.path.c_str()) < 0) device_arrived(entry.path);
  }
}

void MachineRegistry::attach_machine(int fm_no) {
  CUsbhidioc* slot = hid_slots[size_t(fm_no)].get();
  const uint8_t r[1] = {'R'};
  slot->send_short_report(1, r);
  slot_active[size_t(fm_no)] = 1;
  for (int i = 0; i < MACHINE_SLOTS; ++i) {
    MACHINE* m = machines[size_t(i)];
    if (m->connected) continue;
    m->connect(hid_read_callback, slot, hid_write_callback, slot, event_, event_context_, debug_folder.c_str(),
               database_folder.c_str(), fm_no, i);
    host_.machines_changed();  // its identification starts on the next tick
    return;
  }
}

void MachineRegistry::detach_machine(int fm_no) {
  slot_active[size_t(fm_no)] = 0;
  for (MACHINE* m : machines) {
    // A free machine keeps the slot number it had; it must not be taken for the one bound now.
    if (m->connected && m->FM_NO == fm_no) {
      m->disconnect();
      host_.machines_changed();
      return;
    }
  }
}

void MachineRegistry::close_all_usb() {
  for (int i = 0; i < slot_count && i < MACHINE_SLOTS; ++i) {
    slot_active[size_t(i)] = 0;
    hid_slots[size_t(i)].reset();
  }
}

void MachineRegistry::device_arrived(const std::string& path) {
  open_retries.erase(path);  // a new arrival starts its tries afresh
  int error = 0;
  if (open_arrived(path, error) == ArrivalOpen::failed) schedule_open_retry(path, 0, error);
}

MachineRegistry::ArrivalOpen MachineRegistry::open_arrived(const std::string& path, int& error) {
  // The scan and the watcher can both report a machine plugged in during start-up.
  int held = find_slot_by_path(path.c_str());
  if (held >= 0) {
    if (!hid_slots[size_t(held)]->is_gone()) return ArrivalOpen::ignored;
    // A machine replugged before its old connection was noticed as gone.
    device_removed(path);
  }
  int fm_no = slot_count;
  for (int i = 0; i < slot_count; ++i) {
    if (!hid_slots[size_t(i)]) {
      fm_no = i;
      break;
    }
  }
  if (fm_no >= MACHINE_SLOTS) return ArrivalOpen::ignored;
  hid_slots[size_t(fm_no)] = std::make_unique<CUsbhidioc>();
  error = 0;
  for (size_t p = 0; p < portwatch::kProductIdCount; ++p) {
    CUsbhidioc* slot = hid_slots[size_t(fm_no)].get();
    if (slot->open_device_path(path.c_str(), portwatch::kVendorId, portwatch::kProductIds[p])) {
      attach_machine(fm_no);
      if (fm_no == slot_count) ++slot_count;
      return ArrivalOpen::opened;
    }
    // A refusal for lack of permission outweighs the other product IDs' answers.
    if (slot->open_error != 0 && !is_permission_error(error)) error = slot->open_error;
  }
  slot_active[size_t(fm_no)] = 0;
  hid_slots[size_t(fm_no)].reset();
  return error != 0 ? ArrivalOpen::failed : ArrivalOpen::ignored;
}

// A device of the family that would not open is tried again: udev sets a new
// hidraw node's permissions after the add event, and a bus socket can appear
// a moment before it accepts. The waits run on the event loop, never in it.
void MachineRegistry::schedule_open_retry(const std::string& path, size_t attempt, int error) {
  static constexpr int kRetryDelaysMs[] = {50, 200, 500, 1000};
  if (machines_closed) return;
  if (attempt >= std::size(kRetryDelaysMs)) {
    open_retries.erase(path);
    if (is_permission_error(error)) device_refused(path, error);
    return;
  }
  unsigned generation = ++open_retry_generation_;
  open_retries[path] = generation;
  host_.run_later(kRetryDelaysMs[attempt], [this, path, attempt, generation] { retry_open(path, attempt, generation); });
}

void MachineRegistry::retry_open(const std::string& path, size_t attempt, unsigned generation) {
  auto pending = open_retries.find(path);
  if (pending == open_retries.end() || pending->second != generation || machines_closed) return;
  int again = 0;
  if (open_arrived(path, again) == ArrivalOpen::failed) {
    schedule_open_retry(path, attempt + 1, again);
  } else {
    open_retries.erase(path);
  }
}

void MachineRegistry::device_refused(const std::string& path, int error) {
  if (!refusal_told.insert(path).second) return;
  std::string program = program_file_path();
  std::string installed = find_installed_rule(udev_rule_folders(program), portwatch::kUdevRuleName);
  std::string build_copy = file_exists(portwatch::kUdevRuleBuildFile) ? portwatch::kUdevRuleBuildFile : "";
  std::string text = permission_message(path, error, installed, portwatch::kUdevRuleName, build_copy);
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "portwatch: %s\n", line.c_str());
  // The box waits for the operator; the timers keep polling the other machines meanwhile.
  show_message("Warning", text.c_str(), MB_OK | MB_ICONWARNING);
}

void MachineRegistry::device_removed(const std::string& path) {
  open_retries.erase(path);
  int i = find_slot_by_path(path.c_str());
  if (i < 0) return;
  detach_machine(i);
  slot_active[size_t(i)] = 0;
  hid_slots[size_t(i)].reset();
}

int MachineRegistry::find_slot_by_path(const char* path) const {
  // Device paths compare ignoring case; an exact match goes first, so two bus
  // devices whose names differ only in case stay apart.
  for (int i = 0; i < slot_count; ++i)
    if (hid_slots[size_t(i)] && std::strcmp(hid_slots[size_t(i)]->device_path, path) == 0) return i;
  for (int i = 0; i < slot_count; ++i)
    if (hid_slots[size_t(i)] && strcasecmp(hid_slots[size_t(i)]->device_path, path) == 0) return i;
  return -1;
}

void MachineRegistry::receive_input() {
  for (int i = 0; i < slot_count && i < MACHINE_SLOTS; ++i) {
    CUsbhidioc* slot = hid_slots[size_t(i)].get();
    if (slot && slot_active[size_t(i)] && slot->command_outstanding) slot->receive_message();
  }
}

void MachineRegistry::poll_machines() {
  for (MACHINE* m : machines) m->poll();
}

PollingPlan MachineRegistry::polling_plan() const {
  PollingPlan plan;
  bool outstanding = false;
  bool due_now = false;
  std::array<uint32_t, MACHINE_SLOTS> waits{};
  size_t wait_count = 0;
  for (const MACHINE* m : machines) {
    if (!m->connected || !m->command_machine) continue;
    const CUsbhidioc* slot = (m->FM_NO >= 0 && m->FM_NO < MACHINE_SLOTS) ? hid_slots[size_t(m->FM_NO)].get() : nullptr;
    const bool polled = slot && slot_active[size_t(m->FM_NO)] && slot->command_outstanding;
    outstanding = outstanding || polled;
    // A reply not yet in comes with the input poll, which ticks the engines.
    if (slot && slot->command_outstanding && !slot->message_waiting()) continue;
    const uint32_t wait = m->command_machine->ms_until_due();
    if (wait == 0)
      due_now = true;
    else if (wait != COMMAND_MACHINE::NOT_DUE)
      waits[wait_count++] = wait;
  }
  plan.input_poll = outstanding || due_now;
  if (due_now) {
    plan.engine = PollingPlan::Engine::every_tick;
    return plan;
  }
  if (wait_count == 0) return plan;
  // One wake for the waits that fall close together: the earliest waits a
  // little longer for the later ones (nothing is asked before its time), so
  // idle machines fall into step and share their wake-ups.
  uint32_t earliest = COMMAND_MACHINE::NOT_DUE;
  for (size_t i = 0; i < wait_count; ++i) earliest = std::min(earliest, waits[i]);
  uint32_t wake = earliest;
  for (size_t i = 0; i < wait_count; ++i)
    if (waits[i] <= earliest + COMMAND_MACHINE::IDLE_STATUS_PACE_MS / 2) wake = std::max(wake, waits[i]);
  plan.engine = PollingPlan::Engine::wake_once;
  plan.wake_ms = wake;
  return plan;
}

void MachineRegistry::machine_event(int32_t machine_index, uint32_t code, uint32_t /*argument*/, uint8_t* data) {
  if (machine_index < 0 || machine_index >= MACHINE_SLOTS) return;
  MACHINE* m = machines[size_t(machine_index)];
  switch (code) {
    case EVENT_IDENTIFIED:
      file_identified_machine(*m);
      break;
    case EVENT_CLOCK_SET:
      show_icon_of(*m, true, machine_index);
      break;
    case EVENT_DISCONNECTED:
      show_icon_of(*m, false, machine_index);
      break;
    case EVENT_TARVIK_INFO:
      if (data && data[3] == 0 && image_bank_reply_ok(data, m->command_machine->reply_length())) {
        m->on_Tarvik_info(data);
      }
      break;
    case EVENT_TARVIK_EXIST_TABLE:
      if (data && data[3] == 0) m->on_Tarvik_existTable(data);
      break;
    default:
      break;
  }
}

void MachineRegistry::file_identified_machine(MACHINE& m) {
  if (!system_database) return;  // the window is closing
  MACHINE_INFO& info = *m.machineInfo;
  int position = -1;
  if (system_database->find_record(position, info)) {
    system_database->store_record(position, info);
  } else if (system_database->add_record(position, info)) {
    int icon = host_.add_machine_icon(system_database->records[size_t(position)]);
    if (icon >= 0) {
      icon_of_record[size_t(position)] = icon;
      record_of_icon[size_t(icon)] = position;
    }
  } else {
    // No icon and no record: the object must not act for the machine it served before.
    m.icon_index = -1;
    m.display_icon = nullptr;
    show_message("Message", "Can't add machine !", MB_OK);
    return;
  }
  m.icon_index = position;
  int icon = icon_of_machine(&m);
  m.display_icon = icon >= 0 ? host_.display_icon(icon) : nullptr;
}

void MachineRegistry::show_icon_of(const MACHINE& m, bool online, int32_t machine_index) {
  int icon = icon_of_machine(&m);
  if (icon >= 0) host_.show_icon(icon, online, machine_index);
}

int MachineRegistry::icon_of_machine(const MACHINE* m) const {
  if (m->icon_index < 0 || m->icon_index >= int(SYSTEM_DATABASE::RECORD_COUNT)) return -1;
  return icon_of_record[size_t(m->icon_index)];
}

const MACHINE_INFO* MachineRegistry::icon_record(int icon) const {
  if (icon < 0 || icon >= MACHINE_SLOTS || !system_database) return nullptr;
  int position = record_of_icon[size_t(icon)];
  if (position < 0 || position >= int(SYSTEM_DATABASE::RECORD_COUNT)) return nullptr;
  return &system_database->records[size_t(position)];
}

void MachineRegistry::close_machines() {
  if (machines_closed) return;
  machines_closed = true;
  for (MACHINE* m : machines) {
    if (!m->connected) continue;
    if (m->icon_index >= 0 && system_database) system_database->store_record(m->icon_index, *m->machineInfo);
    m->disconnect();
  }
  save_database();
  system_database.reset();
}

// The program ends after this: a save that fails is the operator's last chance
// to learn that the file keeps the state of its last good write.
void MachineRegistry::save_database() {
  if (!system_database) return;
  DATABASE_RESULT result = system_database->save_changes();
  if (result == DATABASE_PASS) return;
  std::string text = database_save_failure_message(system_database->databasePath, result);
  std::fprintf(stderr, "portwatch: %s\n", text.c_str());
  show_message("Message", text.c_str(), MB_OK);
}
