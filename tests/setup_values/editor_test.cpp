// The setup-value editor: its caption, texts and items, the record shown in
// its controls and written back on OK, the enable rules, and the machine
// window's command run through it against a simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/command_machine.h"
#include "machine_window/setup_values.h"
#include "machine_window/ui/form_change_setup_value.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"
#include "sim/sim_machine.h"
#include "tests/machine_window_ui/simulated_machine.h"
#include "tests/machine_window_ui/test_support.h"

namespace {

// Runs the setup-value editor offscreen, alone and through the machine window's setup command, and
// compares the 256-byte record before and after. The tests share one editor form, which outlives
// each of them, so a test that needs its contents loads a record first, and tests of the initial
// state build a form of their own. Dialog calls block, so the user's part is queued with
// while_modal() beforehand and runs inside the dialog's event loop. What the editor stores is then
// read from the caller's bytes, from the form's own copy or from the simulated machine.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    create_setup_value_editor();
    wire_setup_value_editor();
    form = Form_change_setupValue();
    ASSERT_NE(form, nullptr);
  }
  void TearDown() override {
    // The pointer is null when SetUp() failed before the form was there. Hiding matters because
    // the same form serves the next test.
    if (form) form->hide();
    reset_hooks();
  }
  TForm_change_setupValue* form = nullptr;
};

// The zero timer fires when an event loop next runs, which is the one of the dialog opened
// afterwards. Call it before the blocking call, and let the action close the dialog, or that call
// never returns. Actions capturing by reference rely on the test's locals still being alive then,
// which holds because the test is waiting in the dialog call.
void while_modal(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

std::string text(const QString& s) { return s.toLatin1().toStdString(); }

std::vector<std::string> items(const QComboBox* c) {
  std::vector<std::string> v;
  v.reserve(size_t(c->count()));
  for (int i = 0; i < c->count(); ++i) v.push_back(text(c->itemText(i)));
  return v;
}

std::vector<std::string> choices(const TForm_change_setupValue::RadioGroup& g) {
  std::vector<std::string> v;
  for (QAbstractButton* b : g.group->buttons()) v.push_back(text(b->text()));
  return v;
}

bool padded(const std::string& s, const std::string& head) {
  // At least one blank must follow the head and nothing but blanks may: "Burn Loop" alone fails,
  // "Burn Loop   " passes.
  return s.size() > head.size() && s.compare(0, head.size(), head) == 0 &&
         s.find_first_not_of(' ', head.size()) == std::string::npos;
}

std::array<uint8_t, 256> record_bytes() {
  std::array<uint8_t, 256> b;
  // 5 is odd, so i * 5 runs through all 256 byte values and no two bytes of this background are
  // alike. The fields set below overwrite their own places; the other bytes reveal a stray write.
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0x33 ^ (i * 5));
  MACHINE_SETUP_VALUE r;
  r.load(b.data());
  r.set_u8(sv::H3_range, 80);
  r.set_u8(sv::button_beep, 1);
  r.set_u8(sv::copy_area, 0);
  r.set_u8(sv::startup_menu, 6);
  r.set_u8(sv::burn_range, 90);
  r.set_u8(sv::check_before_copy, 0);
  r.set_u8(sv::tolerance, 1);
  r.set_u8(sv::tolerance_plus, 10);
  r.set_u8(sv::tolerance_minus, 5);
  r.set_u8(sv::data_pattern, 0);
  r.set_u8(sv::user_pattern, 0xC3);
  r.set_u8(sv::power_off_burnin, 2);
  r.set_u16(sv::compare_count, 4);
  r.set_u16(sv::read_speed, 123);
  r.set_u16(sv::write_speed, 55);
  r.set_u8(sv::burnin_mode, 1);
  r.set_u32(sv::error_limit, 10);
  r.set_u8(sv::async_mode, 1);
  r.set_u8(sv::working_mode, 1);
  r.set_u16(sv::bad_limit, 300);
  r.set_u8(sv::power_off, 3);
  r.set_u16(sv::burn_time, 60);
  // The editor writes two zero bytes behind the burn time when it stores in burn-time mode. With
  // zeros here already, an OK without edits gives the same bytes back.
  r.set_u16(sv::burn_time + 2, 0);
  r.set_u32(sv::burn_loop, 1000);
  r.store(b.data());
  return b;
}

}  // namespace

