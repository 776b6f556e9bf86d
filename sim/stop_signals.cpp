// take_stop_signals_only_while_waiting.
#include "sim/stop_signals.h"

sigset_t take_stop_signals_only_while_waiting(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals, waiting_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);
  // The mask starts as the caller's own from before the block, so other signals blocked there stay
  // blocked during the wait; these two are let through even if the caller had blocked them.
  sigdelset(&waiting_mask, SIGTERM);
  sigdelset(&waiting_mask, SIGINT);
  return waiting_mask;
}
