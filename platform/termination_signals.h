// SIGTERM and SIGINT as a Qt signal on the GUI thread, so a stop request
// closes the main window as "Exit" does instead of killing the program.
#pragma once
#include <QObject>
#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one object per process (a second one fails).
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  bool installed() const { return installed_; }

 signals:
  void termination_requested(int signal_number);

 private:
  void on_readable();

  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};