TEST_F(Editor, CaptionSizeFontAndGroups) {
  // A form of its own shows the initial state; the shared one may still hold what an earlier test
  // loaded or typed.
  TForm_change_setupValue fresh;
  EXPECT_EQ(text(fresh.windowTitle()), "Change Setup Value");
  EXPECT_EQ(fresh.width(), 874);
  EXPECT_EQ(fresh.height(), 728);
  EXPECT_EQ(text(fresh.font().family()), "Courier New");
  EXPECT_EQ(text(fresh.GroupBox_system->title()), "System Setup");
  EXPECT_EQ(text(fresh.GroupBox_burnin->title()), "Burn-in");
  EXPECT_EQ(text(fresh.GroupBox_media->title()), "Media Check(H3/H5)");
  EXPECT_EQ(fresh.GroupBox_media->parentWidget(), fresh.GroupBox_burnin);
  EXPECT_EQ(text(fresh.GroupBox_powerOff->title()), "Power Off Between Copy+Compare:");
  EXPECT_EQ(text(fresh.GroupBox_powerOffBurnin->title()), "Power Off Between Loop:");
  EXPECT_EQ(text(fresh.Button_OK->text()), "OK");
  EXPECT_EQ(text(fresh.Button2->text()), "Abort");
  EXPECT_EQ(text(fresh.Button_TEST->text()), "TEST");
  // A child of a window that is not shown counts as invisible, so without this the check on the
  // TEST button would pass for the wrong reason. The OK button being visible confirms that the
  // window is really up.
  fresh.show();
  EXPECT_FALSE(fresh.Button_TEST->isVisible());
  EXPECT_TRUE(fresh.Button_OK->isVisible());
}

TEST_F(Editor, LabelsAndRadioChoicesByteForByte) {
  TForm_change_setupValue f;
  const std::vector<std::pair<QLabel*, std::string>> labels = {
      {f.Label_startupMenu, "Startup Menu:"},
      {f.Label_tolerance, "0% to 50% (51% means no limit)"},
      {f.Label_powerOff, "(0 to 15)     Seconds"},
      {f.Label_workingMode, "Working Mode:"},
      {f.Label_burnRange, "Test Range:    %"},
      {f.Label_badLimit, "Bad Limit:"},
      {f.Label_compareCount, "Compare Count Per Loop:"},
      {f.Label_powerOffBurnin, "(0 to 15)     Seconds"},
      {f.Label_H3_range, "Test Range:      %"},
      {f.Label_errorLimit, "Error Limit:"},
      {f.Label_read, "Minimum Read Speed      MB/Second"},
      {f.Label_write, "Minimum WriteSpeed      MB/Second"}};
  for (const auto& [label, want] : labels) EXPECT_EQ(text(label->text()), want);

  EXPECT_EQ(text(f.RadioGroup2.box->title()), "Copy Area:");
  EXPECT_EQ(choices(f.RadioGroup2), (std::vector<std::string>{"System and Files", "Whole Media"}));
  EXPECT_EQ(text(f.RadioGroup1.box->title()), "Button Beep:");
  EXPECT_EQ(choices(f.RadioGroup1), (std::vector<std::string>{"ON", "OFF"}));
  EXPECT_EQ(text(f.RadioGroup3.box->title()), "Target Tolerance:");
  EXPECT_EQ(choices(f.RadioGroup3),
            (std::vector<std::string>{"No Limit", "100% Same", "Allow Tolerance (+   %,-   %)"}));
  EXPECT_EQ(text(f.RadioGroup4.box->title()), "Asynchronous:");
  EXPECT_EQ(choices(f.RadioGroup4), (std::vector<std::string>{"Enable", "Disable"}));
  EXPECT_EQ(text(f.RadioGroup5.box->title()), "Check Before Copy:");
  EXPECT_EQ(choices(f.RadioGroup5), (std::vector<std::string>{"Do NOT Check", "Do Check"}));
  EXPECT_EQ(text(f.RadioGroup_burnin.box->title()), "Burn-In");
  ASSERT_EQ(choices(f.RadioGroup_burnin).size(), 2u);
  EXPECT_TRUE(padded(choices(f.RadioGroup_burnin)[0], "Burn Loop"));
  EXPECT_TRUE(padded(choices(f.RadioGroup_burnin)[1], "Burn Time"));
  EXPECT_EQ(text(f.RadioGroup_dataPattern.box->title()), "Data Pattern");
  ASSERT_EQ(choices(f.RadioGroup_dataPattern).size(), 2u);
  EXPECT_TRUE(padded(choices(f.RadioGroup_dataPattern)[0], "Auto Pattern"));
  EXPECT_TRUE(padded(choices(f.RadioGroup_dataPattern)[1], "User Defined"));
  // two choices side by side where the group has two columns
  EXPECT_EQ(f.RadioGroup1.choice(0)->y(), f.RadioGroup1.choice(1)->y());
  // One column here: the second choice lies below the first.
  EXPECT_LT(f.RadioGroup2.choice(0)->y(), f.RadioGroup2.choice(1)->y());
}

