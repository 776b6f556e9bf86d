// The two uses of the log viewer: a machine window's own viewer (kept and
// shown without waiting) and an offline icon's viewer (modal, deleted on close).
#pragma once
#include <memory>
#include <string>

#include "common/machine_info.h"
#include "log/machine_log_window.h"

class QWidget;
class TForm_ShowLog;

// The viewer of a machine window; the returned object owns the window.
MachineLogWindow* make_machine_log_window(const MachineLogWindowArgs& args);
// The viewer behind a MachineLogWindow made above (null for another kind).
TForm_ShowLog* log_viewer_form(MachineLogWindow* window);

// Shows the log of a machine that is not connected, modally; returns once the
// viewer is closed and deleted.
void run_offline_log_viewer(QWidget* parent, const MACHINE_INFO* record, const std::string& title,
                            const std::string& log_database_path, const std::string& database_folder);
