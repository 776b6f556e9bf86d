// The handler only writes the signal number to a pipe; the GUI thread reads it.
#include "platform/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A signal handler gets no object pointer, so the pipe is global and g_taken keeps a second object
// from replacing it. The handler's byte wakes the notifier in the event loop, and on_readable
// emits one termination_requested per byte read.
int g_pipe[2] = {-1, -1};
bool g_taken = false;

void on_signal(int signal_number) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}
}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (g_taken) return;
  // Non-blocking at both ends: a full pipe cannot hang the handler, and the loop in on_readable
  // ends once the pipe is empty.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_taken = true;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::on_readable);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  installed_ = true;
}

TerminationSignals::~TerminationSignals() {
  if (!installed_) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // The notifier goes before the descriptor it watches is closed.
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_taken = false;
}

void TerminationSignals::on_readable() {
  unsigned char b[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], b, sizeof b)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit termination_requested(int(b[i]));
}
