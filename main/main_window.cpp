// The main window: start-up sequencer, machine slots and timers, USB events,
// machine events and the icon board, and the close sequence.
#include "main/main_window.h"

#include <algorithm>
#include <cstring>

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
#include <iterator>
#include <strings.h>
#include <vector>

#include "build_config.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_database.h"
#include "main/device_permission.h"
#include "main/machine_pictures.h"
#include "main/placement_file.h"
#include "main/system_database.h"

namespace {

// The machine objects outlive every window; they are kept here for the life of
// the process and never deleted.
std::vector<MACHINE*>& kept_machines() {
  static auto* kept = new std::vector<MACHINE*>;
  return *kept;
}

// Clears a timer's re-entry flag on every way out of its handler.
class ReentryGuard {
 public:
  explicit ReentryGuard(bool& flag) : flag_(flag), entered_(!flag) {
    if (entered_) flag_ = true;
  }
  ~ReentryGuard() {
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
  if (event->button() == Qt::LeftButton) emit clicked(Tag);
  QLabel::mousePressEvent(event);
}

TForm1::TForm1(const std::string& folder, QWidget* parent) : QMainWindow(parent), current_folder(folder) {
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

  system_database = std::make_unique<SYSTEM_DATABASE>();
  for (int i = 0; i < MACHINE_SLOTS; ++i) {
    machines[size_t(i)] = new MACHINE();
    kept_machines().push_back(machines[size_t(i)]);
  }
  slot_active.fill(0);
  placement_loaded = 0;
  load_window_parameter();
  on_main_window_construct();

  icon_count = 0;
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

  Timer1.setTimerType(Qt::PreciseTimer);
  Timer2.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(&Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
  // A window that raised a request did so in an event handler; before the
  // loop sleeps again the engine timer learns of it.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (!timer1_busy && !timer2_busy) arm_polling_timers();
    });
}

TForm1::~TForm1() {
  if (!machines_closed) close_machines();
  // Nothing may poll a slot while the slots are being closed.
  engine_ticks_enabled = false;
  Timer1.stop();
  Timer2.stop();
  Timer3.stop();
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
  database_folder = join_path(current_folder, "DATABASE");
  make_folder(database_folder);
  database_file = join_path(database_folder, SYSTEM_DATABASE_FILE_NAME);
  debug_folder = join_path(current_folder, "DEBUG_SESSION");
  make_folder(debug_folder);
  startup_step = 0;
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
        int result = system_database->load(database_file, program_file_path());
        if (result == DATABASE_NOT_EXIST) result = system_database->create(database_file);
        if (result != DATABASE_PASS) {
          // The next step must not start while the window goes.
          Timer3.stop();
          show_message("Message", SYSTEM_DATABASE::error_name(result).c_str(), MB_OK);
          close();
          return;
        }
        for (int i = 0; i < int(SYSTEM_DATABASE::RECORD_COUNT); ++i) {
          if (!system_database->record_used(i)) continue;
          int icon = add_machine_icon(system_database->records[size_t(i)]);
          if (icon < 0) continue;
          icon_of_record[size_t(i)] = icon;
          record_of_icon[size_t(icon)] = i;
        }
        startup_step = 1;
        break;
      }
      case 1:
        engine_ticks_enabled = true;
        Timer1.start();
        Timer2.start();
        startup_step = 2;
        break;
      case 2:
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
    for (int i = 0; i < slot_count && i < MACHINE_SLOTS; ++i) {
      CUsbhidioc* slot = hid_slots[size_t(i)].get();
      if (slot && slot_active[size_t(i)] && slot->command_outstanding) slot->receive_message();
    }
    // A reply may have come in: the engines get a tick now, unless they tick anyway.
    if (engine_ticks_enabled && !(Timer2.isActive() && !Timer2.isSingleShot())) Timer2Timer();
    arm_polling_timers();
  });
}

void TForm1::Timer2Timer() {
  run_guarded(timer2_busy, "engine tick", [this] {
    for (MACHINE* m : machines) m->poll();
    arm_polling_timers();
  });
}

