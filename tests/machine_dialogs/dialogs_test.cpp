// The clock, nickname and continue-or-finish dialogs: their texts, their
// results, the nickname's byte limit, and the machine window's commands and
// continue question run through them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/command_machine.h"
#include "link/machine_windows.h"
#include "machine_window/ui/form_change_clock.h"
#include "machine_window/ui/form_change_nickname.h"
#include "machine_window/ui/form_continue_or_exit.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/machine_dialogs.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"
#include "sim/sim_machine.h"
#include "tests/machine_window_ui/simulated_machine.h"
#include "tests/machine_window_ui/test_support.h"

namespace {

// Every test starts from the program's hooks with the dialogs installed.
class Dialogs : public ::testing::Test {
 protected:
  // Creating the dialogs again is harmless, because existing instances are kept. The hooks do need
  // filling for each test, since TearDown resets them.
  void SetUp() override {
    create_machine_dialogs();
    wire_machine_dialogs();
  }
  // The dialogs outlive each test, so one left open would still be visible in the next. The answer
  // pointer is cleared because it refers to a cell belonging to a window of the finished test.
  void TearDown() override {
    for (QDialog* d : {static_cast<QDialog*>(Form_nickname()), static_cast<QDialog*>(Form_changeMachineClock()),
                       static_cast<QDialog*>(Form_continue_or_exit())})
      if (d) d->hide();
    if (Form_continue_or_exit()) Form_continue_or_exit()->answer_ptr = nullptr;
    reset_hooks();
  }
};

// Runs action once the next modal loop (the dialog's) is running.
void while_modal(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// Sends key presses instead of setting the text, so the edit judges each character on its own: one
// that is refused does not stop the later ones. The key code is 0 because the edit inserts the
// event's text.
void type_into(QLineEdit* edit, const QString& text) {
  // one key per character; a character outside the BMP is two UTF-16 units
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, n));
    QApplication::sendEvent(edit, &press);
    i += n;
  }
}

std::string bytes_of(const QString& s) { return s.toUtf8().toStdString(); }

// A machine window with the engine and info it works on, but no real machine behind it. Members
// are built in declaration order and destroyed in reverse, so the form, which holds pointers to
// the other two, must stay last.
struct Window {
  explicit Window(const MachineShape& shape) : info(make_info(shape)), engine(&info) {
    form = std::make_unique<TFormMachine>(nullptr, &engine, &info, "DATABASE", "DATABASE/x.QM24.LOGDATA",
                                          "Bench (DX-16 version:1.2.3)", nullptr);
  }
  // Delivers a status as if the machine had just sent it. The window acts on it before this
  // returns, so a test can check the effects on the next line.
  void status(uint8_t function, uint8_t state) {
    std::vector<uint8_t> st = make_status(function, state);
    form->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  }
  // Delivers two zeroed records of 114 bytes, 228 bytes in all, with the count and size given in
  // PORT_DATA. The tests send a STATE_SHOW_RESULT status first, as the dialog belongs to that
  // state.
  void show_result() {
    std::vector<uint8_t> records(2 * 114, 0);
    PORT_DATA d{1, 0, 2, records.data(), uint32_t(records.size()), 0};
    form->on_machine_message(PORT_DATA_SHOW_RESULT, records.data(), &d);
  }
  // Looks the action up by its object name and gives null when no such action exists.
  QAction* action(const char* name) const { return form->findChild<QAction*>(QString::fromLatin1(name)); }
  MACHINE_INFO info;
  COMMAND_MACHINE engine;
  std::unique_ptr<TFormMachine> form;
};

}  // namespace

// ---------------------------------------------------------------- texts

