// The stop signals of the simulator programs, taken only while they wait.
#pragma once
#include <signal.h>

// SIGTERM and SIGINT go to handler, but are blocked except inside a ppoll
// with the returned mask, so none slips in between the test of the stop flag
// and the wait. SIGPIPE is ignored.
sigset_t take_stop_signals_only_while_waiting(void (*handler)(int));
