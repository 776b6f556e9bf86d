// The report window: its set-up, the pickers' close-up rebuilding the memo,
// the save through the path hook, and its opening from the log viewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_database.h"
#include "log/log_text.h"
#include "log/report.h"
#include "log/ui/form_report.h"
#include "log/ui/form_show_log.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// One message box as the code under test raised it, kept so a test can count the boxes and compare
// their caption and text.
struct Message {
  std::string caption, text;
};

// Stands in for the real message box: it stores copies of both strings and answers IDOK at once,
// so no dialog stops the test run. The flags are ignored here.
int record_message(std::vector<Message>& messages, const char* caption, const char* text, int) {
  messages.push_back({caption, text});
  return IDOK;
}

// Fixture with two machines, each with its own log file, and one window that has no source yet.
// The hooks are global, so they are set before each test and reset after it.
class ReportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_scratch_folder("report_ui_");
    ASSERT_FALSE(folder.empty());
    // Must come before the window is built below, because the pickers take their starting date
    // from this clock.
    hooks().clock.set(returning(&clock));
    hooks().message_presenter.set([this](const char* caption, const char* text, int flags) {
      return record_message(messages, caption, text, flags);
    });
    // Both machines share type and port quantity, so their reports differ only by machine ID,
    // nickname and records.
    for (MACHINE_INFO* i : {&first, &second}) {
      i->set_u8(mi::deviceType, 2);
      i->set_u32(mi::maxDeviceQty, 8);
    }
    first.set_text(mi::machineID, mi::machineID_width, "SIM0000001");
    first.set_text(mi::nickName, mi::nickName_width, "First");
    second.set_text(mi::machineID, mi::machineID_width, "SIM0000002");
    second.set_text(mi::nickName, mi::nickName_width, "Second");
    first_path = folder + "/SIM0000001.QM24.LOGDATA";
    second_path = folder + "/SIM0000002.QM24.LOGDATA";
    // The dates decide what each range shows: 17 May alone takes a, 16 to 17 May takes a and b.
    // Record c exists only in the second log, so its line proves which file was read.
    Rec128 a, b, c;
    a.no(0).date(24, 5, 17, 8, 0, 0).fn(1).capacity(1000).target(1).usb(1, 2).text("first A");
    b.no(1).date(24, 5, 16, 8, 0, 0).fn(1).capacity(2000).target(1).usb(1, 2).text("first B");
    c.no(0).date(24, 5, 17, 9, 0, 0).fn(4).capacity(3000).target(1).usb(1, 2).text("second C");
    write_log(first_path, {a, b});
    write_log(second_path, {c});
    // The expected lines come from the converter itself, with false for 128-byte records, so these
    // tests check which records are shown and not how a line is laid out.
    line_a = convert_To_Text(a.data(), false);
    line_b = convert_To_Text(b.data(), false);
    line_c = convert_To_Text(c.data(), false);
    form = std::make_unique<TFormReport>();
  }
  void TearDown() override {
    // The window goes first, while hooks and folder still exist. The hooks go next, since they
    // hold pointers to this fixture and its clock, which die after the test.
    form.reset();
    reset_hooks();
    fs::remove_all(folder);
  }
  // Lays the file out as the database header followed by the raw records, back to back and in the
  // given order.
  static void write_log(const std::string& path, const std::vector<Rec128>& records) {
    auto header = make_log_database_header();
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (const Rec128& r : records) bytes.insert(bytes.end(), r.b.begin(), r.b.end());
    ASSERT_TRUE(write_file_atomically(path, bytes.data(), bytes.size()));
  }
  // Setting the dates does not rebuild the report or check the range. A test must call a close-up
  // or a refresh afterwards to see any effect.
  void set_dates(QDate start, QDate end) {
    form->start_picker()->setDate(start);
    form->end_picker()->setDate(end);
  }
  // QPlainTextEdit hands its text back with plain LF line ends, so this never equals report_text()
  // byte for byte once a report is shown. Compare the two line by line.
  std::string memo() const { return form->memo()->toPlainText().toStdString(); }

  // Today is 2024-05-17 for the window, the day of records a and c.
  FakeClock clock{LocalTime{2024, 5, 17, 10, 20, 30, 0, 5}};
  std::string folder, first_path, second_path;
  MACHINE_INFO first, second;
  std::string line_a, line_b, line_c;
  std::vector<Message> messages;
  std::unique_ptr<TFormReport> form;
};

