// The windows the program makes at start and hands to the machine link, the
// machine window's commands and the icon board.
#include "main/program_windows.h"

#include "log/ui/form_report.h"
#include "log/ui/log_viewer_windows.h"
#include "machine_window/ui/controller_package_windows.h"
#include "machine_window/ui/form_change_setup_value.h"
#include "machine_window/ui/form_debug.h"
#include "machine_window/ui/form_device_info.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/machine_dialogs.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/machine_display_icon.h"
#include "main/main_window.h"
#include "master_drive/ui/form_download_source.h"
#include "master_drive/ui/master_drive_worker.h"

namespace {
void set_icon_label(MACHINE_DISPLAY_ICON* icon, const MACHINE_INFO* info) {
  if (icon && info) icon->set_label(*info);
}
}  // namespace

void install_log_viewer_ui() {
  machine_window_hooks().make_log_window = &make_machine_log_window;
  install_offline_log_viewer(
      [](void*, QWidget* parent, const OfflineLogRequest& request) {
        run_offline_log_viewer(parent, request.record, request.title, request.log_database_path,
                               request.database_folder);
      },
      nullptr);
}

void install_program_windows() {
  // The machine window relabels the machine's icon after a nickname change.
  machine_window_hooks().set_icon_label = set_icon_label;
  install_machine_window_ui();
  install_machine_dialogs();
  install_setup_value_editor();
  install_debug_window_ui();
  install_log_viewer_ui();
  install_report_window();
  install_device_info_window();
  install_controller_package_windows();
  install_master_drive_worker();
  install_download_source_window();
}
