// The windows the program makes at start, and the one place that puts the
// windows' functions into the hook registry (common/hooks.h): the machine
// link's factories, the machine window's dialogs and tool windows, the log
// viewer's report and the icon board's offline viewer.
#pragma once

// Makes the program-wide windows and wires every window hook. Called once by
// the program after QApplication, before the main window.
void install_program_windows();

// The wiring, one window at a time, so a test wires the one it needs; each
// fills only the hooks named.
void wire_machine_window();          // machine_window_factory
void wire_machine_dialogs();         // ask_nickname, ask_machine_clock, show/close/release_continue_or_exit
void wire_setup_value_editor();      // edit_setup_values
void wire_debug_window();            // debug_window_factory, build_image_bank_box, show_image_bank_info
void wire_log_viewer();              // make_log_window, open_offline_log
void wire_report_window();           // open_report
void wire_device_info_window();      // run_device_info_window, device_info_delivered
void wire_download_source_window();  // run_download_source
void wire_main_window();             // set_icon_label, machine_window_closed
// All of the above.
void wire_window_hooks();
