// The device-information window and the two machine-window hooks it serves:
// the modal showing for "Get Info" and the listing of a delivery.
#include "machine_window/ui/form_device_info.h"

#include <unistd.h>

#include <algorithm>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "link/command_machine.h"
#include "link/port_data.h"
#include "machine_window/ui/machine_texts.h"
#include "machine_window/ui/machine_window_hooks.h"

namespace {

// One device-information window is kept for the whole program and shown modally for one machine at
// a time. FormCreate must follow construction, as it restores the saved position and file paths;
// FormDestroy writes them back and must precede deletion. The "Get Device Info." button only
// raises a flag on the machine being served and disables two buttons. The answer comes in through
// device_info_delivered, which turns the block into text, and show_device_info displays it,
// appends it to the chosen file and enables the buttons again. Closing goes through done(), which
// reports the end of the operation to the machine unless the run was cancelled.
QString qs(const std::string& bytes) { return machine_text(bytes); }

std::string current_directory() {
  std::vector<char> buffer(4096);
  // getcwd fails when the path does not fit in the buffer or the directory no longer exists; "."
  // still gives a usable relative base.
  if (!getcwd(buffer.data(), buffer.size())) return ".";
  return std::string(buffer.data());
}

QPushButton* make_button(const char* name, const char* caption, QWidget* parent, int x, int y, int w, int h) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(x, y, w, h);
  return b;
}

QLineEdit* make_edit(const char* name, QWidget* parent, int x, int y, int w, int h) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setGeometry(x, y, w, h);
  return e;
}

}  // namespace

TFormAction_GetDeviceInfo::TFormAction_GetDeviceInfo(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormAction_GetDeviceInfo"));
  setWindowTitle(QStringLiteral("Get Device Infomation"));
  setFont(QFont(QStringLiteral("Courier New")));
  resize(1019, 522);
  move(9, 290);

  splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("Splitter1"));
  top_area = new QWidget(splitter);
  top_area->setObjectName(QStringLiteral("Panel1"));
  top_area->setMinimumHeight(113);
  top_area->setFixedHeight(113);

  Button_selectFile = make_button("Button_selectFile", "Set Append File", top_area, 8, 8, 169, 27);
  Edit_TargetFilename = make_edit("Edit_TargetFilename", top_area, 185, 8, 449, 27);
  Button_setCheck_ID_file = make_button("Button_setCheck_ID_file", "Set Check ID File", top_area, 8, 42, 169, 27);
  Edit_check_ID_filename = make_edit("Edit_check_ID_filename", top_area, 185, 42, 449, 27);
  Edit_ID_Qty = make_edit("Edit_ID_Qty", top_area, 642, 42, 121, 27);
  Button_doGetDeviceInfo = make_button("Button_doGetDeviceInfo", "Get Device Info.", top_area, 8, 78, 169, 29);
  Button_Exit = make_button("Button_Exit", "Exit", top_area, 185, 78, 97, 29);

  Memo1 = new QPlainTextEdit(splitter);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Index 1 is Memo1, so it takes the extra height when the window grows; the top area stays at
  // 113.
  splitter->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  connect(Button_selectFile, &QPushButton::clicked, this, [this] { Button_selectFileClick(); });
  connect(Button_setCheck_ID_file, &QPushButton::clicked, this, [this] { Button_select_check_ID_FileClick(); });
  connect(Button_doGetDeviceInfo, &QPushButton::clicked, this, [this] { Button_doGetDeviceInfoClick(); });
  connect(Button_Exit, &QPushButton::clicked, this, [this] { Button_ExitClick(); });
  // Both file buttons get their path by calling this member, so assigning another function
  // replaces the file dialog for both.
  choose_file = [this] { return choose_with_dialog(); };
}

// The order matters: the parameter path is built from the start directory, and loading that file
// supplies the two paths that the edits then show. Only the name part is displayed; the full paths
// stay in the members.
void TFormAction_GetDeviceInfo::FormCreate() {
  startDirectory = current_directory();
  parameterFilePath = join_path(startDirectory, DEVICE_INFO_PARAMETER_FILE);
  load_parameter_file();
  if (!appendFilePath.empty()) Edit_TargetFilename->setText(qs(file_name_part(appendFilePath)));
  if (!checkIdFilePath().empty()) {
    Edit_check_ID_filename->setText(qs(file_name_part(checkIdFilePath())));
    load_ID_file();
  }
  Memo1->clear();
}

void TFormAction_GetDeviceInfo::FormActivate() {
  // Only device type 10 uses the ID check. A missing machine or missing machine info counts as any
  // other type.
  const bool sd = command_machine && command_machine->machineInfo && command_machine->machineInfo->deviceType() == 10;
  if (!sd) {
    // The check is switched off and its path dropped, not just hidden, so a later type 10 machine
    // starts without an ID file until one is chosen again.
    ids_.set_off();
    ids_.forget_path();
    Edit_check_ID_filename->clear();
  }
  Button_setCheck_ID_file->setVisible(sd);
  Edit_check_ID_filename->setVisible(sd);
  Edit_ID_Qty->setVisible(sd);
  Memo1->clear();
}