void TForm1::arm_polling_timers() {
  if (!engine_ticks_enabled) {
    Timer1.stop();
    Timer2.stop();
    return;
  }
  bool outstanding = false;
  bool due_now = false;
  std::array<uint32_t, MACHINE_SLOTS> waits{};
  size_t wait_count = 0;
  for (const MACHINE* m : machines) {
    if (!m->connected || !m->command_machine) continue;
    const CUsbhidioc* slot = (m->FM_NO >= 0 && m->FM_NO < MACHINE_SLOTS) ? hid_slots[size_t(m->FM_NO)].get() : nullptr;
    const bool polled = slot && slot_active[size_t(m->FM_NO)] && slot->command_outstanding;
    outstanding = outstanding || polled;
    // A reply not yet in comes with the input poll, which ticks the engines.
    if (slot && slot->command_outstanding && !slot->message_waiting()) continue;
    const uint32_t wait = m->command_machine->ms_until_due();
    if (wait == 0)
      due_now = true;
    else if (wait != COMMAND_MACHINE::NOT_DUE)
      waits[wait_count++] = wait;
  }
  // The input poll runs while a command is outstanding, and keeps its beat
  // across the few ticks between a reply and the next command of a busy cycle.
  if (!outstanding && !due_now)
    Timer1.stop();
  else if (!Timer1.isActive())
    Timer1.start();

  if (due_now) {
    if (!Timer2.isActive() || Timer2.isSingleShot() || Timer2.interval() != 1) {
      Timer2.setSingleShot(false);
      Timer2.start(1);
    }
    return;
  }
  if (wait_count == 0) {
    Timer2.stop();
    return;
  }
  // One wake for the waits that fall close together: the earliest waits a
  // little longer for the later ones (nothing is asked before its time), so
  // idle machines fall into step and share their wake-ups.
  uint32_t earliest = COMMAND_MACHINE::NOT_DUE;
  for (size_t i = 0; i < wait_count; ++i) earliest = std::min(earliest, waits[i]);
  uint32_t wake = earliest;
  for (size_t i = 0; i < wait_count; ++i)
    if (waits[i] <= earliest + COMMAND_MACHINE::IDLE_STATUS_PACE_MS / 2) wake = std::max(wake, waits[i]);
  const uint32_t wake_tick = current_clock().tick_ms() + wake;
  if (Timer2.isActive() && Timer2.isSingleShot() && wake_tick == engine_wake_tick) return;
  engine_wake_tick = wake_tick;
  Timer2.setSingleShot(true);
  Timer2.start(int(std::min<uint32_t>(wake, 60000)));
}

bool TForm1::load_window_parameter() {
  WindowPlacement p;
  bool loaded = false;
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
  p.top = y();
  p.left = x();
  p.width = width();
  p.height = height();
  write_placement_file(placement_path(), main_window_caption(), p);
}

void TForm1::Setting1Click() { close(); }

void TForm1::StringGrid1Click(int row, int column) {
  int index = row - 1;
  if (index < 0 || index >= MACHINE_SLOTS) return;
  MACHINE* m = machines[size_t(index)];
  if (!m->connected) return;
  if (column == 3) m->show_debug_window();
  if (column == 4) m->show_machine_window(machine_window_caption().c_str());
}

