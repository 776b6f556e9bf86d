// SIGTERM and SIGINT close the main window the way "Exit" does: the handler
// only writes a byte to a pipe, and the event loop does the closing.
#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;

class SignalClose : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; on_signal runs on the GUI thread, once per signal.
  explicit SignalClose(std::function<void()> on_signal, QObject* parent = nullptr);
  ~SignalClose() override;
  bool installed() const { return notifier_ != nullptr; }

 private:
  void read_pipe();
  std::function<void()> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
};
