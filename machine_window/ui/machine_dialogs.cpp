// The program's single clock, nickname and continue-or-finish dialogs and the
// functions for the machine-window hooks that fill, run and read them.
#include "machine_window/ui/machine_dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "machine_window/ui/form_change_clock.h"
#include "machine_window/ui/form_change_nickname.h"
#include "machine_window/ui/form_continue_or_exit.h"
#include "machine_window/ui/machine_texts.h"
#include "machine_window/ui/machine_window_hooks.h"

namespace {

// Holds one instance of each dialog in a function-local static and lends it to whichever machine
// window asks. The nickname and clock functions fill the edits, run the dialog modally and report
// whether it was accepted. The continue dialog is opened with show(), which returns at once, and
// keeps the caller's status and answer pointers; release_continue_or_exit_dialog must take them
// back before that memory goes. Without the dialogs, the asking functions return false and the
// others do nothing.
struct Dialogs {
  QPointer<TForm_changeMachineClock> clock;
  QPointer<TForm_nickname> nickname;
  QPointer<TForm_continue_or_exit> continue_or_exit;
  QMetaObject::Connection quit_connection;
};

Dialogs& dialogs() {
  static Dialogs d;
  return d;
}

// Runs one modal showing; false unless it ended with OK and the window that
// asked still wants the answer.
bool run_modal(QDialog* dialog, DialogRun& run) {
  // Stored before exec, so that the window can reject the dialog from within the nested event
  // loop.
  run.dialog = dialog;
  if (run.cancelled) return false;
  // The dialog can be deleted while exec runs its event loop, for example at quit; the guard then
  // turns null and the run counts as refused.
  QPointer<QDialog> guard(dialog);
  const int result = dialog->exec();
  return guard && !run.cancelled && result == QDialog::Accepted;
}

}  // namespace

void create_machine_dialogs() {
  if (!qApp) return;
  Dialogs& d = dialogs();
  // Only a missing dialog is made, so repeated calls are harmless and a call after destroy makes
  // them anew.
  if (!d.clock) d.clock = new TForm_changeMachineClock(nullptr);
  if (!d.nickname) d.nickname = new TForm_nickname(nullptr);
  if (!d.continue_or_exit) d.continue_or_exit = new TForm_continue_or_exit(nullptr);
  // The connection outlives destroy_machine_dialogs, so a later create does not connect a second
  // time.
  if (!d.quit_connection)
    d.quit_connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_machine_dialogs(); });
}

void destroy_machine_dialogs() {
  Dialogs& d = dialogs();
  // Deleting clears the QPointers and deleting null does nothing, so this may run twice.
  delete d.clock.data();
  delete d.nickname.data();
  delete d.continue_or_exit.data();
}

TForm_changeMachineClock* Form_changeMachineClock() { return dialogs().clock.data(); }
TForm_nickname* Form_nickname() { return dialogs().nickname.data(); }
TForm_continue_or_exit* Form_continue_or_exit() { return dialogs().continue_or_exit.data(); }

// typed is written only when the result is true.
bool ask_nickname_dialog(QWidget*, const std::string& current, std::string& typed, DialogRun& run) {
  TForm_nickname* d = Form_nickname();
  // one showing at a time: the dialog is shared by every machine window
  if (!d || d->isVisible()) return false;
  // Kept to tell afterwards whether the operator changed the text.
  const QString shown = machine_text(current);
  d->Edit_nickname->setText(shown);
  d->Edit_nickname->selectAll();
  d->Edit_nickname->setFocus();
  if (!run_modal(d, run)) return false;
  const QString now = d->Edit_nickname->text();
  // an untouched name keeps its bytes, also when they are not UTF-8
  typed = now == shown ? current : limit_utf8(now.toStdString());
  return true;
}

bool ask_machine_clock_dialog(QWidget*, const std::string& machine_clock, const std::string& pc_clock,
                              DialogRun& run) {
  TForm_changeMachineClock* d = Form_changeMachineClock();
  if (!d || d->isVisible()) return false;
  d->Edit_machineClock->setText(QString::fromLatin1(machine_clock.data(), qsizetype(machine_clock.size())));
  d->Edit_computerClock->setText(QString::fromLatin1(pc_clock.data(), qsizetype(pc_clock.size())));
  d->ButtonOK->setFocus();
  return run_modal(d, run);
}

void show_continue_or_exit_dialog(const uint8_t* status28, uint32_t* answer) {
  TForm_continue_or_exit* d = Form_continue_or_exit();
  if (!d) return;
  d->status_ptr = status28;
  d->answer_ptr = answer;
  // Clears what an earlier showing may have left, before the operator can answer.
  if (answer) *answer = 0;
  d->show();
  d->raise();
  d->activateWindow();
}

void close_continue_or_exit_dialog() {
  if (TForm_continue_or_exit* d = Form_continue_or_exit()) d->close();
}

// Acts only for the window whose answer pointer is in the dialog; if another window has shown it
// since, that showing stays open. The pointers are cleared before close, so that closing finds no
// caller memory to use.
void release_continue_or_exit_dialog(uint32_t* answer) {
  TForm_continue_or_exit* d = Form_continue_or_exit();
  if (!d || !answer || d->answer_ptr != answer) return;
  d->answer_ptr = nullptr;
  d->status_ptr = nullptr;
  d->close();
}
