// The program's one hook registry.
#include "common/hooks.h"

Hooks& hooks() {
  static Hooks registry;
  return registry;
}

void reset_hooks() { hooks() = Hooks{}; }
