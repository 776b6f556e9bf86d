// The log viewer of one machine as its machine window sees it: the window
// owns it and feeds it records; the log folder's windows provide it.
#pragma once
#include <cstdint>
#include <string>

#include "common/machine_info.h"

class MachineLogWindow {
 public:
  virtual ~MachineLogWindow() = default;
  virtual void show_window() = 0;  // show without waiting, or bring up
  virtual void set_title(const std::string& title) = 0;
  virtual void add_log_record(const uint8_t* record, uint32_t length) = 0;
};

struct MachineLogWindowArgs {
  const MACHINE_INFO* machine_info = nullptr;
  std::string title;  // the machine box caption (bytes of the machine texts)
  std::string log_database_path;
  std::string database_folder;
};
