// The program's one hook registry.
#include "common/hooks.h"

Hooks& hooks() {
  // Never destroyed, so an object that goes at exit still finds its hooks.
  static auto* registry = new Hooks;
  return *registry;
}

void reset_hooks() { hooks() = Hooks{}; }