TEST_F(Dialogs, ClockDialogTextsAndFormByteForByte) {
  TForm_changeMachineClock* d = Form_changeMachineClock();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bytes_of(d->windowTitle()), "Change Machine Clock");
  EXPECT_EQ(bytes_of(d->Label1->text()), "Machine Clock:");
  EXPECT_EQ(bytes_of(d->Label2->text()), "Computer Clock:");
  EXPECT_EQ(bytes_of(d->ButtonOK->text()), "Synchronize Machine Clock");
  EXPECT_EQ(bytes_of(d->Button1->text()), "Abort");
  EXPECT_EQ(d->font().family(), "Courier New");
  EXPECT_EQ(d->size(), QSize(587, 413));
  EXPECT_EQ(d->pos(), QPoint(415, 288));
  EXPECT_TRUE(d->Edit_machineClock->isReadOnly());
  EXPECT_TRUE(d->Edit_computerClock->isReadOnly());
  // Without a focus policy the two clock fields are skipped by Tab and by mouse clicks, which
  // leaves the focus to the buttons.
  EXPECT_EQ(d->Edit_machineClock->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(d->Edit_computerClock->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(d->ButtonOK->nextInFocusChain(), d->Button1);
}

TEST_F(Dialogs, NicknameDialogTextsAndFormByteForByte) {
  TForm_nickname* d = Form_nickname();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bytes_of(d->windowTitle()), "Nickname");
  EXPECT_EQ(bytes_of(d->Label1->text()), "Change Machine Name");
  EXPECT_EQ(bytes_of(d->Button1->text()), "OK");
  EXPECT_EQ(bytes_of(d->Button2->text()), "Cancel");
  EXPECT_EQ(d->font().family(), "Book Antiqua");
  EXPECT_EQ(d->size(), QSize(560, 300));
  EXPECT_EQ(d->pos(), QPoint(445, 295));
}

TEST_F(Dialogs, ContinueDialogTextsAndFormByteForByte) {
  TForm_continue_or_exit* d = Form_continue_or_exit();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bytes_of(d->windowTitle()), "Waiting");
  EXPECT_EQ(bytes_of(d->Button_continue->text()), "Continue");
  EXPECT_EQ(bytes_of(d->Button_finish->text()), "Finish");
  EXPECT_EQ(bytes_of(d->Label1->text()), "0");
  // isVisible() would be false for every child here, because the dialog itself is not shown. Only
  // isHidden() tells that the label was hidden on purpose.
  EXPECT_TRUE(d->Label1->isHidden());
  EXPECT_EQ(d->font().family(), "Courier New");
  EXPECT_EQ(d->size(), QSize(481, 251));
  // Equal minimum and maximum sizes keep the operator from resizing the dialog.
  EXPECT_EQ(d->minimumSize(), QSize(481, 251));
  EXPECT_EQ(d->maximumSize(), QSize(481, 251));
  EXPECT_EQ(d->pos(), QPoint(588, 448));
  EXPECT_EQ(d->palette().color(QPalette::Window), QColor(171, 171, 171));
  EXPECT_EQ(d->Timer1->interval(), 500);
  EXPECT_EQ(d->status_ptr, nullptr);
}

TEST_F(Dialogs, InstallFillsTheHooksAndKeepsOneInstanceEach) {
  TForm_nickname* first = Form_nickname();
  // SetUp has already created and wired the dialogs, so this is a second installation. It must
  // keep the first instance, or pointers taken earlier would go stale.
  create_machine_dialogs();
  wire_machine_dialogs();
  EXPECT_EQ(Form_nickname(), first);
  const Hooks& h = hooks();
  EXPECT_TRUE(h.ask_nickname.holds(&ask_nickname_dialog));
  EXPECT_TRUE(h.ask_machine_clock.holds(&ask_machine_clock_dialog));
  EXPECT_TRUE(h.show_continue_or_exit.holds(&show_continue_or_exit_dialog));
  EXPECT_TRUE(h.close_continue_or_exit.holds(&close_continue_or_exit_dialog));
  EXPECT_TRUE(h.release_continue_or_exit.holds(&release_continue_or_exit_dialog));
}

// ---------------------------------------------------------------- nickname edit limit