void TFormAction_GetDeviceInfo::FormDestroy() { save_parameter_file(); }

void TFormAction_GetDeviceInfo::set_buttons_enabled(bool on) {
  Button_doGetDeviceInfo->setEnabled(on);
  Button_Exit->setEnabled(on);
}

// Nothing is fetched here. The two buttons stay disabled until show_device_info runs or the window
// is opened again by run_for.
void TFormAction_GetDeviceInfo::Button_doGetDeviceInfoClick() {
  if (command_machine) command_machine->flag_request_device_info = 1;
  set_buttons_enabled(false);
  Memo1->clear();
  Memo1->appendPlainText(QStringLiteral(" "));
  Memo1->appendPlainText(QStringLiteral("Getting Data ...."));
}

// The memo and the file get different forms of the text. For display, carriage returns and one
// final newline are removed, so "a\r\nb\r\n" shows as two lines with no blank one after them. The
// file receives the text unaltered, after a time stamp.
void TFormAction_GetDeviceInfo::show_device_info(const std::string& text) {
  Memo1->clear();
  std::string shown;
  shown.reserve(text.size());
  for (char c : text)
    if (c != '\r') shown += c;
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  Memo1->appendPlainText(qs(shown));
  const LocalTime t = current_clock().local_time();
  append_to_file(device_info_time_stamp(t.year, t.month, t.day, t.hour, t.minute, t.second));
  append_to_file(text);
  set_buttons_enabled(true);
}

// Save mode accepts a name that does not exist yet, and typing "log" yields "log.txt". Cancelling
// returns an empty string, which the callers take as "keep the present file".
std::string TFormAction_GetDeviceInfo::choose_with_dialog() {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilter(QStringLiteral("Text files (*.txt)"));
  dialog.setDirectory(QString::fromStdString(startDirectory.empty() ? current_directory() : startDirectory));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  return dialog.selectedFiles().front().toStdString();
}

void TFormAction_GetDeviceInfo::Button_selectFileClick() {
  const std::string chosen = choose_file ? choose_file() : std::string();
  if (chosen.empty()) return;
  appendFilePath = chosen;
  Edit_TargetFilename->setText(qs(file_name_part(appendFilePath)));
}

void TFormAction_GetDeviceInfo::Button_select_check_ID_FileClick() {
  const std::string chosen = choose_file ? choose_file() : std::string();
  if (chosen.empty()) return;
  // The path has to be set before load_ID_file, which loads through ids_ and is given no path
  // itself.
  ids_.set_path(chosen);
  Edit_check_ID_filename->setText(qs(file_name_part(chosen)));
  load_ID_file();
}

void TFormAction_GetDeviceInfo::Button_ExitClick() { close(); }

// Returns whether the serial was a repeat. The quantity is compared before and after, so the edit
// is rewritten only when the count has really changed.
bool TFormAction_GetDeviceInfo::check_and_add_ID(uint32_t serial) {
  const uint32_t before = ids_.quantity();
  const bool repeated = ids_.check_and_add_ID(serial);
  if (ids_.quantity() != before) Edit_ID_Qty->setText(QString::number(ids_.quantity()));
  return repeated;
}

void TFormAction_GetDeviceInfo::append_to_file(const std::string& text) {
  // An empty path means that no append file was chosen; the listing is then only shown.
  if (appendFilePath.empty()) return;
  append_text_file(appendFilePath, text);  // a file that cannot be opened is skipped
}

void TFormAction_GetDeviceInfo::load_parameter_file() {
  std::string bytes;
  // Without a readable parameter file the constructor's position and size stay, and both paths
  // remain as they were.
  if (parameterFilePath.empty() || !read_whole_file(parameterFilePath, bytes)) return;
  const DeviceInfoParameters p = parse_device_info_parameters(bytes);
  int screen_width = 0, screen_height = 0;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    screen_width = screen->geometry().width();
    screen_height = screen->geometry().height();
  }
  // Only the geometry depends on this test; the two paths below are taken over even when the saved
  // position is rejected. Without a primary screen the test gets a screen size of 0 by 0.
  if (device_info_position_fits(p, screen_width, screen_height)) {
    move(p.left, p.top);
    resize(p.width, p.height);
  }
  appendFilePath = p.append_file_path;
  ids_.set_path(p.check_id_file_path);
}

void TFormAction_GetDeviceInfo::save_parameter_file() {
  if (parameterFilePath.empty()) return;
  // The top edge is passed before the left one, hence y() ahead of x().
  const std::string text = device_info_parameter_text(parameterFilePath, y(), x(), width(), height(),
                                                      appendFilePath, checkIdFilePath());
  write_text_file_atomically(parameterFilePath, text);
}

