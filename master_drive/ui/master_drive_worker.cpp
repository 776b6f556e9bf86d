// Program-wide directory worker with its two 128 KB block buffers, and the
// progress window, ended at quit (the worker also at exit when no event loop ran).
#include "master_drive/ui/master_drive_worker.h"

#include <QApplication>
#include <QPointer>
#include <memory>

#include "master_drive/ui/form_download_progress.h"

namespace {

struct Instance {
  // Declared before the worker so the worker (and its thread) goes first.
  std::unique_ptr<DirBuffers> buffers;
  std::unique_ptr<DO_DIR> worker;
  QPointer<TForm2> window;
  MasterCopyProgress progress;
  QMetaObject::Connection quit_connection;
  ~Instance() { worker.reset(); }
};

Instance& instance() {
  static Instance i;
  return i;
}

}  // namespace

void create_master_drive_worker() {
  Instance& i = instance();
  if (!i.worker) {
    i.buffers = std::make_unique<DirBuffers>();
    i.worker = std::make_unique<DO_DIR>();
    i.buffers->hand_to(*i.worker);
  }
  if (qApp && !i.quit_connection)
    i.quit_connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_master_drive_worker(); });
}

void destroy_master_drive_worker() {
  Instance& i = instance();
  i.worker.reset();
  i.buffers.reset();
  if (i.window) delete i.window.data();
  if (i.quit_connection) QObject::disconnect(i.quit_connection);
  i.quit_connection = QMetaObject::Connection();
}

DO_DIR* master_drive_worker() { return instance().worker.get(); }

MasterCopyProgress& master_copy_progress() { return instance().progress; }

// Made on first use, so a run that never prepares a master makes no window.
TForm2* Form2() {
  Instance& i = instance();
  if (!i.window && qApp) {
    i.window = new TForm2(nullptr);
    i.window->set_progress(&i.progress);
  }
  return i.window.data();
}