void TForm1::start_usb_detection() {
  if (!device_watch) {
    device_watch = std::make_unique<DeviceWatch>();
    connect(device_watch.get(), &DeviceWatch::device_changed, this, [this](DeviceChange change, const QString& path) {
      run_caught("device change", [&] {
        if (change == DeviceChange::arrival) {
          device_arrived(path);
        } else {
          device_removed(path);
        }
      });
    });
    device_watch->start();
    device_watch->install_as_gone_listener();
  }
  detection_started = true;
  slot_count = 0;
  for (size_t p = 0; p < portwatch::kProductIdCount && slot_count < MACHINE_SLOTS; ++p) {
    hid_interface_index = 0;
    while (slot_count < MACHINE_SLOTS) {
      auto slot = std::make_unique<CUsbhidioc>();
      if (!slot->find_device(portwatch::kVendorId, portwatch::kProductIds[p])) break;
      hid_slots[size_t(slot_count)] = std::move(slot);
      attach_machine(slot_count);
      ++slot_count;
    }
  }
  // A machine present that the scan could not open goes the way of an arrival
  // that would not open: tried again, then named when it refuses us.
  if (HidBackend* backend = installed_hid_backend()) {
    for (size_t p = 0; p < portwatch::kProductIdCount; ++p)
      for (const HidDeviceEntry& entry : backend->enumerate(portwatch::kVendorId, portwatch::kProductIds[p]))
        if (find_slot_by_path(entry.path.c_str()) < 0) device_arrived(QString::fromLocal8Bit(entry.path.c_str()));
  }
}

void TForm1::attach_machine(int fm_no) {
  CUsbhidioc* slot = hid_slots[size_t(fm_no)].get();
  const uint8_t r[1] = {'R'};
  slot->send_short_report(1, r);
  slot_active[size_t(fm_no)] = 1;
  for (int i = 0; i < MACHINE_SLOTS; ++i) {
    MACHINE* m = machines[size_t(i)];
    if (m->connected) continue;
    m->connect(hid_read_callback, slot, hid_write_callback, slot, &TForm1::on_machine_event, this,
               debug_folder.c_str(), database_folder.c_str(), fm_no, i);
    arm_polling_timers();  // its identification starts on the next tick
    return;
  }
}

void TForm1::detach_machine(int fm_no) {
  slot_active[size_t(fm_no)] = 0;
  for (MACHINE* m : machines) {
    // A free machine keeps the slot number it had; it must not be taken for the one bound now.
    if (m->connected && m->FM_NO == fm_no) {
      m->disconnect();
      arm_polling_timers();
      return;
    }
  }
}

void TForm1::close_all_usb() {
  for (int i = 0; i < slot_count && i < MACHINE_SLOTS; ++i) {
    slot_active[size_t(i)] = 0;
    hid_slots[size_t(i)].reset();
  }
  if (device_watch) device_watch->stop();
  device_watch.reset();
}

void TForm1::device_arrived(const QString& path) {
  std::string name = path.toLocal8Bit().toStdString();
  open_retries.erase(name);  // a new arrival starts its tries afresh
  int error = 0;
  if (open_arrived(name, error) == ArrivalOpen::failed) schedule_open_retry(name, 0, error);
}

TForm1::ArrivalOpen TForm1::open_arrived(const std::string& name, int& error) {
  // The scan and the watcher can both report a machine plugged in during start-up.
  int held = find_slot_by_path(name.c_str());
  if (held >= 0) {
    if (!hid_slots[size_t(held)]->is_gone()) return ArrivalOpen::ignored;
    // A machine replugged before its old connection was noticed as gone.
    device_removed(QString::fromLocal8Bit(name.c_str()));
  }
  int fm_no = slot_count;
  for (int i = 0; i < slot_count; ++i) {
    if (!hid_slots[size_t(i)]) {
      fm_no = i;
      break;
    }
  }
  if (fm_no >= MACHINE_SLOTS) return ArrivalOpen::ignored;
  hid_slots[size_t(fm_no)] = std::make_unique<CUsbhidioc>();
  error = 0;
  for (size_t p = 0; p < portwatch::kProductIdCount; ++p) {
    CUsbhidioc* slot = hid_slots[size_t(fm_no)].get();
    if (slot->open_device_path(name.c_str(), portwatch::kVendorId, portwatch::kProductIds[p])) {
      attach_machine(fm_no);
      if (fm_no == slot_count) ++slot_count;
      return ArrivalOpen::opened;
    }
    // A refusal for lack of permission outweighs the other product IDs' answers.
    if (slot->open_error != 0 && !is_permission_error(error)) error = slot->open_error;
  }
  slot_active[size_t(fm_no)] = 0;
  hid_slots[size_t(fm_no)].reset();
  return error != 0 ? ArrivalOpen::failed : ArrivalOpen::ignored;
}

