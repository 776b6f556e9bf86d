// Puts the log viewer into the machine window's hook and the main window's
// offline-icon hook. Inline, so the program that includes it (and links both
// window layers) carries the calls, and the viewer's library needs neither.
#pragma once
#include "log/ui/log_viewer_windows.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/main_window.h"

inline void install_log_viewer_ui() {
  machine_window_hooks().make_log_window = &make_machine_log_window;
  install_offline_log_viewer(
      [](void*, QWidget* parent, const OfflineLogRequest& request) {
        run_offline_log_viewer(parent, request.record, request.title, request.log_database_path,
                               request.database_folder);
      },
      nullptr);
}