TEST_F(Dialogs, NicknameEditHoldsAtMost50BytesOfUtf8) {
  // The limit counts UTF-8 bytes, not characters, and a character is taken whole or not at all. In
  // the last case 46 letters and a four-byte character fill the 50 bytes exactly, so the "b" after
  // them is refused.
  QLineEdit* e = Form_nickname()->Edit_nickname;
  const QString wo = QString::fromUtf8("\xe6\x88\x91");
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "\xe6\x88\x91";
  struct Case {
    QString typed;
    std::string kept;
  };
  const Case cases[] = {
      {QString(50, 'a'), std::string(50, 'a')},
      {QString(60, 'a'), std::string(50, 'a')},
      // 49 bytes and a two-byte character: the character does not fit whole
      {QString(49, 'a') + QString::fromUtf8("\xc3\xa9"), std::string(49, 'a')},
      // 16 three-byte characters are 48 bytes; a 17th would make 51
      {wo.repeated(17), sixteen},
      // a four-byte character (two UTF-16 units) is cut whole
      {QString(47, 'a') + QString::fromUtf8("\xf0\x9f\x98\x80"), std::string(47, 'a')},
      {QString(46, 'a') + QString::fromUtf8("\xf0\x9f\x98\x80") + "b", std::string(46, 'a') + "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    // The edit is shared by all cases and would otherwise still hold the text of the previous one.
    e->clear();
    type_into(e, c.typed);
    EXPECT_EQ(bytes_of(e->text()), c.kept) << c.typed.toStdString();
  }
  // a paste that does not fit is cut at the end of what fits
  e->setText(QStringLiteral("Bench"));
  e->setCursorPosition(5);
  // "Bench" takes 5 of the 50 bytes, so 45 of the 60 pasted letters remain.
  e->insert(QString(60, 'x'));
  EXPECT_EQ(bytes_of(e->text()), "Bench" + std::string(45, 'x'));
  // in the middle: the pasted part is cut, the text after the cursor stays
  e->setText(QStringLiteral("AB"));
  e->setCursorPosition(1);
  // "A" and "B" take 2 bytes, which leaves room for 48 pasted letters between them.
  e->insert(QString(60, 'x'));
  EXPECT_EQ(bytes_of(e->text()), "A" + std::string(48, 'x') + "B");
}

// ---------------------------------------------------------------- nickname hook

TEST_F(Dialogs, NicknameOkGivesTheTypedTextAndCancelOrCloseGivesNothing) {
  TForm_nickname* d = Form_nickname();
  DialogRun run;
  std::string typed = "unchanged";
  std::string shown;
  // The action has to be queued before the dialog is asked for, because that call blocks until the
  // dialog ends. It notes the prefilled text first and only then replaces it.
  while_modal([&] {
    shown = bytes_of(d->Edit_nickname->text());
    d->Edit_nickname->setText(QString::fromUtf8("Line 3 \xe6\x88\x91"));
    d->Button1->click();
  });
  EXPECT_TRUE(ask_nickname_dialog(nullptr, "Bench", typed, run));
  EXPECT_EQ(shown, "Bench");
  EXPECT_EQ(typed, "Line 3 \xe6\x88\x91");
  // The run names the dialog it showed, which gives code outside the call a way to reach it.
  EXPECT_EQ(run.dialog.data(), d);
  EXPECT_FALSE(d->isVisible());

  typed = "unchanged";
  DialogRun cancel;
  while_modal([&] {
    d->Edit_nickname->setText(QStringLiteral("Other"));
    d->Button2->click();
  });
  // On Cancel the caller's string must stay as it was, although the edit already holds "Other".
  // The close box below follows the same rule.
  EXPECT_FALSE(ask_nickname_dialog(nullptr, "Bench", typed, cancel));
  EXPECT_EQ(typed, "unchanged");
  EXPECT_EQ(d->result(), TForm_nickname::RESULT_ABORT);

  DialogRun closed;
  while_modal([&] {
    d->Edit_nickname->setText(QStringLiteral("Other"));
    d->close();  // the close box
  });
  EXPECT_FALSE(ask_nickname_dialog(nullptr, "Bench", typed, closed));
  EXPECT_EQ(typed, "unchanged");
}

TEST_F(Dialogs, UntouchedNicknameKeepsItsBytesAlsoWhenNotUtf8) {
  TForm_nickname* d = Form_nickname();
  DialogRun run;
  std::string typed;
  std::string shown;
  while_modal([&] {
    shown = bytes_of(d->Edit_nickname->text());
    d->Button1->click();
  });
  // A lone 0xE9 byte is not valid UTF-8, so the edit shows it as Latin-1, where it is the letter
  // é. Encoding the shown text again would give the two bytes C3 A9; an untouched name must come
  // back as its original single byte.
  EXPECT_TRUE(ask_nickname_dialog(nullptr, "Caf\xe9", typed, run));
  EXPECT_EQ(shown, "Caf\xc3\xa9");  // shown as Latin-1
  EXPECT_EQ(typed, "Caf\xe9");
}

TEST_F(Dialogs, CancelledRunShowsNoDialog) {
  DialogRun run;
  // A run cancelled beforehand must return false without opening anything. No closing action is
  // queued here, so a dialog that did open would block the test.
  run.cancelled = true;
  std::string typed;
  EXPECT_FALSE(ask_nickname_dialog(nullptr, "Bench", typed, run));
  EXPECT_FALSE(Form_nickname()->isVisible());
  EXPECT_FALSE(ask_machine_clock_dialog(nullptr, "2024-05-17 10:20:30", "2024-05-17 10:20:31", run));
  EXPECT_FALSE(Form_changeMachineClock()->isVisible());
}

// ---------------------------------------------------------------- clock hook

TEST_F(Dialogs, ClockDialogShowsBothClocksAndOnlyOkSynchronizes) {
  TForm_changeMachineClock* d = Form_changeMachineClock();
  struct Case {
    std::function<void()> end;
    bool ok;
    int result;
  };
  // The three ways out of the dialog. The hook reports true only for the OK button, while the
  // dialog's own result still tells how it was ended.
  const Case cases[] = {
      {[d] { d->ButtonOK->click(); }, true, QDialog::Accepted},
      {[d] { d->Button1->click(); }, false, TForm_changeMachineClock::RESULT_ABORT},
      {[d] { d->close(); }, false, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    DialogRun run;
    std::string machine_text, pc_text;
    bool ok_focused = false;
    while_modal([&] {
      machine_text = bytes_of(d->Edit_machineClock->text());
      pc_text = bytes_of(d->Edit_computerClock->text());
      // The application's focus widget can be null when the window system has not activated the
      // dialog. The dialog's own focus widget is then enough to show that the OK button would get
      // the keys.
      ok_focused = QApplication::focusWidget() == d->ButtonOK || d->focusWidget() == d->ButtonOK;
      c.end();
    });
    EXPECT_EQ(ask_machine_clock_dialog(nullptr, "2024-05-17 10:20:30", "2026-12-18 21:30:05", run), c.ok);
    EXPECT_EQ(machine_text, "2024-05-17 10:20:30");
    EXPECT_EQ(pc_text, "2026-12-18 21:30:05");
    EXPECT_TRUE(ok_focused);
    EXPECT_EQ(d->result(), c.result);
    EXPECT_FALSE(d->isVisible());
  }
}

// ---------------------------------------------------------------- through the machine window

TEST_F(Dialogs, ChangeNicknameThroughTheWindowCutsAt50BytesAndSends) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  TForm_nickname* d = Form_nickname();
  std::string shown;
  while_modal([&] {
    shown = bytes_of(d->Edit_nickname->text());
    // The edit comes prefilled with "Bench", whose 5 bytes would count against the limit if it
    // were not cleared before typing.
    d->Edit_nickname->clear();
    type_into(d->Edit_nickname, QString(49, 'n') + QString::fromUtf8("\xc3\xa9") + "zz");
    d->Button1->click();
  });
  // trigger() runs the whole command, including the modal dialog, so the results can be checked
  // right after it.
  w.action("ChangeNickname1")->trigger();
  // the two-byte character would make 51 bytes and is refused; one "z" still fits
  const std::string kept = std::string(49, 'n') + "z";
  EXPECT_EQ(shown, "Bench");
  // A confirmed name goes to three places: the machine info, the engine's request with its own
  // text, and the caption of the window's box.
  EXPECT_EQ(w.info.nickName(), kept);
  EXPECT_EQ(w.engine.flag_request_set_nickname, 1);
  EXPECT_EQ(std::string(w.engine.nickname_text), kept);
  EXPECT_EQ(w.form->box_caption(), kept + "(1.2.3)");
}

TEST_F(Dialogs, ChangeNicknameCancelledOrRefusedChangesNothing) {
  ScratchFolder folder;
  MessageRecorder messages;
  MachineShape s;
  Window w(s);
  TForm_nickname* d = Form_nickname();
  while_modal([&] {
    d->Edit_nickname->setText(QStringLiteral("Other"));
    d->Button2->click();
  });
  // A cancelled dialog is no error, so no message appears and no request is raised.
  w.action("ChangeNickname1")->trigger();
  EXPECT_EQ(w.info.nickName(), "Bench");
  EXPECT_EQ(w.engine.flag_request_set_nickname, 0);
  EXPECT_TRUE(messages.messages.empty());

  w.status(1, STATE_WORKING);  // busy: refused after the dialog was confirmed
  while_modal([&] {
    d->Edit_nickname->setText(QStringLiteral("Other"));
    d->Button1->click();
  });
  // Called directly because a disabled QAction ignores trigger(), and the refusal has to be tested
  // whatever state the action is in.
  w.form->ChangeNickname1Click();
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "Abort Setting");
  EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
  EXPECT_EQ(w.info.nickName(), "Bench");
  EXPECT_EQ(w.engine.flag_request_set_nickname, 0);
}

