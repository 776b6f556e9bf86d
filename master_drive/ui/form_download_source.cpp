// The master-drive window's controls, settings and the timer that runs the
// preparation one pass per event, so every other window and machine stays live.
#include "master_drive/ui/form_download_source.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/text_helpers.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "master_drive/disk/system_disks.h"
#include "master_drive/ui/form_download_progress.h"
#include "master_drive/ui/master_drive_worker.h"

namespace {

// Ties the operator's choices, the machine's engine and a MasterPreparation together. Go saves the
// settings and hands a PrepareChoice to go(); while the sequence runs, pass_timer_ drives it with
// pass(), and it reports back through the PrepareSink methods, which write the log, lock the
// controls and steer the TForm2 window. run_for() sets the machine before the modal loop and
// clears it afterwards, and done() keeps the window open while a preparation runs. A single
// window, made and deleted by the functions at the end, serves one machine at a time.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string us(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

TForm_DownloadSource::TForm_DownloadSource(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Download Source Files"));
  resize(707, 432);
  QFont body(QStringLiteral("Times New Roman"));
  body.setPixelSize(19);
  setFont(body);

  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(185);
  Button_selectTargetDirectory = new QPushButton(QStringLiteral("Select Target Directory"), Panel1);
  Button_selectTargetDirectory->setGeometry(16, 12, 240, 34);
  Edit_targetDirectory = new QLineEdit(Panel1);
  Edit_targetDirectory->setReadOnly(true);
  Edit_targetDirectory->setGeometry(264, 14, 420, 30);
  Label1 = new QLabel(QStringLiteral("Select JOB:"), Panel1);
  Label1->setGeometry(16, 62, 130, 28);
  ComboBox_job = new QComboBox(Panel1);
  ComboBox_job->setGeometry(150, 60, 300, 30);
  Label2 = new QLabel(QStringLiteral("Source Format:"), Panel1);
  Label2->setGeometry(16, 102, 130, 28);
  ComboBox_sourceFormat = new QComboBox(Panel1);
  ComboBox_sourceFormat->setGeometry(150, 100, 300, 30);
  Label3 = new QLabel(QStringLiteral("Volume Label:"), Panel1);
  Label3->setGeometry(16, 142, 130, 28);
  Edit_volumeLabel = new QLineEdit(Panel1);
  Edit_volumeLabel->setGeometry(150, 140, 300, 30);
  // mkfs refuses rather than cuts; the label field holds at most 127 bytes
  Edit_volumeLabel->setMaxLength(127);
  Button_Run_downloadSource = new QPushButton(QStringLiteral("Go"), Panel1);
  QFont go(QStringLiteral("Bell MT"));
  go.setPixelSize(37);
  go.setBold(true);
  Button_Run_downloadSource->setFont(go);
  QPalette blue = Button_Run_downloadSource->palette();
  blue.setColor(QPalette::ButtonText, Qt::blue);
  Button_Run_downloadSource->setPalette(blue);
  Button_Run_downloadSource->setGeometry(500, 70, 180, 90);
  Memo_DownloadSource = new QPlainTextEdit(this);
  Memo_DownloadSource->setReadOnly(true);
  Memo_DownloadSource->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo_DownloadSource->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo_DownloadSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo_DownloadSource->setFocusPolicy(Qt::NoFocus);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Memo_DownloadSource, 1);

  connect(Button_selectTargetDirectory, &QPushButton::clicked, this, [this] { Button_selectTargetDirectoryClick(); });
  connect(Button_Run_downloadSource, &QPushButton::clicked, this, [this] { Button_Run_downloadSourceClick(); });
  // With interval 0 the timer fires whenever the event loop has handled its pending events, so
  // passes follow each other closely without blocking input.
  pass_timer_.setInterval(0);
  connect(&pass_timer_, &QTimer::timeout, this, [this] { pass_timer(); });
}

// Members are destroyed in reverse order of declaration: sequence_ goes before own_disks_ and
// engine_, which it holds by reference. Keep that order in the class.
TForm_DownloadSource::~TForm_DownloadSource() { pass_timer_.stop(); }

void TForm_DownloadSource::FormCreate() {
  ComboBox_job->clear();
  for (const char* name : job_names) ComboBox_job->addItem(QString::fromLatin1(name));
  ComboBox_job->setCurrentIndex(0);
  ComboBox_sourceFormat->clear();
  for (const char* name : format_names) ComboBox_sourceFormat->addItem(QString::fromLatin1(name));
  ComboBox_sourceFormat->setCurrentIndex(0);
  Edit_volumeLabel->clear();
  char folder[4096];
  start_directory = ::getcwd(folder, sizeof folder) ? folder : ".";
  // Comes last because it needs start_directory for the file's path and the filled lists to check
  // the saved indexes against.
  load_download_settings();
}

bool TForm_DownloadSource::take_source_directory(const std::string& path) {
  if (!valid_utf8(path)) {
    // Refused before anything is stored, so the previous folder stays in both source_directory and
    // the edit field.
    show_message("Warning", "The folder name is not valid UTF-8; choose another folder.", MB_OK);
    return false;
  }
  source_directory = chosen_folder(path);
  Edit_targetDirectory->setText(qs(source_directory));
  return true;
}