// A device of the family that would not open is tried again: udev sets a new
// hidraw node's permissions after the add event, and a bus socket can appear
// a moment before it accepts. The waits run on the event loop, never in it.
void TForm1::schedule_open_retry(const std::string& path, size_t attempt, int error) {
  static constexpr int kRetryDelaysMs[] = {50, 200, 500, 1000};
  if (machines_closed) return;
  if (attempt >= std::size(kRetryDelaysMs)) {
    open_retries.erase(path);
    if (is_permission_error(error)) device_refused(path, error);
    return;
  }
  unsigned generation = ++open_retry_generation;
  open_retries[path] = generation;
  QTimer::singleShot(kRetryDelaysMs[attempt], this, [this, path, attempt, generation] {
    auto pending = open_retries.find(path);
    if (pending == open_retries.end() || pending->second != generation || machines_closed) return;
    run_caught("device change", [&] {
      int again = 0;
      if (open_arrived(path, again) == ArrivalOpen::failed) {
        schedule_open_retry(path, attempt + 1, again);
      } else {
        open_retries.erase(path);
      }
    });
  });
}

void TForm1::device_refused(const std::string& path, int error) {
  if (!refusal_told.insert(path).second) return;
  std::string program = program_file_path();
  std::string installed = find_installed_rule(udev_rule_folders(program), portwatch::kUdevRuleName);
  std::string build_copy = file_exists(portwatch::kUdevRuleBuildFile) ? portwatch::kUdevRuleBuildFile : "";
  std::string text = permission_message(path, error, installed, portwatch::kUdevRuleName, build_copy);
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "portwatch: %s\n", line.c_str());
  // The box waits for the operator; the timers keep polling the other machines meanwhile.
  show_message("Warning", text.c_str(), MB_OK | MB_ICONWARNING);
}

void TForm1::device_removed(const QString& path) {
  QByteArray name = path.toLocal8Bit();
  open_retries.erase(name.toStdString());
  int i = find_slot_by_path(name.constData());
  if (i < 0) return;
  detach_machine(i);
  slot_active[size_t(i)] = 0;
  hid_slots[size_t(i)].reset();
}

int TForm1::find_slot_by_path(const char* path) const {
  // Device paths compare ignoring case; an exact match goes first, so two bus
  // devices whose names differ only in case stay apart.
  for (int i = 0; i < slot_count; ++i)
    if (hid_slots[size_t(i)] && std::strcmp(hid_slots[size_t(i)]->device_path, path) == 0) return i;
  for (int i = 0; i < slot_count; ++i)
    if (hid_slots[size_t(i)] && strcasecmp(hid_slots[size_t(i)]->device_path, path) == 0) return i;
  return -1;
}

void TForm1::on_machine_event(void* context, int32_t machine_index, uint32_t code, uint32_t argument,
                              uint8_t* data) {
  static_cast<TForm1*>(context)->machine_event(machine_index, code, argument, data);
}

void TForm1::machine_event(int32_t machine_index, uint32_t code, uint32_t /*argument*/, uint8_t* data) {
  if (machine_index < 0 || machine_index >= MACHINE_SLOTS) return;
  MACHINE* m = machines[size_t(machine_index)];
  switch (code) {
    case EVENT_IDENTIFIED: {
      if (!system_database) return;  // the window is closing
      MACHINE_INFO& info = *m->machineInfo;
      int position = -1;
      if (system_database->find_record(position, info)) {
        system_database->store_record(position, info);
      } else if (system_database->add_record(position, info)) {
        int icon = add_machine_icon(system_database->records[size_t(position)]);
        if (icon >= 0) {
          icon_of_record[size_t(position)] = icon;
          record_of_icon[size_t(icon)] = position;
        }
      } else {
        // No icon and no record: the object must not act for the machine it served before.
        m->icon_index = -1;
        m->display_icon = nullptr;
        show_message("Message", "Can't add machine !", MB_OK);
        return;
      }
      m->icon_index = position;
      m->display_icon = icon_of_machine(m);
      break;
    }
    case EVENT_CLOCK_SET:
      if (MACHINE_DISPLAY_ICON* icon = icon_of_machine(m)) icon->show_on(machine_index);
      break;
    case EVENT_DISCONNECTED:
      if (MACHINE_DISPLAY_ICON* icon = icon_of_machine(m)) icon->show_off(machine_index);
      break;
    case EVENT_TARVIK_INFO:
      if (data && data[3] == 0 && image_bank_reply_ok(data, m->command_machine->reply_length())) {
        m->on_Tarvik_info(data);
      }
      break;
    case EVENT_TARVIK_EXIST_TABLE:
      if (data && data[3] == 0) m->on_Tarvik_existTable(data);
      break;
    default:
      break;
  }
}

