// The "run pending events" step that waiting entry points call in their loop,
// so every machine keeps being polled while one of them waits. The program
// installs one that runs the GUI's events; tests install one that steps the
// engine and the simulated machine.
#pragma once

using PendingEventsRunner = void (*)(void* context);

void install_pending_events_runner(PendingEventsRunner runner, void* context);
void run_pending_events();