bool TForm_DownloadSource::select_source_directory() {
  std::string path;
  // A set choose_folder replaces the dialog. Both ways end in the same test for an empty path, so
  // a cancelled choice keeps the current folder.
  if (choose_folder) {
    path = choose_folder();
  } else {
    QFileDialog dialog(this, QStringLiteral("Select Target Directory"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.move(x() + 20, y() + 20);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      // the bytes of the name as the file system holds them
      path = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
    }
  }
  if (path.empty()) return false;
  return take_source_directory(path);
}

void TForm_DownloadSource::Button_selectTargetDirectoryClick() { select_source_directory(); }

bool TForm_DownloadSource::save_download_settings() {
  DownloadSettings s;
  s.top = y();
  s.left = x();
  s.width = width();
  s.height = height();
  s.job_index = ComboBox_job->currentIndex();
  s.format_index = ComboBox_sourceFormat->currentIndex();
  s.volume_label = us(Edit_volumeLabel->text());
  s.source_directory = source_directory;
  // A failed write is only logged and returned as false; Go ignores the result and carries on with
  // the values from the controls.
  const bool saved = save_download_settings_file(join_path(start_directory, DOWNLOAD_SETTINGS_FILE), s);
  if (!saved) debug_line(std::string("cannot write ") + DOWNLOAD_SETTINGS_FILE);
  return saved;
}

bool TForm_DownloadSource::load_download_settings() {
  ComboBox_job->setCurrentIndex(0);
  ComboBox_sourceFormat->setCurrentIndex(0);
  Edit_volumeLabel->clear();
  DownloadSettings s;
  // When the file cannot be loaded, the resets above stand and source_directory keeps its value.
  if (!load_download_settings_file(join_path(start_directory, DOWNLOAD_SETTINGS_FILE), s)) return false;
  if (s.has_position) setGeometry(s.left, s.top, s.width, s.height);
  // an index the list does not hold leaves it without a selection
  auto pick = [](QComboBox* box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1); };
  // The job list has five names, so a saved 4 is selected while 5 becomes -1, the value Go then
  // passes on as "no item selected".
  if (s.has_job) pick(ComboBox_job, s.job_index);
  if (s.has_format) pick(ComboBox_sourceFormat, s.format_index);
  Edit_volumeLabel->setText(qs(s.volume_label));
  source_directory = s.source_directory;
  Edit_targetDirectory->setText(qs(source_directory));
  return true;
}

// The override wins over the program's own layer, which is made on first need and then kept. The
// result can be null, and Go tests for that.
DiskLayer* TForm_DownloadSource::disk_layer() {
  if (disk_override_) return disk_override_;
  if (!own_disks_) own_disks_ = make_system_disk_layer();
  return own_disks_.get();
}

void TForm_DownloadSource::Button_Run_downloadSourceClick() {
  // A second Go during a preparation returns before it touches the settings file, the engine or
  // the sequence.
  if (preparing()) return;
  save_download_settings();
  DiskLayer* disks = disk_layer();
  DO_DIR* worker = master_drive_worker();
  if (!disks || !worker) {
    show_message("Error", "The master drive cannot be prepared: no disk layer on this system.", MB_OK);
    return;
  }
  // The sequence holds its disk layer by reference, so another layer needs a new sequence. With
  // the same layer it is reused, and its result fields stay readable through preparation() between
  // runs.
  if (!sequence_ || sequence_disks_ != disks) {
    sequence_ = std::make_unique<MasterPreparation>(*disks, engine_, static_cast<PrepareSink&>(*this), *worker,
                                                    master_copy_progress());
    sequence_disks_ = disks;
  }
  // When the run is already cancelled the machine may be going away, so the sequence starts with
  // no machine instead of a pointer that could dangle.
  engine_.set_machine(run_ && run_->cancelled ? nullptr : command_machine);
  PrepareChoice c;
  c.source_directory = source_directory;
  c.job_index = ComboBox_job->currentIndex();
  c.format_index = ComboBox_sourceFormat->currentIndex();
  c.volume_label = us(Edit_volumeLabel->text());
  c.start_directory = start_directory;
  // The window can be deleted while go() runs, for instance at quit during a message; the guard
  // keeps the next line from using freed members.
  QPointer<TForm_DownloadSource> alive(this);
  sequence_->go(c);
  // go() may already have ended the preparation in a check or at the hand-over, and then there are
  // no passes to run.
  if (alive && sequence_->running()) pass_timer_.start();
}

void TForm_DownloadSource::pass_timer() {
  if (!sequence_ || !sequence_->running()) {
    pass_timer_.stop();
    return;
  }
  sequence_->pass();
  // Stops on the very pass that ends the preparation, since a timer with interval 0 would
  // otherwise keep the event loop spinning.
  if (!sequence_->running()) pass_timer_.stop();
}