TEST_F(Dialogs, MachineLeavingDuringTheNicknameDialogClosesIt) {
  ScratchFolder folder;
  use_machine_window_style();
  wire_machine_window();
  MachineShape s;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  MachineWindowArgs args;
  args.command_machine = &engine;
  args.machine_info = &info;
  args.database_folder = "DATABASE";
  args.log_database_path = "DATABASE/x.QM24.LOGDATA";
  args.caption = "c";
  std::unique_ptr<MachineWindowLink> handle(make_machine_window(args));
  ASSERT_NE(handle, nullptr);
  TFormMachine* raw = nullptr;
  // The handle does not give out the widget, so it is searched for among the top-level windows.
  // Windows that are already leaving are skipped, as they may still await deletion.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TFormMachine*>(top); f && !f->leaving()) raw = f;
  ASSERT_NE(raw, nullptr);
  QPointer<TFormMachine> form(raw);
  TForm_nickname* d = Form_nickname();
  bool was_visible = false;
  while_modal([&] {
    was_visible = d->isVisible();
    d->Edit_nickname->setText(QStringLiteral("Late"));
    // This runs inside the dialog's modal loop, while ChangeNickname1Click is still on the stack.
    // The window may therefore only close the dialog and mark itself as leaving; deleting it here
    // would destroy the object whose method is running.
    handle.reset();  // unplugged while the dialog is open
  });
  form->ChangeNickname1Click();
  EXPECT_TRUE(was_visible);
  EXPECT_FALSE(d->isVisible());
  // The edit already held "Late", but a dialog closed by the machine's leaving counts as
  // unconfirmed, so neither the name nor the request changes.
  EXPECT_EQ(info.nickName(), "Bench");
  EXPECT_EQ(engine.flag_request_set_nickname, 0);
  // No event loop runs between the test's statements, so the pending deferred deletion is carried
  // out by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  hooks().machine_window_factory.clear();
}

