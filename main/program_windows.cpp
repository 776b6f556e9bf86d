// The windows the program makes at start and the wiring of their functions
// into the hooks the machine link, the machine window, the log viewer and the
// icon board call.
#include "main/program_windows.h"

#include "common/hooks.h"
#include "log/ui/form_report.h"
#include "log/ui/log_viewer_windows.h"
#include "machine_window/ui/controller_package_windows.h"
#include "machine_window/ui/form_change_setup_value.h"
#include "machine_window/ui/form_debug.h"
#include "machine_window/ui/form_device_info.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/image_bank_box.h"
#include "machine_window/ui/machine_dialogs.h"
#include "main/machine_display_icon.h"
#include "main/main_window.h"
#include "master_drive/ui/form_download_source.h"
#include "master_drive/ui/master_drive_worker.h"

namespace {
// Does nothing when either pointer is null, so a caller need not check that the machine has an
// icon.
void set_icon_label(MACHINE_DISPLAY_ICON* icon, const MACHINE_INFO* info) {
  if (icon && info) icon->set_label(*info);
}

// Adapts the hook's single request to the viewer's separate arguments. The record goes on as the
// bare pointer from the request, so it must stay valid while the viewer runs.
void open_offline_log(QWidget* parent, const OfflineLogRequest& request) {
  run_offline_log_viewer(parent, request.record, request.title, request.log_database_path, request.database_folder);
}
}  // namespace

void wire_machine_window() { hooks().machine_window_factory.set(make_form_machine); }

void wire_machine_dialogs() {
  // One registry object is shared by the whole program, so a reference is enough: what is set here
  // is what a caller of hooks() finds later.
  Hooks& h = hooks();
  h.ask_nickname.set(ask_nickname_dialog);
  h.ask_machine_clock.set(ask_machine_clock_dialog);
  h.show_continue_or_exit.set(show_continue_or_exit_dialog);
  h.close_continue_or_exit.set(close_continue_or_exit_dialog);
  h.release_continue_or_exit.set(release_continue_or_exit_dialog);
}

void wire_setup_value_editor() { hooks().edit_setup_values.set(edit_setup_values_dialog); }

void wire_debug_window() {
  // The two image bank hooks are filled along with the factory, so a test that wires this window
  // gets all three.
  Hooks& h = hooks();
  h.debug_window_factory.set(make_form_debug);
  h.build_image_bank_box.set(build_image_bank_box);
  h.show_image_bank_info.set(show_image_bank_info_in_box);
}

void wire_log_viewer() {
  Hooks& h = hooks();
  h.make_log_window.set(make_machine_log_window);
  // This is the adapter above, not the viewer itself, because the hook passes an
  // OfflineLogRequest.
  h.open_offline_log.set(open_offline_log);
}

void wire_report_window() { hooks().open_report.set(open_report_window); }

void wire_device_info_window() {
  Hooks& h = hooks();
  // On the left is the hook, on the right the free function of the same name.
  h.run_device_info_window.set(run_device_info_window);
  h.device_info_delivered.set(device_info_delivered);
}

void wire_download_source_window() { hooks().run_download_source.set(run_download_source); }

void wire_main_window() {
  Hooks& h = hooks();
  // the machine window relabels the machine's icon after a nickname change
  h.set_icon_label.set(set_icon_label);
  h.machine_window_closed.set(on_machine_window_close);
}

// The order of these calls is free, since each fills hooks that no other one touches. A new wire
// function has to be added here too, or install_program_windows leaves its hooks unset.
void wire_window_hooks() {
  wire_machine_window();
  wire_machine_dialogs();
  wire_setup_value_editor();
  wire_debug_window();
  wire_log_viewer();
  wire_report_window();
  wire_device_info_window();
  wire_download_source_window();
  wire_main_window();
}

// The style call comes first and the wiring last, so by the time a hook is filled here every
// create call has returned. A new program-wide window belongs between the two.
void install_program_windows() {
  use_machine_window_style();
  create_machine_dialogs();
  create_setup_value_editor();
  create_debug_window();
  create_report_window();
  create_device_info_window();
  create_controller_package_windows();
  create_master_drive_worker();
  create_download_source_window();
  wire_window_hooks();
}
