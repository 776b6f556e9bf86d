// Holds the two program-wide windows that nothing shows yet.
#include "machine_window/ui/controller_package_windows.h"

#include <QApplication>
#include <QPointer>

#include "machine_window/ui/form_ashwren.h"
#include "machine_window/ui/form_get_info.h"

namespace {
// Keeps two parentless windows in one shared record and deletes them when the application is about
// to quit. The guarded pointers turn null once a window is deleted, so a create fills just the
// empty places and a repeated destroy is harmless.
struct Windows {
  QPointer<TForm_getInfo> get_info;
  QPointer<TForm_Ashwren> ashwren;
  QMetaObject::Connection quit_connection;
};

Windows& windows() {
  static Windows w;
  return w;
}
}  // namespace

void create_controller_package_windows() {
  if (!qApp) return;
  Windows& w = windows();
  if (!w.get_info) w.get_info = new TForm_getInfo(nullptr);
  if (!w.ashwren) w.ashwren = new TForm_Ashwren(nullptr);
  // Keeps a second create from connecting the handler twice.
  if (!w.quit_connection)
    w.quit_connection =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_controller_package_windows(); });
}

void destroy_controller_package_windows() {
  Windows& w = windows();
  delete w.get_info.data();
  delete w.ashwren.data();
}

TForm_getInfo* Form_getInfo() { return windows().get_info.data(); }
TForm_Ashwren* Form_Ashwren() { return windows().ashwren.data(); }