TEST_F(Editor, ComboItemsInTableOrderAndNothingSelected) {
  TForm_change_setupValue f;
  EXPECT_EQ(items(f.ComboBox_startupMenu),
            (std::vector<std::string>{"1.Copy", "2.Compare", "3.Copy+Compare", "4.Capacity Check", "5.Information",
                                      "6.Utility", "7.Setup", "8.Burn-In", "9.Log Manager"}));
  EXPECT_EQ(items(f.ComboBox_workingMode), (std::vector<std::string>{"Normal Mode", "Slower Mode", "Slowest Mode",
                                                                     "Faster Mode", "Fastest Mode"}));
  const std::vector<std::string> times = items(f.ComboBox_burnTime);
  ASSERT_EQ(times.size(), 54u);
  // Compares each row with the shared table, so that a combo index can serve as a table index.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], burn_time_table()[i].text);
  EXPECT_EQ(times[1], " 1 hour ");
  EXPECT_EQ(times[53], "30 days");
  const std::vector<std::string> limits = items(f.ComboBox_errorLimit);
  ASSERT_EQ(limits.size(), 54u);
  for (size_t i = 0; i < limits.size(); ++i) EXPECT_EQ(limits[i], error_limit_table()[i].text);
  for (QComboBox* c : {f.ComboBox_startupMenu, f.ComboBox_workingMode, f.ComboBox_burnTime, f.ComboBox_errorLimit})
    EXPECT_EQ(c->currentIndex(), -1);
  // -1 means that no radio button is checked.
  EXPECT_EQ(f.RadioGroup3.index(), -1);
}

TEST_F(Editor, ShowsTheRecordInItsControls) {
  const auto bytes = record_bytes();
  form->set_setup_value(bytes.data());
  // The stored byte is a zero-based position: 6 selects the seventh item.
  EXPECT_EQ(text(form->ComboBox_startupMenu->currentText()), "7.Setup");
  EXPECT_EQ(form->RadioGroup2.index(), 0);
  EXPECT_EQ(form->RadioGroup1.index(), 1);
  EXPECT_EQ(form->RadioGroup3.index(), 1);
  EXPECT_EQ(text(form->MaskEdit_Plus->text()), "10");
  EXPECT_EQ(text(form->MaskEdit_Minus->text()), "5");
  EXPECT_EQ(form->RadioGroup4.index(), 1);
  EXPECT_EQ(form->RadioGroup5.index(), 0);
  EXPECT_EQ(text(form->MaskEdit_powerOff->text()), "3");
  // The byte is not the position here. Value 1 belongs to the third row, "Slowest Mode", and value
  // 2 to the second, "Slower Mode".
  EXPECT_EQ(text(form->ComboBox_workingMode->currentText()), "Slowest Mode");
  EXPECT_EQ(form->RadioGroup_burnin.index(), 1);
  EXPECT_EQ(text(form->MaskEdit_burnLoop->text()), "1000");
  // 60 minutes is row 1 of the burn-time table, whose text has a blank on both sides.
  EXPECT_EQ(text(form->ComboBox_burnTime->currentText()), " 1 hour ");
  EXPECT_EQ(text(form->MaskEdit_BurnRange->text()), "90");
  EXPECT_EQ(text(form->MaskEdit_badLimit->text()), "300");
  EXPECT_EQ(form->RadioGroup_dataPattern.index(), 0);
  EXPECT_EQ(text(form->MaskEdit_dataPattern->text()), "C3");
  EXPECT_EQ(text(form->MaskEdit_CompareCount->text()), "4");
  EXPECT_EQ(text(form->MaskEdit_poweroff_burnin->text()), "2");
  EXPECT_EQ(text(form->MaskEdit_H3_range->text()), "80");
  // Limits are kept in hundredths of a percent, so 10 reads 0.1%.
  EXPECT_EQ(text(form->ComboBox_errorLimit->currentText()), "0.1%");
  // Speeds are kept in tenths: 123 is 12.3 MB/s and 55 is 5.5 MB/s.
  EXPECT_EQ(text(form->MaskEdit_read->text()), "12.3");
  EXPECT_EQ(text(form->MaskEdit_write->displayText()), " 5.5");  // every place of the mask shown
  // the enable rules ran: tolerance 1, burn time, auto pattern
  EXPECT_FALSE(form->MaskEdit_Plus->isEnabled());
  EXPECT_FALSE(form->MaskEdit_Minus->isEnabled());
  EXPECT_FALSE(form->MaskEdit_burnLoop->isEnabled());
  EXPECT_TRUE(form->ComboBox_burnTime->isEnabled());
  EXPECT_FALSE(form->MaskEdit_dataPattern->isEnabled());
}