// ---------------------------------------------------------------- continue-or-finish

TEST_F(Dialogs, ShowResultOpensTheDialogWithoutWaitingAndPointsItAtTheWindow) {
  ScratchFolder folder;
  MachineShape s;
  // The dialog appears only for a machine with PC jobs; without this setting the same messages
  // open nothing.
  s.pc_job = 1;
  Window w(s);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  w.status(1, STATE_SHOW_RESULT);
  w.show_result();
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  // The dialog writes its answer through this pointer into a cell kept by the window that showed
  // it. The value 0 means no answer yet.
  ASSERT_NE(d->answer_ptr, nullptr);
  EXPECT_EQ(*d->answer_ptr, 0u);
  ASSERT_NE(d->status_ptr, nullptr);
  // Byte 3 of the status holds the machine's state, and the dialog can read it through this
  // pointer while it is open.
  EXPECT_EQ(d->status_ptr[3], STATE_SHOW_RESULT);
  EXPECT_TRUE(d->Timer1->isActive());
}

TEST_F(Dialogs, AnswersRaiseExactlyOneRequestAtTheNextStatus) {
  ScratchFolder folder;
  struct Case {
    const char* button;
    uint8_t want_continue, want_finish;
  };
  for (const Case c : {Case{"Button_continue", 1, 0}, Case{"Button_finish", 0, 1}}) {
    MachineShape s;
    s.pc_job = 1;
    Window w(s);
    TForm_continue_or_exit* d = Form_continue_or_exit();
    w.status(1, STATE_SHOW_RESULT);
    w.show_result();
    ASSERT_TRUE(d->isVisible());
    // The click only stores the answer and hides the dialog. The window turns the stored answer
    // into a request when the next status arrives.
    d->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(w.engine.flag_request_continue, 0);  // only the next status asks
    w.status(1, STATE_SHOW_RESULT);
    EXPECT_EQ(w.engine.flag_request_continue, c.want_continue) << c.button;
    EXPECT_EQ(w.engine.flag_request_finish, c.want_finish) << c.button;
    EXPECT_FALSE(w.form->display().dialog_shown());
    // With the flags cleared by hand, one more status shows that the answer was used up; if it had
    // stayed in the cell, the request would be raised again.
    w.engine.flag_request_continue = w.engine.flag_request_finish = 0;
    w.status(1, STATE_SHOW_RESULT);
    EXPECT_EQ(w.engine.flag_request_continue + w.engine.flag_request_finish, 0);
  }
}

