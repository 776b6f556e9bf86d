// What the machine window's hooks in common/hooks.h pass to the dialogs and
// tool windows that other parts of the program provide.
#pragma once
#include <cstdint>
#include <string>

#include <QPointer>

#include "common/hooks.h"
#include "common/machine_info.h"

class QDialog;

// One modal dialog run of a window command. The dialog provider stores the
// dialog here before it runs it; when the machine leaves meanwhile the window
// rejects that dialog and sets cancelled, and the provider returns false.
struct DialogRun {
  QPointer<QDialog> dialog;
  bool cancelled = false;
};

// The machine's log viewer, owned by its machine window.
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