TEST_F(Editor, ChoosingARadioAppliesItsEnableRule) {
  const auto bytes = record_bytes();
  form->set_setup_value(bytes.data());
  // The record starts with tolerance 1, auto pattern and burn time, so the first click on each
  // group below has to turn its edits from disabled to enabled, not merely leave them so.
  form->RadioGroup3.choice(2)->click();
  EXPECT_TRUE(form->MaskEdit_Plus->isEnabled());
  EXPECT_TRUE(form->MaskEdit_Minus->isEnabled());
  form->RadioGroup_burnin.choice(0)->click();
  EXPECT_TRUE(form->MaskEdit_burnLoop->isEnabled());
  EXPECT_FALSE(form->ComboBox_burnTime->isEnabled());
  form->RadioGroup_dataPattern.choice(1)->click();
  EXPECT_TRUE(form->MaskEdit_dataPattern->isEnabled());
  form->RadioGroup3.choice(0)->click();
  EXPECT_FALSE(form->MaskEdit_Plus->isEnabled());
}

TEST_F(Editor, OkWritesTheEditedRecordBack) {
  auto bytes = record_bytes();
  const auto before = bytes;
  DialogRun run;
  while_modal([&] {
    // Position 1 is stored as the value 2, which byte 220 is checked for below.
    form->ComboBox_workingMode->setCurrentIndex(1);  // "Slower Mode"
    form->RadioGroup_dataPattern.choice(1)->click();
    form->MaskEdit_dataPattern->setText(QStringLiteral("A5"));
    form->MaskEdit_read->setText(QStringLiteral("45.6"));
    // The last row, 30 days, is 43200 minutes or 0xA8C0, high byte first in bytes 228 and 229.
    form->ComboBox_burnTime->setCurrentIndex(53);
    form->Button_OK->click();
  });
  ASSERT_TRUE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_FALSE(form->isVisible());
  // The run still names the form after the dialog has closed; the cancelling test uses this same
  // pointer to reject an open editor.
  EXPECT_EQ(run.dialog.data(), form);
  std::vector<size_t> changed;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != before[i]) changed.push_back(i);
  EXPECT_EQ(bytes[153], 1);
  EXPECT_EQ(bytes[154], 0xA5);
  EXPECT_EQ(bytes[158], 0x01);  // 456
  EXPECT_EQ(bytes[159], 0xC8);
  EXPECT_EQ(bytes[220], 2);
  EXPECT_EQ(bytes[228], 0xA8);
  EXPECT_EQ(bytes[229], 0xC0);
  EXPECT_EQ(bytes[230], 0);
  EXPECT_EQ(bytes[231], 0);
  // Sorts out stray writes: an offset outside this list fails. Bytes 230 and 231 are not in it
  // because they were zero before and are written as zero.
  for (size_t i : changed)
    EXPECT_TRUE(i == 153 || i == 154 || i == 158 || i == 159 || i == 220 || i == 228 || i == 229) << i;
}

