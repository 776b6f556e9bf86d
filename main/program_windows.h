// The windows the program installs into the machine link and the icon board:
// the machine window, the diagnostic window and the offline log viewer.
#pragma once

// Installs the factories of link/machine_windows.h and the offline-icon hook
// of main/main_window.h. Called once by the program before the main window.
void install_program_windows();

// The log viewer in the machine window's hook and the main window's
// offline-icon hook (part of install_program_windows).
void install_log_viewer_ui();
