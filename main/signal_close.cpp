/*
 * Turns SIGTERM and SIGINT into a callback on the event loop: the handler writes to one end of a
 * socket pair, and a notifier on the other end wakes read_pipe, which drains it and calls
 * on_signal_.
 */
#include "main/signal_close.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed.
void on_close_signal(int) {
  if (g_pipe[1] >= 0) {
    char c = 1;
    ssize_t ignored = ::write(g_pipe[1], &c, 1);
    (void)ignored;
  }
}
}  // namespace

SignalClose::SignalClose(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  // Non-blocking on both ends: a full buffer cannot stall the handler, and the read loop ends once
  // drained.
  if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { read_pipe(); });
  struct sigaction action = {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

SignalClose::~SignalClose() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

void SignalClose::read_pipe() {
  char buffer[16];
  bool any = false;
  while (::read(g_pipe[0], buffer, sizeof buffer) > 0) any = true;
  // Bytes that were waiting together give one call.
  if (any && on_signal_) on_signal_();
}