TEST_F(Editor, AbortAndCloseLeaveTheValuesAndTheCopy) {
  // Way 0 presses Abort, way 1 closes the window; both have to count as a refusal.
  for (int way = 0; way < 2; ++way) {
    auto bytes = record_bytes();
    const auto before = bytes;
    DialogRun run;
    while_modal([&] {
      form->MaskEdit_H3_range->setText(QStringLiteral("12"));
      if (way == 0)
        form->Button2->click();
      else
        form->close();
    });
    EXPECT_FALSE(edit_setup_values_dialog(nullptr, bytes.data(), run));
    EXPECT_EQ(bytes, before);
    // The form keeps a record of its own besides the caller's bytes. The typed 12 must not have
    // reached that one either, or it would turn up the next time the copy is asked for.
    std::array<uint8_t, 256> copy{};
    form->get_setup_value(copy.data());
    EXPECT_EQ(copy, before);
  }
}

TEST_F(Editor, AbortGivesTheAbortResult) {
  auto bytes = record_bytes();
  int result = -1;
  // The click stays queued while the record is loaded and is delivered once exec() runs its loop.
  while_modal([&] { form->Button2->click(); });
  form->set_setup_value(bytes.data());
  result = form->exec();
  EXPECT_EQ(result, TForm_change_setupValue::RESULT_ABORT);
}

TEST_F(Editor, CancelledRunIsNotShownAndCancellingCloses) {
  auto bytes = record_bytes();
  const auto before = bytes;
  DialogRun cancelled;
  // No action is queued for this call, so an editor that opened in spite of the cancelled run
  // would block the test here.
  cancelled.cancelled = true;
  EXPECT_FALSE(edit_setup_values_dialog(nullptr, bytes.data(), cancelled));
  EXPECT_FALSE(form->isVisible());

  // the machine leaves while the editor is open: the window rejects it
  DialogRun run;
  bool was_open = false;
  while_modal([&] {
    was_open = form->isVisible();
    form->MaskEdit_H3_range->setText(QStringLiteral("12"));
    run.cancelled = true;
    // Going through the run instead of the form shows that the dialog is entered there before its
    // loop starts, so that the caller can close it from outside.
    run.dialog->reject();
  });
  EXPECT_FALSE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_TRUE(was_open);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(bytes, before);

  // an OK after the window gave up does not count either
  DialogRun late;
  while_modal([&] {
    // The OK click still closes the dialog as accepted, so the flag has to be looked at after the
    // dialog returns as well as before it opens.
    late.cancelled = true;
    form->Button_OK->click();
  });
  EXPECT_FALSE(edit_setup_values_dialog(nullptr, bytes.data(), late));
  EXPECT_EQ(bytes, before);
}

TEST_F(Editor, TestButtonStoresAndShowsAgain) {
  auto bytes = record_bytes();
  form->set_setup_value(bytes.data());
  // Three digits fit the edit, but the field is one byte: 300 - 256 = 44 is what gets stored and
  // then shown again.
  form->MaskEdit_BurnRange->setText(QStringLiteral("300"));
  // The button is hidden, so its handler is called directly.
  form->Button_TESTClick();
  EXPECT_EQ(text(form->MaskEdit_BurnRange->text()), "44");
  std::array<uint8_t, 256> copy{};
  form->get_setup_value(copy.data());
  EXPECT_EQ(copy[133], 44);
}

TEST_F(Editor, ShownValuesAreNotCutByTheTypingLimit) {
  auto bytes = record_bytes();
  MACHINE_SETUP_VALUE r;
  r.load(bytes.data());
  // These three values do not fit what can be typed: 200 has a digit too many, 1234 reads 123.4,
  // and 4000000000 is shown as a signed 32-bit number, 4000000000 - 4294967296 = -294967296. They
  // must be shown in full, and an OK without edits must leave their bytes alone.
  r.set_u8(sv::power_off, 200);
  r.set_u16(sv::read_speed, 1234);
  r.set_u32(sv::burn_loop, 4000000000u);
  r.store(bytes.data());
  const auto before = bytes;
  DialogRun run;
  std::string power, speed, loop;
  while_modal([&] {
    power = text(form->MaskEdit_powerOff->text());
    speed = text(form->MaskEdit_read->text());
    loop = text(form->MaskEdit_burnLoop->text());
    form->Button_OK->click();
  });
  ASSERT_TRUE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_EQ(power, "200");
  EXPECT_EQ(speed, "123.4");
  EXPECT_EQ(loop, "-294967296");
  EXPECT_EQ(bytes, before);
}

