// The one set of machine-window hooks of the program.
#include "machine_window/ui/machine_window_hooks.h"

MachineWindowHooks& machine_window_hooks() {
  static MachineWindowHooks hooks;
  return hooks;
}
