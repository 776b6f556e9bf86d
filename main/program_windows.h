// The windows the program installs into the machine link and the icon board:
// the machine window, the diagnostic window and the offline log viewer.
#pragma once

// Installs the factories of link/machine_windows.h and the offline-icon hook
// of main/main_window.h. Called once by the program before the main window.
void install_program_windows();