TEST_F(Editor, ValuesBetweenRowsAreShownAndTakenAsTheRowBelow) {
  auto bytes = record_bytes();
  MACHINE_SETUP_VALUE r;
  r.load(bytes.data());
  // 90 lies between the rows 60 and 120, and 15 between 10 and 20. The lower row is selected, and
  // OK stores that row's value: unlike the texts above, these two fields change although nobody
  // touched them.
  r.set_u16(sv::burn_time, 90);
  r.set_u32(sv::error_limit, 15);
  r.store(bytes.data());
  DialogRun run;
  std::string time, limit;
  while_modal([&] {
    time = text(form->ComboBox_burnTime->currentText());
    limit = text(form->ComboBox_errorLimit->currentText());
    form->Button_OK->click();
  });
  ASSERT_TRUE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_EQ(time, " 1 hour ");
  EXPECT_EQ(limit, "0.1%");
  r.load(bytes.data());
  EXPECT_EQ(r.u16(sv::burn_time), 60);
  EXPECT_EQ(r.u32(sv::error_limit), 10u);
}

TEST_F(Editor, TypingKeepsToTheDigitsOfEachEdit) {
  auto bytes = record_bytes();
  form->set_setup_value(bytes.data());
  struct Case {
    QLineEdit* edit;
    const char* typed;
    const char* kept;
  };
  // Digits beyond the last place are dropped. In the speed edits the point is fixed and typing
  // steps over it, so "1234" keeps 12.3 and "55" keeps "55." with the tenths still blank. Signs
  // and letters are refused, except hexadecimal digits in the pattern edit, which keep the case
  // they were typed in.
  for (Case c : {Case{form->MaskEdit_Plus, "123", "12"}, Case{form->MaskEdit_BurnRange, "1234", "123"},
                 Case{form->MaskEdit_badLimit, "1234567", "12345"}, Case{form->MaskEdit_dataPattern, "a5f", "a5"},
                 Case{form->MaskEdit_powerOff, "x7", "7"}, Case{form->MaskEdit_read, "12.34", "12.3"},
                 Case{form->MaskEdit_read, "1234", "12.3"}, Case{form->MaskEdit_write, "9999", "99.9"},
                 Case{form->MaskEdit_read, "55", "55."}, Case{form->MaskEdit_burnLoop, "-1234", "1234"},
                 Case{form->MaskEdit_CompareCount, "+12", "12"}}) {
    // A disabled widget ignores key presses, and with this record the tolerance, pattern and loop
    // edits are disabled.
    c.edit->setEnabled(true);
    c.edit->clear();
    for (const char* p = c.typed; *p; ++p) {
      // Each character is sent as a key press, so it passes through the edit's own input rules as
      // typing does.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(*p)));
      QApplication::sendEvent(c.edit, &press);
    }
    EXPECT_EQ(text(c.edit->text()), c.kept) << c.typed;
  }
}

TEST_F(Editor, TypedValuesAreStoredByThePlacesOfTheirMask) {
  auto bytes = record_bytes();
  DialogRun run;
  // Empties the edit and puts the cursor on the first place before typing, so that digits fill the
  // mask from the left.
  auto type = [](QLineEdit* edit, const char* typed) {
    edit->setEnabled(true);
    edit->selectAll();
    edit->del();
    edit->setCursorPosition(0);
    for (const char* p = typed; *p; ++p) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(*p)));
      QApplication::sendEvent(edit, &press);
    }
  };
  std::string read_shown, write_shown;
  while_modal([&] {
    // The loop count is taken only in loop mode, and the record starts in burn-time mode.
    form->RadioGroup_burnin.choice(0)->click();
    type(form->MaskEdit_read, "9999");
    // The digits fill the two places before the point, so the edit shows "55. " and the blank
    // tenth counts as zero: 550 tenths, not 55.
    type(form->MaskEdit_write, "55");
    type(form->MaskEdit_burnLoop, "-1234");
    read_shown = text(form->MaskEdit_read->displayText());
    write_shown = text(form->MaskEdit_write->displayText());
    form->Button_OK->click();
  });
  ASSERT_TRUE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_EQ(read_shown, "99.9");
  EXPECT_EQ(write_shown, "55. ");
  MACHINE_SETUP_VALUE r;
  r.load(bytes.data());
  EXPECT_EQ(r.u16(sv::read_speed), 999);    // 99.9 MB/s, the most the mask holds
  EXPECT_EQ(r.u16(sv::write_speed), 550);   // 55.0 MB/s, as the edit shows it
  EXPECT_EQ(r.u32(sv::burn_loop), 1234u);   // no sign
}

