// The windows the program hands to the machine link and the icon board. The
// machine window and log viewer layers add their factories here as they land.
#include "main/program_windows.h"

#include "machine_window/ui/machine_window_hooks.h"
#include "main/machine_display_icon.h"

namespace {
void set_icon_label(MACHINE_DISPLAY_ICON* icon, const MACHINE_INFO* info) {
  if (icon && info) icon->set_label(*info);
}
}  // namespace

void install_program_windows() {
  // The machine window relabels the machine's icon after a nickname change.
  machine_window_hooks().set_icon_label = set_icon_label;
  // Still to come: install_machine_window_factory, install_debug_window_factory
  // (link/machine_windows.h) and install_offline_log_viewer (main/main_window.h).
}