MACHINE_DISPLAY_ICON* TForm1::icon_of_machine(const MACHINE* m) const {
  if (m->icon_index < 0 || m->icon_index >= int(SYSTEM_DATABASE::RECORD_COUNT)) return nullptr;
  int icon = icon_of_record[size_t(m->icon_index)];
  return icon >= 0 ? icons[size_t(icon)].get() : nullptr;
}

int TForm1::add_machine_icon(const MACHINE_INFO& record) {
  if (icon_count >= MACHINE_SLOTS || !system_database) return -1;
  int k = system_database->picture_index(record);
  MACHINE_DISPLAY_ICON* icon = icons[size_t(icon_count)].get();
  const PictureStore& store = system_database->pictures;
  const BitmapImage* on = (k >= 0 && k < PICTURE_PAIR_MAX) ? store.bitmapOn[size_t(k)].get() : nullptr;
  const BitmapImage* off = (k >= 0 && k < PICTURE_PAIR_MAX) ? store.bitmapOff[size_t(k)].get() : nullptr;
  icon->set_pictures(on, off);
  icon->set_position(next_icon.x, next_icon.y);
  if (off) icon->image->resize(off->width, off->height);
  icon->set_label(record);
  next_icon = next_icon_position(next_icon, width());
  icon->show();
  return icon_count++;
}

void TForm1::ImageClick(int tag) {
  if (tag < 0 || tag >= icon_count) return;
  MACHINE_DISPLAY_ICON* icon = icons[size_t(tag)].get();
  if (icon->online) {
    int index = icon->machine_index;
    if (index >= 0 && index < MACHINE_SLOTS) machines[size_t(index)]->show_machine_window(machine_window_caption().c_str());
    return;
  }
  int position = record_of_icon[size_t(tag)];
  if (!system_database || position < 0 || position >= int(SYSTEM_DATABASE::RECORD_COUNT)) return;
  // The viewer runs modally and keeps the record until it goes; a stop signal
  // meanwhile deletes the database, so it gets a copy that outlives it.
  const MACHINE_INFO record = system_database->records[size_t(position)];
  if (record.support_LogRecord() != 1) return;
  OfflineLogRequest request;
  request.record = &record;
  request.title = record_name(record) + "(" + record.version() + ")";
  request.log_database_path = log_database_path(database_folder, record);
  request.database_folder = database_folder;
  hooks().open_offline_log(this, request);
}

void TForm1::close_machines() {
  if (machines_closed) return;
  machines_closed = true;
  // Nothing starts or polls while the machines are put away.
  engine_ticks_enabled = false;
  Timer3.stop();
  Timer1.stop();
  Timer2.stop();
  if (device_watch) device_watch->stop();
  for (MACHINE* m : machines) {
    if (!m->connected) continue;
    if (m->icon_index >= 0 && system_database) system_database->store_record(m->icon_index, *m->machineInfo);
    m->disconnect();
  }
  system_database.reset();  // saves the file when a record changed
  save_window_parameter();
}

void TForm1::closeEvent(QCloseEvent* event) {
  close_machines();
  event->accept();
  emit closed();
}
