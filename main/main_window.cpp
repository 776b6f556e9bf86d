// The main window: start-up sequencer, the polling timers, USB events and the
// icon board; the machines' own logic is the registry's.
#include "main/main_window.h"

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTableWidget>
#include <cstdio>
#include <exception>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_database.h"
#include "main/machine_pictures.h"
#include "main/placement_file.h"
#include "main/system_database.h"

namespace {


// Clears a timer's re-entry flag on every way out of its handler.
class ReentryGuard {
 public:
  // A guard built while the flag is already set records entered_ as false, so it neither owns the
  // flag nor clears it later.
  explicit ReentryGuard(bool& flag) : flag_(flag), entered_(!flag) {
    if (entered_) flag_ = true;
  }
  ~ReentryGuard() {
    // Clearing it from a nested guard would let a third call in while the outermost handler is
    // still running.
    if (entered_) flag_ = false;
  }
  bool entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

// No exception crosses a timer or notifier boundary: it becomes a line on standard error.
template <typename Body>
void run_caught(const char* what, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", what);
  }
}

// Runs body unless a call with the same flag is still in progress. A nested call, for example from
// a timer firing under a modal box, is dropped, not queued. Exceptions end inside run_caught, and
// the guard releases the flag afterwards.
template <typename Body>
void run_guarded(bool& flag, const char* what, Body body) {
  ReentryGuard guard(flag);
  if (!guard.entered()) return;
  run_caught(what, body);
}

std::string record_name(const MACHINE_INFO& record) {
  std::string name = record.nickName();
  return name.empty() ? record.modelName() : name;
}

}  // namespace

void on_main_window_construct() {}
void on_machine_window_close() {}

std::string machine_window_caption() {
  char text[256];
  std::snprintf(text, sizeof text, "%s (%s version:%s)", TITLE_WORDS, MODEL_TITLE, PROGRAM_VERSION);
  return text;
}

std::string main_window_caption() {
  char text[256];
  std::snprintf(text, sizeof text, "%s v%s %s", MODEL_TITLE, PROGRAM_VERSION, PROGRAM_DATE);
  return text;
}

void IconImage::mousePressEvent(QMouseEvent* event) {
  // The connected slot runs to its end inside this emit, including a window it opens modally,
  // before QLabel sees the press.
  if (event->button() == Qt::LeftButton) emit clicked(Tag);
  QLabel::mousePressEvent(event);
}

// The registry's constructor just stores the host reference, so it can be given *this before the
// window's own members and widgets exist.
TForm1::TForm1(const std::string& folder, QWidget* parent)
    : QMainWindow(parent), registry(*this, &TForm1::on_machine_event, this), current_folder(folder) {
  setWindowTitle("Form1");
  resize(639, 478);
  QFont font("Courier New");
  font.setPixelSize(16);
  setFont(font);

  board = new QWidget(this);
  setCentralWidget(board);
  QMenu* system_menu = menuBar()->addMenu("System");
  QAction* exit_action = system_menu->addAction("Exit");
  connect(exit_action, &QAction::triggered, this, [this] { Setting1Click(); });
  QMenu* setting_menu = menuBar()->addMenu("Setting");
  setting_menu->addAction("Set Machine Nickname");
  setting_menu->addAction("Set Hot Folder");
  setting_menu->addAction("Synchronize Machine Clock");
  setting_menu->menuAction()->setVisible(false);
  setting_menu->menuAction()->setEnabled(false);
  QMenu* info_menu = menuBar()->addMenu("Info");
  info_menu->menuAction()->setVisible(false);
  info_menu->menuAction()->setEnabled(false);
  StringGrid1 = new QTableWidget(board);
  StringGrid1->verticalHeader()->setVisible(false);  // no fixed column
  StringGrid1->verticalHeader()->setDefaultSectionSize(30);
  connect(StringGrid1, &QTableWidget::cellClicked, this, [this](int row, int column) { StringGrid1Click(row, column); });
  auto* edit = new QLineEdit(board);
  edit->setEnabled(false);
  edit->setVisible(false);

  // Cleared first because load_window_parameter sets it when a stored placement was applied, and
  // FormCreate falls back to the default placement when it is still 0.
  placement_loaded = 0;
  load_window_parameter();
  on_main_window_construct();

  icon_count = 0;
  // The icons are made up front, hidden and disabled, and add_machine_icon hands them out in
  // order. The loop index is at once the click tag, the position in icons and the icon number the
  // registry stores.
  for (int i = 0; i < MACHINE_SLOTS; ++i) {
    auto* image = new IconImage(i, board);
    image->setVisible(false);
    image->setEnabled(false);
    image->setAttribute(Qt::WA_TranslucentBackground);
    connect(image, &IconImage::clicked, this, [this](int tag) { ImageClick(tag); });
    auto* label = new QLabel(board);
    label->setVisible(false);
    label->setEnabled(false);
    icon_images[size_t(i)] = image;
    icon_labels[size_t(i)] = label;
    icons[size_t(i)] = std::make_unique<MACHINE_DISPLAY_ICON>(image, label);
  }
  next_icon = IconPosition{};

  // Qt's default coarse timers may shift a timeout by about five percent to share wake-ups, which
  // would be 50 ms on a one-second wait.
  Timer1.setTimerType(Qt::PreciseTimer);
  Timer2.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(&Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
  // A window that raised a request did so in an event handler; before the
  // loop sleeps again the engine timer learns of it.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      // An engine timer that ticks every millisecond plans again on its next tick.
      if (Timer2.isActive() && !Timer2.isSingleShot()) return;
      // A handler still running, perhaps with a modal box open, plans the timers itself as its
      // last step, so a nested event loop leaves them alone.
      if (!timer1_busy && !timer2_busy) arm_polling_timers();
    });
}