TEST_F(ReportWindow, IsSetUpAsTheFormSays) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Report");
  EXPECT_EQ(form->font().family().toStdString(), "Courier New");
  EXPECT_EQ(form->font().pixelSize(), 16);
  // Panels and labels are looked up by object name, so renaming them in the form makes these
  // lookups return null.
  QWidget* panel = form->findChild<QWidget*>(QStringLiteral("Panel1"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->height(), 89);
  EXPECT_EQ(form->save_button()->text().toStdString(), "Save to File");
  EXPECT_EQ(form->exit_button()->text().toStdString(), "Exit");
  QLabel* label1 = form->findChild<QLabel*>(QStringLiteral("Label1"));
  QLabel* label2 = form->findChild<QLabel*>(QStringLiteral("Label2"));
  ASSERT_TRUE(label1 && label2);
  EXPECT_EQ(label1->text().toStdString(), "Start Date");
  EXPECT_EQ(label2->text().toStdString(), "End Date");
  EXPECT_TRUE(form->memo()->isReadOnly());
  EXPECT_EQ(form->memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form->start_picker()->calendarPopup());
  EXPECT_TRUE(memo().empty());
}

TEST_F(ReportWindow, SizeIsCutToTheScreenAndCentred) {
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  // The wanted size is 800 by 600, cut to the screen. On a 1024 by 768 screen the window stays 800
  // by 600 at (112, 84); on a 640 by 480 screen it fills the screen from its corner. The screen's
  // own origin is added because it need not be (0, 0).
  const int w = std::min(800, s.width()), h = std::min(600, s.height());
  EXPECT_EQ(form->size(), QSize(w, h));
  EXPECT_EQ(form->pos(), QPoint(s.x() + (s.width() - w) / 2, s.y() + (s.height() - h) / 2));
}

TEST_F(ReportWindow, BothPickersStartOnToday) {
  EXPECT_EQ(form->start_picker()->date(), QDate(2024, 5, 17));
  EXPECT_EQ(form->end_picker()->date(), QDate(2024, 5, 17));
}

TEST_F(ReportWindow, SourceAloneDoesNotBuildTheReport) {
  // Setting the source only stores path and machine; reading the log waits for a close-up or a
  // refresh.
  form->set_log_source(first_path, &first);
  EXPECT_TRUE(form->report_text().empty());
  EXPECT_EQ(form->log_database_path(), first_path);
}

TEST_F(ReportWindow, CloseUpOfEitherPickerRebuildsTheMemo) {
  form->set_log_source(first_path, &first);
  form->DateTimePicker_startCloseUp();
  // Both pickers still stand on 17 May, so record b of 16 May is left out and the loaded count is
  // 1.
  const std::string expected = make_report_header(&first, 2024, 5, 17, 2024, 5, 17) + "\r\n" + line_a + "\r\n";
  EXPECT_EQ(form->report_text(), expected);
  EXPECT_EQ(form->loaded_count(), 1);
  // the memo shows one line per CR LF and per lone LF
  const std::vector<std::string> shown = split_text_lines(memo());
  const std::vector<std::string> want = split_text_lines(expected);
  EXPECT_EQ(shown, want);

  // Widening the range by one day brings in b. It follows a although it is a day older, because
  // lines keep the file's order.
  set_dates(QDate(2024, 5, 16), QDate(2024, 5, 17));
  form->DateTimePicker_endCloseUp();
  EXPECT_EQ(form->report_text(),
            make_report_header(&first, 2024, 5, 16, 2024, 5, 17) + "\r\n" + line_a + "\r\n" + line_b + "\r\n");
  EXPECT_TRUE(messages.empty());
}

TEST_F(ReportWindow, ClosingTheCalendarIsTheCloseUp) {
  form->set_log_source(first_path, &first);
  // The calendar sits inside a popup of its own, and window() climbs to that top-level widget.
  // Hiding it is what the window must notice, even when no new date was picked; showing it must
  // build nothing.
  QWidget* popup = form->end_picker()->calendarWidget()->window();
  popup->show();
  EXPECT_TRUE(form->report_text().empty());
  popup->hide();
  EXPECT_EQ(form->report_text(), make_report_header(&first, 2024, 5, 17, 2024, 5, 17) + "\r\n" + line_a + "\r\n");
}

TEST_F(ReportWindow, StartAfterEndSaysIllegalDate) {
  form->set_log_source(first_path, &first);
  // Builds a valid report first, so there is a text and a count that the refused range could
  // wrongly change.
  form->Button1Click();
  const std::string before = form->report_text();
  set_dates(QDate(2024, 5, 18), QDate(2024, 5, 17));
  form->DateTimePicker_startCloseUp();
  EXPECT_FALSE(form->is_date_range_valid());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].text, "Illegal Date !");
  EXPECT_EQ(form->report_text(), before);
  // The count is still 1 because the dates are checked before the log is read.
  EXPECT_EQ(form->loaded_count(), 1);
}

