// The program: one instance per user, the platform's HID layer and message
// presenter, the main window and the event loop.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <exception>
#include <string>

#include "common/hooks.h"
#include "common/messages.h"
#include "link/hid_device.h"
#include "main/main_window.h"
#include "main/program_windows.h"
#include "main/start_checks.h"
#include "platform/hid_layer.h"
#include "platform/message_presenter.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"

namespace {
// Waiting loops run the GUI's events; the polling timers wake them at least every millisecond.
void run_qt_events() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }
}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else exists: no window, no file.
  switch (start_request(argc, argv)) {
    case StartRequest::help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case StartRequest::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case StartRequest::run:
      break;
  }
  // The plain event dispatcher wakes for the 1 ms tick more cheaply than the glib one.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  app.setApplicationName("portwatch");
  // A second start only raises the first: no file or device is touched before this.
  SingleInstance instance;
  if (!instance.try_become_primary()) return 0;
  try {
    hooks().message_presenter.set(platform_message_presenter());
    // Every file the program keeps goes here: say so at once when it cannot,
    // before a picture or database failure says it less clearly.
    const std::string folder = QDir::currentPath().toStdString();
    if (int error = working_folder_error(folder)) {
      std::string text = working_folder_message(folder, error);
      std::fprintf(stderr, "portwatch: %s\n", text.c_str());
      show_message("Error", text.c_str(), MB_OK | MB_ICONERROR);
      return 1;
    }
    hooks().pending_events.set(run_qt_events);
    PlatformHidBackend hid;
    hooks().hid_backend.set(returning(&hid));
    install_program_windows();

    int result = 0;
    {
      TForm1 form(folder);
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
    hooks().pending_events.clear();
    hooks().hid_backend.clear();
    (void)result;
  } catch (const std::exception& e) {
    show_message("Error", e.what(), MB_OK);
  } catch (...) {
    show_message("Error", "", MB_OK);
  }
  return 0;
}
