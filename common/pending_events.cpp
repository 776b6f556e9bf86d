#include "common/pending_events.h"

namespace {
PendingEventsRunner g_runner = nullptr;
void* g_context = nullptr;
}  // namespace

void install_pending_events_runner(PendingEventsRunner runner, void* context) {
  g_runner = runner;
  g_context = context;
}

void run_pending_events() {
  if (g_runner) g_runner(g_context);
}