TEST_F(ReportWindow, MissingLogSaysReadFailAndKeepsTheMemo) {
  form->set_log_source(first_path, &first);
  form->refresh_report();
  const QString shown = form->memo()->toPlainText();
  // The log vanishes between two refreshes, so the second one fails while the memo still holds the
  // first report.
  fs::remove(first_path);
  form->refresh_report();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].text, "Read Log File FAIL !");
  EXPECT_EQ(form->memo()->toPlainText(), shown);
}

TEST_F(ReportWindow, SecondMachineSeesTheFirstReportUntilACloseUp) {
  form->set_log_source(first_path, &first);
  form->refresh_report();
  const std::string first_report = form->report_text();
  form->set_log_source(second_path, &second);
  // Switching the source leaves the old machine's report in place; only the close-up below
  // replaces it with the second machine's header and line c.
  EXPECT_EQ(form->report_text(), first_report);
  form->DateTimePicker_startCloseUp();
  EXPECT_EQ(form->report_text(), make_report_header(&second, 2024, 5, 17, 2024, 5, 17) + "\r\n" + line_c + "\r\n");
}

TEST_F(ReportWindow, TooLongAPathIsNotCutToAnotherName) {
  // A path of 600 characters is refused whole and leaves the stored path empty, since a shortened
  // one could name a different file. The refresh then ends as a read failure. A path of 511
  // characters, tried below, is still stored in full.
  form->set_log_source(std::string(600, 'a'), &first);
  EXPECT_TRUE(form->log_database_path().empty());
  form->refresh_report();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Read Log File FAIL !");
  const std::string longest(511, 'b');
  form->set_log_source(longest, &first);
  EXPECT_EQ(form->log_database_path(), longest);
}

TEST_F(ReportWindow, SaveButtonWritesTheReportWhereTheHookSays) {
  form->set_log_source(first_path, &first);
  form->refresh_report();
  const std::string out = folder + "/report.txt";
  // Starts as null, so the later comparison proves both that the hook ran and that it was given
  // this window as parent.
  QWidget* asked_parent = nullptr;
  hooks().choose_report_save_path.set([&](QWidget* parent) {
    asked_parent = parent;
    return out;
  });
  form->save_button()->click();
  EXPECT_EQ(asked_parent, form.get());
  std::string saved;
  ASSERT_TRUE(read_whole_file(out, saved));
  // The file holds more than the memo's text: report_file_bytes adds the closing line ends and the
  // watermark.
  EXPECT_EQ(saved, report_file_bytes(form->report_text()));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ReportWindow, SavingAnEmptyMemoSaysSo) {
  bool asked = false;
  hooks().choose_report_save_path.set([&](QWidget*) {
    // Must stay unset: the empty report is refused before the user is asked for a path.
    asked = true;
    return std::string();
  });
  form->save_button()->click();
  EXPECT_FALSE(asked);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "ERROR !");
  EXPECT_EQ(messages[0].text, "no contents need to be saved !");
}

TEST_F(ReportWindow, ExitClosesTheModalWindowWithResultOne) {
  // exec() blocks in its own event loop, so the click is queued beforehand and runs once that loop
  // is turning. Queued after exec(), it would never be reached.
  QTimer::singleShot(0, form.get(), [this] { form->exit_button()->click(); });
  EXPECT_EQ(form->exec(), 1);
}

TEST_F(ReportWindow, ViewerSaveToTextFileOpensTheReportModally) {
  // Creates the shared window behind FormReport(), which is separate from the fixture's form.
  create_report_window();
  hooks().open_report.set(open_report_window);  // as the program wires it
  ASSERT_NE(FormReport(), nullptr);
  TForm_ShowLog viewer(&second, "Bench", second_path, folder);
  bool was_shown = false;
  std::string path_seen;
  // The trigger below does not return until the report window closes, so everything to be seen
  // while it is open happens in this queued step. It records the state, builds the report through
  // a close-up and then leaves by the exit button.
  QTimer::singleShot(0, [&] {
    TFormReport* report = FormReport();
    was_shown = report->isVisible() && report->isModal();
    path_seen = report->log_database_path();
    report->DateTimePicker_endCloseUp();
    report->exit_button()->click();
  });
  viewer.findChild<QAction*>(QStringLiteral("SaveToTextFile1"))->trigger();
  EXPECT_TRUE(was_shown);
  EXPECT_EQ(path_seen, second_path);
  EXPECT_FALSE(FormReport()->isVisible());
  // The window is only hidden after exit, not destroyed, so its report can still be read here.
  EXPECT_EQ(FormReport()->report_text(),
            make_report_header(&second, 2024, 5, 17, 2024, 5, 17) + "\r\n" + line_c + "\r\n");
  hooks().open_report.clear();
}

}  // namespace