void TForm_DownloadSource::log_line(const std::string& text) {
  Memo_DownloadSource->appendPlainText(qs(prepare_log_text(current_clock().local_time(), text)));
}

void TForm_DownloadSource::plain_line(const std::string& text) { Memo_DownloadSource->appendPlainText(qs(text)); }

void TForm_DownloadSource::clear_log() { Memo_DownloadSource->clear(); }

int TForm_DownloadSource::message(const std::string& caption, const std::string& text, int flags) {
  return show_message(caption, text, flags);
}

// Go is among these controls, so switching them off also blocks a second start. The log is left
// out and stays scrollable.
void TForm_DownloadSource::enable_controls(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{Edit_targetDirectory, Label1, Label2, Label3, Edit_volumeLabel,
                                                    Button_selectTargetDirectory, ComboBox_job,
                                                    Button_Run_downloadSource, ComboBox_sourceFormat})
    w->setEnabled(enabled);
}

void TForm_DownloadSource::show_progress() {
  TForm2* progress = Form2();
  if (!progress) return;
  progress->move(x() + 20, y() + 120);
  progress->show();
  progress->prepare_controls();
  // The timer starts only after the window is shown and its controls are set; without it the gauge
  // would not move.
  progress->Timer1->start();
}

// Freezes the gauge but leaves the window on screen; close_progress() is the separate step that
// hides it.
void TForm_DownloadSource::stop_progress_timer() {
  if (TForm2* progress = Form2()) progress->Timer1->stop();
}

void TForm_DownloadSource::close_progress() {
  if (TForm2* progress = Form2()) progress->close();
}

// Calls the base class directly, because this class's done() would refuse to close while
// preparing() is still true.
void TForm_DownloadSource::close_window() { QDialog::done(QDialog::Accepted); }

void TForm_DownloadSource::debug_line(const std::string& text) {
  // The text goes through "%s" so that a percent sign in a path is not read as a format. Without a
  // machine the line is dropped.
  if (COMMAND_MACHINE* m = engine_.machine()) m->debug_line("%s", text.c_str());
}

void TForm_DownloadSource::serve(COMMAND_MACHINE* machine) {
  command_machine = machine;
  engine_.set_machine(machine);
}

void TForm_DownloadSource::run_for(COMMAND_MACHINE* machine, DialogRun& run) {
  // Returns before run is touched, so a showing already in progress keeps its own run_ and
  // machine.
  if (isVisible()) return;  // one showing at a time for all machines
  run.dialog = this;
  // Checked after run.dialog is set and before the modal loop, so a run cancelled beforehand never
  // opens the window.
  if (run.cancelled) return;
  serve(machine);
  run_ = &run;
  // exec() runs a nested event loop in which quitting can delete this window. The members are
  // cleared only if it still exists.
  QPointer<TForm_DownloadSource> guard(this);
  exec();
  if (guard) {
    run_ = nullptr;
    command_machine = nullptr;
    engine_.set_machine(nullptr);
  }
}

// Escape and the window's close button arrive here too, through QDialog::reject(). During a
// preparation the call returns without closing, so exec() in run_for() goes on.
void TForm_DownloadSource::done(int result) {
  if (run_ && run_->cancelled) {
    // The machine is leaving: its engine may go at any moment. A running
    // preparation sees it gone on its next pass; the window stays to say so.
    command_machine = nullptr;
    engine_.set_machine(nullptr);
  }
  // A preparation is never left half done by closing the window.
  if (preparing()) return;
  QDialog::done(result);
}

// ---------------------------------------------------------------- install

namespace {

struct Instance {
  // Becomes null by itself when the window is deleted, so Form_DownloadSource() cannot return a
  // stale pointer.
  QPointer<TForm_DownloadSource> window;
  QMetaObject::Connection quit_connection;
};

Instance& instance() {
  static Instance i;
  return i;
}

}  // namespace

void run_download_source(QWidget*, COMMAND_MACHINE* command_machine, DialogRun& run) {
  TForm_DownloadSource* w = Form_DownloadSource();
  // Without a window or a machine it returns at once and leaves run unchanged.
  if (!w || !command_machine) return;
  w->run_for(command_machine, run);
}

TForm_DownloadSource* Form_DownloadSource() { return instance().window.data(); }

void create_download_source_window() {
  if (!qApp) return;
  Instance& i = instance();
  create_master_drive_worker();
  // Repeated calls keep the existing window. It has no parent to delete it, so
  // destroy_download_source_window() has to.
  if (!i.window) {
    i.window = new TForm_DownloadSource(nullptr);
    i.window->FormCreate();
  }
  if (!i.quit_connection)
    i.quit_connection =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_download_source_window(); });
}

void destroy_download_source_window() {
  Instance& i = instance();
  if (i.window) delete i.window.data();
  if (i.quit_connection) QObject::disconnect(i.quit_connection);
  // Reset to empty because create_download_source_window() tests this value; a later call can then
  // connect to the quit signal again.
  i.quit_connection = QMetaObject::Connection();
  // the machine windows' command goes with the window it opened
  hooks().run_download_source.clear();
}