void TFormAction_GetDeviceInfo::load_ID_file() {
  // Cleared first, so a failed load leaves the field empty instead of showing the count of the
  // previous file.
  Edit_ID_Qty->clear();
  if (!ids_.load()) return;
  Edit_ID_Qty->setText(QString::number(ids_.quantity()));
}

void TFormAction_GetDeviceInfo::serve(COMMAND_MACHINE* machine) {
  command_machine = machine;
}

// Blocks until the window closes. The run must outlive the call, because done() reads it through
// run_. If the window is already showing, the call returns at once and leaves run untouched.
void TFormAction_GetDeviceInfo::run_for(COMMAND_MACHINE* machine, DialogRun& run) {
  if (isVisible()) return;  // one showing at a time for all machines
  run.dialog = this;
  if (run.cancelled) return;
  serve(machine);
  run_ = &run;
  // exec() runs a nested event loop in which the window may be deleted, so run_ is touched
  // afterwards only if the window still exists.
  QPointer<TFormAction_GetDeviceInfo> guard(this);
  // Needs serve() to have run, since it decides from command_machine whether the ID fields are
  // shown.
  FormActivate();
  // An earlier showing may have closed while its request was still pending, leaving the buttons
  // disabled.
  set_buttons_enabled(true);
  exec();
  if (guard) run_ = nullptr;
}

// Exit, Escape and the title bar's close button all end up here, because QDialog routes closing
// through reject() to done(). That makes it the one place to tell the machine that the operation
// is over.
void TFormAction_GetDeviceInfo::done(int result) {
  if (run_ && run_->cancelled) {
    // the machine is leaving: its engine may go at any moment
    command_machine = nullptr;
  } else if (command_machine) {
    command_machine->flag_request_end_of_PC_operation = 1;
  }
  // The run belongs to the caller of run_for, so the pointer is dropped before the dialog
  // finishes.
  run_ = nullptr;
  QDialog::done(result);
}

// ---------------------------------------------------------------- install

namespace {

struct Instance {
  QPointer<TFormAction_GetDeviceInfo> window;
  // Kept so that destroy_device_info_window can undo the connection and a later create can make a
  // new one.
  QMetaObject::Connection quit_connection;
};

Instance& instance() {
  static Instance i;
  return i;
}

}  // namespace

// May be called repeatedly: an existing window and an existing quit connection are each left as
// they are.
void create_device_info_window() {
  if (!qApp) return;
  Instance& i = instance();
  if (!i.window) {
    i.window = new TFormAction_GetDeviceInfo(nullptr);
    i.window->FormCreate();
  }
  if (!i.quit_connection)
    i.quit_connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_device_info_window(); });
}

void destroy_device_info_window() {
  Instance& i = instance();
  if (i.window) {
    // The saved position and size are read from the live widget, so this has to come before the
    // delete.
    i.window->FormDestroy();
    delete i.window.data();
  }
  if (i.quit_connection) QObject::disconnect(i.quit_connection);
  // A default connection tests false, which lets the next create_device_info_window connect again.
  i.quit_connection = QMetaObject::Connection();
}

TFormAction_GetDeviceInfo* FormAction_GetDeviceInfo() { return instance().window.data(); }

void run_device_info_window(QWidget*, COMMAND_MACHINE* command_machine, DialogRun& run) {
  TFormAction_GetDeviceInfo* w = FormAction_GetDeviceInfo();
  if (!w || !command_machine) return;
  w->run_for(command_machine, run);
}

// Does nothing without a window, machine info or data. A data_length above REPLY_BUFFER_SIZE is
// cut to that size, so the block is never told of more bytes than the reply buffer holds.
void device_info_delivered(COMMAND_MACHINE* machine, const MACHINE_INFO* info, const uint8_t* data,
                           const PORT_DATA* descriptor) {
  TFormAction_GetDeviceInfo* w = FormAction_GetDeviceInfo();
  if (!w || !info || !data) return;
  // only the bytes the machine delivered are listed; without a length, none
  const size_t delivered = descriptor ? std::min<size_t>(descriptor->data_length, COMMAND_MACHINE::REPLY_BUFFER_SIZE) : 0;
  const DEVICE_INFO_BLOCK block(data, delivered, info->flag_same_byte_order() == 1);
  std::string text;
  if (info->deviceType() == 10) {
    std::vector<uint16_t> repeats;
    text = make_sd_device_info_text(block, w, repeats);
    // the repeats go to the machine whose engine delivered the listing,
    // whichever machine the window serves now
    if (!repeats.empty() && machine && machine->machineInfo == info) {
      // The ports are stored from index 0 without gaps before the request is made with their
      // count: repeats of 3 and 7 give repeat_ports[0] = 3, repeat_ports[1] = 7 and a count of 2.
      for (size_t k = 0; k < repeats.size(); ++k) machine->repeat_ports[k] = repeats[k];
      machine->request_report_repeat_ports(uint32_t(repeats.size()));
    }
  } else {
    text = make_device_info_text(block);
  }
  w->show_device_info(text);
}