TEST_F(Dialogs, UnansweredDialogStaysInState6AndClosesWhenTheMachineLeavesIt) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  Window w(s);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  w.status(1, STATE_SHOW_RESULT);
  w.show_result();
  // A repeated status in the same state must leave the dialog open. Only a change to another state
  // closes it, stops its timer and drops the question without a request.
  w.status(1, STATE_SHOW_RESULT);
  EXPECT_TRUE(d->isVisible());
  w.status(1, STATE_WORKING);
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(d->Timer1->isActive());
  EXPECT_EQ(w.engine.flag_request_continue, 0);
  EXPECT_EQ(w.engine.flag_request_finish, 0);
}

TEST_F(Dialogs, CloseBoxGivesNoAnswer) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  Window w(s);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  w.status(1, STATE_SHOW_RESULT);
  w.show_result();
  d->close();
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(*d->answer_ptr, 0u);
  w.status(1, STATE_SHOW_RESULT);
  // Closing the box hides the dialog but leaves the question open, so the window still counts it
  // as shown. The status with state 0 below ends that without raising a request.
  EXPECT_TRUE(w.form->display().dialog_shown());
  w.status(0, 0);
  EXPECT_FALSE(w.form->display().dialog_shown());
  EXPECT_EQ(w.engine.flag_request_continue + w.engine.flag_request_finish, 0);
}

TEST_F(Dialogs, NoDialogWithoutPcJobsAndNoSecondShowingWhileOpen) {
  ScratchFolder folder;
  MachineShape plain;
  Window w(plain);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  w.status(1, STATE_SHOW_RESULT);
  w.show_result();
  EXPECT_FALSE(d->isVisible());
  // The pointer is null because this window never showed the dialog and TearDown clears what
  // earlier tests left.
  EXPECT_EQ(d->answer_ptr, nullptr);

  MachineShape s;
  s.pc_job = 1;
  Window v(s);
  v.status(1, STATE_SHOW_RESULT);
  v.show_result();
  ASSERT_TRUE(d->isVisible());
  *d->answer_ptr = 7;  // a second delivery must not reset the cell
  // Showing the dialog afresh would set the answer cell to 0, so a 7 that survives proves the
  // second delivery was ignored while the dialog is open.
  v.show_result();
  EXPECT_EQ(*d->answer_ptr, 7u);
  *d->answer_ptr = 0;
}

