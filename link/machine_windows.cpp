#include "link/machine_windows.h"

namespace {
MachineWindowFactory g_machine_factory = nullptr;
void* g_machine_context = nullptr;
DebugWindowFactory g_debug_factory = nullptr;
void* g_debug_context = nullptr;
}  // namespace

void install_machine_window_factory(MachineWindowFactory factory, void* context) {
  g_machine_factory = factory;
  g_machine_context = context;
}

void install_debug_window_factory(DebugWindowFactory factory, void* context) {
  g_debug_factory = factory;
  g_debug_context = context;
}

MachineWindowLink* make_machine_window(const MachineWindowArgs& args) {
  return g_machine_factory ? g_machine_factory(g_machine_context, args) : nullptr;
}

DebugWindowLink* make_debug_window(MACHINE_INFO* machine_info) {
  return g_debug_factory ? g_debug_factory(g_debug_context, machine_info) : nullptr;
}