TForm1::~TForm1() {
  if (!registry.machines_closed) close_machines();
  // Nothing may poll a slot while the slots are being closed.
  engine_ticks_enabled = false;
  // With the flag already false, a late arm_polling_timers call stops the two polling timers
  // instead of starting them again.
  Timer1.stop();
  Timer2.stop();
  Timer3.stop();
  // Comes after close_machines because a connected machine was given a raw pointer to its slot for
  // its reads and writes.
  close_all_usb();
}

std::string TForm1::placement_path() const { return join_path(current_folder, PLACEMENT_FILE_NAME); }

void TForm1::FormCreate() {
  setWindowTitle(QString::fromStdString(main_window_caption()));
  if (!placement_loaded) {
    QRect screen(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
    WindowPlacement p = default_placement(screen.width(), screen.height());
    move(p.left, p.top);
    resize(p.width, p.height);
  }
  // Both folders have to be set before detection starts, since attach_machine passes them to the
  // machine it connects.
  registry.database_folder = join_path(current_folder, "DATABASE");
  make_folder(registry.database_folder);
  database_file = join_path(registry.database_folder, SYSTEM_DATABASE_FILE_NAME);
  registry.debug_folder = join_path(current_folder, "DEBUG_SESSION");
  make_folder(registry.debug_folder);
  startup_step = 0;
  // Timer3 alone starts here and repeats, so start-up steps 0, 1 and 2 fall at about 200, 400 and
  // 600 ms, and the tick after them stops it. The other two get their intervals now and are
  // started by step 1.
  Timer3.setInterval(200);
  Timer1.setInterval(10);
  Timer2.setInterval(1);
  Timer3.start();
}

void TForm1::Timer3Timer() {
  run_guarded(timer3_busy, "start-up", [this] {
    switch (startup_step) {
      case 0: {
        StringGrid1->setColumnCount(5);
        StringGrid1->setRowCount(5);
        const char* heads[5] = {"Machine", "Status", "Hot Folder", "DEBUG Windows", "WORK Windows"};
        const int widths[5] = {300, 100, 300, 120, 120};
        for (int c = 0; c < 5; ++c) {
          StringGrid1->setItem(0, c, new QTableWidgetItem(heads[c]));
          StringGrid1->setColumnWidth(c, widths[c]);
        }
        StringGrid1->setVisible(false);
        // Calls back into add_machine_icon for the stored machines, so their icons are up before a
        // device can be identified.
        int result = registry.open_database(database_file, program_file_path());
        if (result != DATABASE_PASS) {
          // The next step must not start while the window goes.
          Timer3.stop();
          show_message("Message", SYSTEM_DATABASE::error_name(result).c_str(), MB_OK);
          // Goes through closeEvent like a normal exit, so the machines are put away and the
          // placement is saved here too.
          close();
          return;
        }
        startup_step = 1;
        break;
      }
      case 1:
        // Must be set before the timers start, or their first tick would stop both. With no
        // machine connected the plan is rest, and that first tick stops them anyway until a
        // machine is bound.
        engine_ticks_enabled = true;
        Timer1.start();
        Timer2.start();
        startup_step = 2;
        break;
      case 2:
        // Detection comes last because an identified machine is filed in the database opened by
        // step 0.
        start_usb_detection();
        startup_step = 3;
        break;
      default:
        Timer3.stop();
        break;
    }
  });
}

void TForm1::Timer1Timer() {
  run_guarded(timer1_busy, "input poll", [this] {
    // Input is read before the engines run, so a reply can be acted on in the same tick. When
    // Timer2 already repeats every millisecond, its own next tick does that and the timers are
    // just planned again.
    registry.receive_input();
    // A reply may have come in: the engines get a tick now (which plans the
    // timers again), unless they tick anyway.
    if (engine_ticks_enabled && !(Timer2.isActive() && !Timer2.isSingleShot()))
      Timer2Timer();
    else
      arm_polling_timers();
  });
}

// If poll_machines throws, the planning is skipped and the timers keep their last setting until
// something plans them again.
void TForm1::Timer2Timer() {
  run_guarded(timer2_busy, "engine tick", [this] {
    registry.poll_machines();
    arm_polling_timers();
  });
}

// Brings the timers in line with the registry's plan. It is called after ticks and before the
// event loop sleeps, so it leaves a timer that already fits untouched: starting a running QTimer
// begins its countdown again, and frequent calls could put a timeout off indefinitely.
void TForm1::arm_polling_timers() {
  if (!engine_ticks_enabled) {
    Timer1.stop();
    Timer2.stop();
    return;
  }
  const PollingPlan plan = registry.polling_plan();
  if (!plan.input_poll)
    Timer1.stop();
  else if (!Timer1.isActive())
    Timer1.start();

  switch (plan.engine) {
    case PollingPlan::Engine::every_tick:
      // A preceding wake_once leaves Timer2 single-shot with its own interval, such as 300 ms, so
      // both have to be put back.
      if (!Timer2.isActive() || Timer2.isSingleShot() || Timer2.interval() != 1) {
        Timer2.setSingleShot(false);
        Timer2.start(1);
      }
      return;
    case PollingPlan::Engine::rest:
      Timer2.stop();
      return;
    case PollingPlan::Engine::wake_once: {
      // Kept as an absolute time so that repeated plans can be compared. A wait of 300 ms planned
      // at tick 5000 gives 5300, and 200 ms planned at 5100 gives 5300 again, so the running timer
      // stays. The unsigned sum may wrap without harming the equality test.
      const uint32_t wake_tick = current_clock().tick_ms() + plan.wake_ms;
      if (Timer2.isActive() && Timer2.isSingleShot() && wake_tick == engine_wake_tick) return;
      engine_wake_tick = wake_tick;
      Timer2.setSingleShot(true);
      // A longer wait is cut to a minute, which also keeps the cast to int in range. A wait of
      // 100000 ms ticks after 60000, and that tick plans the remaining 40000.
      Timer2.start(int(std::min<uint32_t>(plan.wake_ms, 60000)));
      return;
    }
  }
}

bool TForm1::load_window_parameter() {
  WindowPlacement p;
  bool loaded = false;
  // False means the read failed. A successful read can still leave loaded false; then the window
  // is not moved and placement_loaded stays 0.
  if (!read_placement_file(placement_path(), p, loaded)) return false;
  if (loaded) {
    move(p.left, p.top);
    resize(p.width, p.height);
    placement_loaded = 1;
  }
  return true;
}

void TForm1::save_window_parameter() {
  WindowPlacement p;
  // Position is taken with the window frame and size without it, which is what move and resize
  // expect when the values are read back.
  p.top = y();
  p.left = x();
  p.width = width();
  p.height = height();
  write_placement_file(placement_path(), main_window_caption(), p);
}

void TForm1::Setting1Click() { close(); }

void TForm1::StringGrid1Click(int row, int column) {
  // Row 0 holds the headings, so row 1 stands for machine 0.
  int index = row - 1;
  if (index < 0 || index >= MACHINE_SLOTS) return;
  MACHINE* m = registry.machines[size_t(index)];
  if (!m->connected) return;
  if (column == 3) m->show_debug_window();
  if (column == 4) m->show_machine_window(machine_window_caption().c_str());
}

void TForm1::start_usb_detection() {
  if (!device_watch) {
    device_watch = std::make_unique<DeviceWatch>();
    connect(device_watch.get(), &DeviceWatch::device_changed, this, [this](DeviceChange change, const QString& path) {
      // Not run_guarded: a change arriving during another one must not be dropped, or the registry
      // would miss a device.
      run_caught("device change", [&] {
        if (change == DeviceChange::arrival) {
          device_arrived(path);
        } else {
          device_removed(path);
        }
      });
    });
    // Watching begins before the scan so that a device plugged in between is not missed. One that
    // both report is ignored by the registry when its path is already held by a live slot.
    device_watch->start();
    // A transport that finds its device gone tells the watch, which posts the
    // removal: the slot is never released inside its own read.
    DeviceWatch* watch = device_watch.get();
    hooks().hid_gone.set([watch](const char* device_path) { watch->report_gone(QString::fromLocal8Bit(device_path)); });
  }
  detection_started = true;
  registry.scan_for_machines();
}

void TForm1::close_all_usb() {
  registry.close_all_usb();
  if (device_watch) device_watch->stop();
  // The hook holds a raw pointer to the watch, so it is cleared before the watch is destroyed.
  hooks().hid_gone.clear();
  device_watch.reset();
}

// The same local 8-bit encoding is used when the hook reports a path, so the text matches the
// slots' device paths.
void TForm1::device_arrived(const QString& path) { registry.device_arrived(path.toLocal8Bit().toStdString()); }

void TForm1::device_removed(const QString& path) { registry.device_removed(path.toLocal8Bit().toStdString()); }

void TForm1::run_later(int delay_ms, std::function<void()> call) {
  // With this as the context object, Qt drops a pending call once the window is destroyed; the
  // registry's retries capture a pointer to the registry, which is a member of the window.
  QTimer::singleShot(delay_ms, this, [call = std::move(call)] { run_caught("device change", call); });
}

void TForm1::on_machine_event(void* context, int32_t machine_index, uint32_t code, uint32_t argument,
                              uint8_t* data) {
  // The context is the window pointer handed to the registry in the constructor.
  static_cast<TForm1*>(context)->machine_event(machine_index, code, argument, data);
}

void TForm1::machine_event(int32_t machine_index, uint32_t code, uint32_t argument, uint8_t* data) {
  registry.machine_event(machine_index, code, argument, data);
}

MACHINE_DISPLAY_ICON* TForm1::display_icon(int icon) {
  return icon >= 0 && icon < MACHINE_SLOTS ? icons[size_t(icon)].get() : nullptr;
}

void TForm1::show_icon(int icon, bool online, int32_t machine_index) {
  MACHINE_DISPLAY_ICON* shown = display_icon(icon);
  if (!shown) return;
  if (online) {
    shown->show_on(machine_index);
  } else {
    shown->show_off(machine_index);
  }
}

int TForm1::add_machine_icon(const MACHINE_INFO& record) {
  // Returning -1 tells the registry to leave the record without an icon.
  if (icon_count >= MACHINE_SLOTS || !registry.system_database) return -1;
  int k = registry.system_database->picture_index(record);
  MACHINE_DISPLAY_ICON* icon = icons[size_t(icon_count)].get();
  const PictureStore& store = registry.system_database->pictures;
  const BitmapImage* on = (k >= 0 && k < PICTURE_PAIR_MAX) ? store.bitmapOn[size_t(k)].get() : nullptr;
  const BitmapImage* off = (k >= 0 && k < PICTURE_PAIR_MAX) ? store.bitmapOff[size_t(k)].get() : nullptr;
  icon->set_pictures(on, off);
  icon->set_position(next_icon.x, next_icon.y);
  // The offline picture sets the size of the icon's image; without one the widget keeps the size
  // it had.
  if (off) icon->image->resize(off->width, off->height);
  icon->set_label(record);
  // Advanced after use, so the next icon follows this one; the window's current width goes into
  // where it lands.
  next_icon = next_icon_position(next_icon, width());
  icon->show();
  // Returns the index before counting up: the first icon is 0 and leaves icon_count at 1.
  return icon_count++;
}

void TForm1::ImageClick(int tag) {
  if (tag < 0 || tag >= icon_count) return;
  MACHINE_DISPLAY_ICON* icon = icons[size_t(tag)].get();
  // An online icon opens the live machine's window, an offline one the stored log of its record.
  if (icon->online) {
    int index = icon->machine_index;
    if (index >= 0 && index < MACHINE_SLOTS)
      registry.machines[size_t(index)]->show_machine_window(machine_window_caption().c_str());
    return;
  }
  const MACHINE_INFO* stored = registry.icon_record(tag);
  if (!stored) return;
  // The viewer runs modally and keeps the record until it goes; a stop signal
  // meanwhile deletes the database, so it gets a copy that outlives it.
  const MACHINE_INFO record = *stored;
  if (record.support_LogRecord() != 1) return;
  OfflineLogRequest request;
  // Points at the local copy, so the request must not be kept beyond this function.
  request.record = &record;
  request.title = record_name(record) + "(" + record.version() + ")";
  request.log_database_path = log_database_path(registry.database_folder, record);
  request.database_folder = registry.database_folder;
  hooks().open_offline_log(this, request);
}

void TForm1::close_machines() {
  // Both closeEvent and the destructor come here; the registry's flag makes the later call do
  // nothing.
  if (registry.machines_closed) return;
  // Nothing starts or polls while the machines are put away.
  engine_ticks_enabled = false;
  Timer3.stop();
  Timer1.stop();
  Timer2.stop();
  // Stopped before the registry closes, but not destroyed: the hid_gone hook still points to it
  // until close_all_usb.
  if (device_watch) device_watch->stop();
  registry.close_machines();  // stores the machines and saves the database
  save_window_parameter();
}

void TForm1::closeEvent(QCloseEvent* event) {
  close_machines();
  event->accept();
  // Sent after the machines, database and placement have been dealt with, so a receiver finds the
  // close sequence finished.
  emit closed();
}
