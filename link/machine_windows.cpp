/*
 * Makes a machine's two windows by passing the arguments on to the factories in hooks().
 */
#include "link/machine_windows.h"

#include "common/hooks.h"

MachineWindowLink* make_machine_window(const MachineWindowArgs& args) { return hooks().machine_window_factory(args); }

DebugWindowLink* make_debug_window(MACHINE_INFO* machine_info) { return hooks().debug_window_factory(machine_info); }