TEST_F(Dialogs, SharedDialogAnswersOnlyTheWindowThatShowedItLast) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  Window a(s);
  Window b(s);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  a.status(1, STATE_SHOW_RESULT);
  a.show_result();
  b.status(1, STATE_SHOW_RESULT);
  // Both windows share one dialog, and this showing points it at b's answer cell instead of a's.
  // The Finish click therefore reaches b alone, and a's cell stays 0.
  b.show_result();
  d->Button_finish->click();
  a.status(1, STATE_SHOW_RESULT);
  b.status(1, STATE_SHOW_RESULT);
  EXPECT_EQ(a.engine.flag_request_finish, 0);
  EXPECT_EQ(b.engine.flag_request_finish, 1);
  EXPECT_TRUE(a.form->display().dialog_shown());  // still waiting for its answer

  // b shows it again; a leaves state 6 and closes it although b asked last
  b.status(1, STATE_SHOW_RESULT);
  // b's earlier question was settled by its answer, so a new result may open the dialog again.
  b.show_result();
  ASSERT_TRUE(d->isVisible());
  // a still counts its own question as open, so leaving the state closes the shared dialog even
  // though it now answers b.
  a.status(0, 0);
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(a.form->display().dialog_shown());
}

TEST_F(Dialogs, WindowThatGoesTakesItsAnswerCellBack) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  TForm_continue_or_exit* d = Form_continue_or_exit();
  Window a(s);
  {
    // b is destroyed at the end of this block while the dialog still points into it. The window
    // has to hide the dialog and clear both pointers, or a later click would write into freed
    // memory.
    Window b(s);
    b.status(1, STATE_SHOW_RESULT);
    b.show_result();
    ASSERT_TRUE(d->isVisible());
  }
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->answer_ptr, nullptr);
  EXPECT_EQ(d->status_ptr, nullptr);
  // Shown by hand, without any window behind it, to prove that a click with a null answer pointer
  // only hides the dialog.
  d->show();
  d->Button_continue->click();  // nothing to answer into, nothing written
  EXPECT_FALSE(d->isVisible());

  // a window that goes while the dialog answers another leaves it alone
  a.status(1, STATE_SHOW_RESULT);
  a.show_result();
  { Window c(s); }
  EXPECT_TRUE(d->isVisible());
  EXPECT_NE(d->answer_ptr, nullptr);
}

TEST_F(Dialogs, MachineLeavingWhileTheDialogAnswersItClosesIt) {
  ScratchFolder folder;
  use_machine_window_style();
  wire_machine_window();
  MachineShape s;
  s.pc_job = 1;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  MachineWindowArgs args;
  args.command_machine = &engine;
  args.machine_info = &info;
  args.database_folder = "DATABASE";
  args.log_database_path = "DATABASE/x.QM24.LOGDATA";
  args.caption = "c";
  std::unique_ptr<MachineWindowLink> handle(make_machine_window(args));
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> st = make_status(1, STATE_SHOW_RESULT);
  handle->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  std::vector<uint8_t> records(114, 0);
  // One record this time: a count of 1 and 114 bytes.
  PORT_DATA pd{1, 0, 1, records.data(), uint32_t(records.size()), 0};
  handle->on_machine_message(PORT_DATA_SHOW_RESULT, records.data(), &pd);
  TForm_continue_or_exit* d = Form_continue_or_exit();
  ASSERT_TRUE(d->isVisible());
  // The dialog must close and lose its answer pointer at once. The window widget may live on until
  // its deferred deletion runs below, so waiting for its destructor would be too late.
  handle.reset();
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->answer_ptr, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  hooks().machine_window_factory.clear();
}

// ---------------------------------------------------------------- clock against a simulated machine

namespace {

// The machine of the dialog tests: no PC jobs, and a clock that starts at a
// known second so the clock texts can be compared.
class ClockedMachine : public SimulatedMachine {
 public:
  ClockedMachine() : SimulatedMachine(uint8_t(0), LocalTime{2026, 12, 18, 21, 30, 5, 0, 5}) {}
};

}  // namespace

