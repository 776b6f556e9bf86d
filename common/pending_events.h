// The "run pending events" step that waiting entry points call in their loop,
// so every machine keeps being polled while one of them waits. The program
// sets hooks().pending_events to run the GUI's events; tests set one that
// steps the engine and the simulated machine.
#pragma once

void run_pending_events();
