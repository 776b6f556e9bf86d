// How a machine object reaches the windows that show it. The windows live in
// the Qt layers; the machine object (link/) sees only these interfaces, and the
// program sets the factories that make the real windows in
// hooks().machine_window_factory and hooks().debug_window_factory.
#pragma once
#include <cstdint>

#include "common/machine_info.h"
#include "link/port_data.h"

class COMMAND_MACHINE;
struct MACHINE_DISPLAY_ICON;

// The machine window of one machine (TFormMachine implements it).
class MachineWindowLink {
 public:
  virtual ~MachineWindowLink() = default;
  // One delivery of the machine link; descriptor is null for kinds that carry
  // plain bytes (status, clear, power off, device information...).
  virtual void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) = 0;
  virtual void show_log_count(uint32_t count) = 0;
  virtual void show_image_bank_info(const uint8_t* block256) = 0;
  virtual void show_window() = 0;     // show, or bring up when shown
  virtual void close_window() = 0;    // the machine left: close dialogs, end waits, then go
  // An open log viewer of this window gets the new record (a row at the end).
  virtual void add_log_record(const uint8_t* record, uint32_t length) = 0;
};

// The diagnostic window of one machine (TFormDebug implements it).
class DebugWindowLink {
 public:
  virtual ~DebugWindowLink() = default;
  virtual void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) = 0;
  virtual void on_machine_event(uint32_t code, uint32_t argument, const uint8_t* data) = 0;
  virtual void show_window() = 0;
  virtual void close_window() = 0;
};

// What a machine window is made with.
struct MachineWindowArgs {
  COMMAND_MACHINE* command_machine = nullptr;
  MACHINE_INFO* machine_info = nullptr;
  const char* database_folder = nullptr;
  const char* log_database_path = nullptr;
  const char* caption = nullptr;
  MACHINE_DISPLAY_ICON* display_icon = nullptr;
};

// An owned window from the factory in hooks() (the machine object deletes it).
MachineWindowLink* make_machine_window(const MachineWindowArgs& args);  // null when none installed
DebugWindowLink* make_debug_window(MACHINE_INFO* machine_info);
