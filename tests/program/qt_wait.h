// Running the GUI's events in a test until a condition holds.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Runs the events until the condition holds or ms pass; false on the time-out.
inline bool process_until(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}
