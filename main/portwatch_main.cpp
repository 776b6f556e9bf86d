// The program: one instance per user, the platform's HID layer and message
// presenter, the main window and the event loop.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <exception>

#include "common/messages.h"
#include "common/pending_events.h"
#include "link/hid_device.h"
#include "main/main_window.h"
#include "main/program_windows.h"
#include "platform/hid_layer.h"
#include "platform/message_presenter.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"

namespace {
// Waiting loops run the GUI's events; the polling timers wake them at least every millisecond.
void run_qt_events(void*) { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }
}  // namespace

int main(int argc, char** argv) {
  // The plain event dispatcher wakes for the 1 ms tick more cheaply than the glib one.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  app.setApplicationName("portwatch");
  // A second start only raises the first: no file or device is touched before this.
  SingleInstance instance;
  if (!instance.try_become_primary()) return 0;
  try {
    install_platform_message_presenter();
    install_pending_events_runner(run_qt_events, nullptr);
    PlatformHidBackend hid;
    install_hid_backend(&hid);
    install_program_windows();

    int result = 0;
    {
      TForm1 form(QDir::currentPath().toStdString());
      QObject::connect(&instance, &SingleInstance::raise_requested, &form, [&form] {
        if (form.isMinimized()) form.showNormal();
        form.show();
        form.raise();
        form.activateWindow();
      });
      QObject::connect(&form, &TForm1::closed, &app, [] { QCoreApplication::quit(); });
      TerminationSignals stop_signals;
      QObject::connect(&stop_signals, &TerminationSignals::termination_requested, &form, [&form] { form.close(); });
      form.FormCreate();
      form.show();
      result = app.exec();
    }
    install_pending_events_runner(nullptr, nullptr);
    install_hid_backend(nullptr);
    (void)result;
  } catch (const std::exception& e) {
    show_message("Error", e.what(), MB_OK);
  } catch (...) {
    show_message("Error", "", MB_OK);
  }
  return 0;
}