TEST_F(Dialogs, ChangeMachineClockShowsTheMachinesDigitsAndSetsThePcClockOnOk) {
  ScratchFolder folder;
  ClockedMachine m;
  // The simulated machine reports its clock as 14 bare digits, and the dialog must show them with
  // separators as "2024-05-17 10:20:30".
  m.sim.requests.clock_digits = "20240517102030";
  TForm_changeMachineClock* d = Form_changeMachineClock();
  std::string machine_text, pc_text;
  while_modal([&] {
    machine_text = bytes_of(d->Edit_machineClock->text());
    pc_text = bytes_of(d->Edit_computerClock->text());
    d->ButtonOK->click();
  });
  m.form->ChangeMachineClock1Click();
  EXPECT_EQ(machine_text, "2024-05-17 10:20:30");
  // The PC clock may tick while the dialog opens, so only the first 17 characters are compared. It
  // starts at second 5, which leaves 55 seconds before the minute changes.
  EXPECT_EQ(pc_text.substr(0, 17), "2026-12-18 21:30:");
  ASSERT_EQ(m.engine.flag_request_set_clock, 1);
  // The command only raises a request; the engine sends it to the machine during these cycles and
  // then clears the flag.
  m.run_cycles(3);
  EXPECT_EQ(m.engine.flag_request_set_clock, 0);
  ASSERT_EQ(m.sim.requests.received_clock.size(), 14u);
  // The machine receives 14 digits, and the first 12 reach down to the minute. The two for the
  // seconds are left out for the same reason as above.
  EXPECT_EQ(m.sim.requests.received_clock.substr(0, 12), "202612182130");
}

TEST_F(Dialogs, ChangeMachineClockAbortedOrClosedSendsNothing) {
  ScratchFolder folder;
  ClockedMachine m;
  TForm_changeMachineClock* d = Form_changeMachineClock();
  for (int i = 0; i < 2; ++i) {
    m.sim.requests.received_clock.clear();
    while_modal([&] {
      if (i == 0)
        d->Button1->click();
      else
        d->close();
    });
    m.form->ChangeMachineClock1Click();
    EXPECT_EQ(m.engine.flag_request_set_clock, 0);
    // The cycles run although no request is expected, so that one raised by mistake would reach
    // the simulated machine and be noticed.
    m.run_cycles(3);
    EXPECT_TRUE(m.sim.requests.received_clock.empty());
  }
}

TEST_F(Dialogs, ChangeMachineClockConfirmedOutsideStandbyIsRefused) {
  ScratchFolder folder;
  ClockedMachine m;
  MessageRecorder messages;
  TForm_changeMachineClock* d = Form_changeMachineClock();
  while_modal([&] {
    // the machine starts a job while the operator looks at the clocks
    std::vector<uint8_t> st = make_status(1, STATE_WORKING);
    m.form->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
    d->ButtonOK->click();
  });
  // The machine was in standby when the dialog opened and is working when OK is clicked. The state
  // must be tested after the dialog closes, as a test made beforehand would let this request
  // through.
  m.form->ChangeMachineClock1Click();
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "Abort Setting");
  EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
  EXPECT_EQ(m.engine.flag_request_set_clock, 0);
}

TEST_F(Dialogs, DialogsKeepTheirLastTextsBetweenShowings) {
  TForm_changeMachineClock* c = Form_changeMachineClock();
  DialogRun run;
  // Ends the next dialog as soon as it opens; this test only cares about what the fields hold
  // afterwards.
  while_modal([&] { c->Button1->click(); });
  ask_machine_clock_dialog(nullptr, "2024-01-02 03:04:05", "2024-01-02 03:04:06", run);
  EXPECT_EQ(bytes_of(c->Edit_machineClock->text()), "2024-01-02 03:04:05");
  EXPECT_EQ(bytes_of(c->Edit_computerClock->text()), "2024-01-02 03:04:06");
  TForm_nickname* n = Form_nickname();
  DialogRun again;
  std::string typed;
  while_modal([&] {
    n->Edit_nickname->setText(QStringLiteral("Kept"));
    n->Button2->click();
  });
  ask_nickname_dialog(nullptr, "Bench", typed, again);
  // Cancel keeps "Other text" away from the caller but does not wipe the edit. The leftover does
  // no harm, because each showing fills in the current name first.
  EXPECT_EQ(bytes_of(n->Edit_nickname->text()), "Kept");
}