TEST_F(Editor, StartupMenuBeyondTheItemsSelectsNothingAndStores255) {
  auto bytes = record_bytes();
  // Byte 105 is the startup menu. With nine items the last valid position is 8, so 12 selects
  // nothing.
  bytes[105] = 12;
  DialogRun run;
  int shown = 0;
  while_modal([&] {
    shown = form->ComboBox_startupMenu->currentIndex();
    form->Button_OK->click();
  });
  ASSERT_TRUE(edit_setup_values_dialog(nullptr, bytes.data(), run));
  EXPECT_EQ(shown, -1);
  // The missing selection, -1, is stored as a byte and becomes 255. An OK without edits therefore
  // replaces the 12.
  EXPECT_EQ(bytes[105], 255);
}

TEST_F(Editor, InstallFillsTheHook) {
  // Emptied first, so that the check below sees what the wiring puts in.
  hooks().edit_setup_values.clear();
  create_setup_value_editor();
  wire_setup_value_editor();
  EXPECT_TRUE(hooks().edit_setup_values.holds(&edit_setup_values_dialog));
  // Creating the editor a second time keeps the existing form, so pointers held to it stay valid.
  EXPECT_EQ(Form_change_setupValue(), form);
}

// ---------------------------------------------------------------- the command against a simulated machine

TEST_F(Editor, SetupCommandReadsEditsAndWritesTheMachinesRecord) {
  ScratchFolder folder;
  MessageRecorder messages;
  SimulatedMachine m;
  const auto bytes = record_bytes();
  // The record is placed in the simulator, so whatever the editor shows must have been read from
  // the machine by the command.
  std::copy(bytes.begin(), bytes.end(), m.sim.requests.setup_values.begin());
  std::string shown_limit;
  while_modal([&] {
    shown_limit = text(form->ComboBox_errorLimit->currentText());
    form->MaskEdit_H3_range->setText(QStringLiteral("300"));
    form->Button_OK->click();
  });
  // Blocks until the queued action presses OK; the command reads the record before it opens the
  // editor.
  m.form->SetupMachineParameterClick();
  EXPECT_EQ(shown_limit, "0.1%");
  // At this point the write is a pending request. The cycles run next carry it to the simulator,
  // so the machine's record is compared only after them.
  ASSERT_EQ(m.engine.flag_request_write_setup, 1);
  m.run_cycles(4);
  auto expected = bytes;
  // The typed 300 does not fit byte 65 and arrives as 300 - 256 = 44; the other 255 bytes must
  // come back as they were.
  expected[65] = 44;
  EXPECT_EQ(m.sim.requests.setup_values, expected);
  EXPECT_TRUE(messages.messages.empty());
}

TEST_F(Editor, SetupCommandAbortedWritesNothing) {
  ScratchFolder folder;
  SimulatedMachine m;
  while_modal([&] { form->Button2->click(); });
  m.form->SetupMachineParameterClick();
  EXPECT_EQ(m.engine.flag_request_write_setup, 0);
}

TEST_F(Editor, SetupCommandConfirmedOutsideStandbyIsRefused) {
  ScratchFolder folder;
  MessageRecorder messages;
  SimulatedMachine m;
  while_modal([&] {
    // The machine reports that it is working while the editor is open. Standby therefore has to be
    // checked again after OK, since it may have ended since the command began.
    std::vector<uint8_t> st(28, 0);
    st[2] = 1;
    st[3] = STATE_WORKING;
    m.form->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
    form->Button_OK->click();
  });
  m.form->SetupMachineParameterClick();
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "Abort Setting");
  EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
  // Besides the message, no write request may be left behind, or a later cycle would still send
  // the record.
  EXPECT_EQ(m.engine.flag_request_write_setup, 0);
}
