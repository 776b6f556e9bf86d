// The log viewer over real log database files: the rows it loads from the
// file's end with their exact cell texts, headings by device type, live rows,
// failed loads, the position file and the two ways it is opened.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_cells.h"
#include "log/log_database.h"
#include "log/ui/form_show_log.h"
#include "log/ui/log_viewer_windows.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

struct Message {
  std::string caption, text;
};

// Stands in for the message box: the text is kept for the test to check, and returning IDOK at
// once lets the caller go on as if the user had confirmed it.
int record_message(std::vector<Message>& messages, const char* caption, const char* text, int) {
  messages.push_back({caption, text});
  return IDOK;
}

// Gives each test a folder and a machine of its own. The viewer loads its file while it is being
// constructed, so a test sets the fields of info and writes the log before it calls open().
class LogViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_scratch_folder("log_ui_");
    ASSERT_FALSE(folder.empty());
    // The hook captures this fixture, so it must not outlive the test; reset_hooks() in TearDown
    // drops it.
    hooks().message_presenter.set([this](const char* caption, const char* text, int flags) {
      return record_message(messages, caption, text, flags);
    });
    info.set_u8(mi::support_LogRecord, 1);
    // Device type 2 gets the "VID-PID-Serial No." heading, which fits the USB ids that the
    // builders below put into each record.
    info.set_u8(mi::deviceType, 2);
    info.set_text(mi::machineID, mi::machineID_width, "SIM0000128");
    path = folder + "/SIM0000128.QM24.LOGDATA";
  }
  void TearDown() override {
    reset_hooks();
    fs::remove_all(folder);
  }
  // Puts a valid header in front of the records, so an empty vector gives a header-only log, which
  // is a good file with no rows. An empty file name means the fixture's own path. A failed write
  // ends only this helper, not the test that called it.
  void write_log(const std::vector<uint8_t>& records, const std::string& file = std::string()) {
    std::vector<uint8_t> bytes;
    auto header = make_log_database_header();
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), records.begin(), records.end());
    ASSERT_TRUE(write_file_atomically(file.empty() ? path : file, bytes.data(), bytes.size()));
  }
  // The form gets the address of info, not a copy, so info must live as long as the form.
  // Destroying the form writes its position file into the same folder.
  std::unique_ptr<TForm_ShowLog> open(const std::string& title = "Bench A(1.02)") {
    return std::make_unique<TForm_ShowLog>(&info, title, path, folder);
  }
  // Reads the cells through the model, as the grid does, so the texts compared are the ones
  // displayed. The row must exist; callers check rowCount() first where a wrong count is possible.
  static std::vector<std::string> row_texts(const TForm_ShowLog& form, int row) {
    std::vector<std::string> texts;
    texts.reserve(LOG_GRID_COLUMNS);
    for (int c = 0; c < LOG_GRID_COLUMNS; ++c)
      texts.push_back(form.model()->data(form.model()->index(row, c)).toString().toStdString());
    return texts;
  }
  // Turns the cells into the same type as row_texts() returns, so that a mismatch prints both rows
  // in full.
  static std::vector<std::string> expected(const LogRowCells& cells) { return {cells.begin(), cells.end()}; }

  std::string folder;
  std::string path;
  MACHINE_INFO info;
  std::vector<Message> messages;
};

// File record k (1-based) of a varied 128-byte log: number k - 1, its own port and date.
Rec128 record128(uint32_t k) {
  // The remainders keep each date valid: months 1 to 12 and days 1 to 28, which every month has.
  // For k = 2 this gives 2022-03-03 02:02:02 on port 2. The stored number is one less than the
  // number shown, so k = 2 stores 1 and reads "00002".
  Rec128 r;
  r.no(k - 1).date(22, uint8_t(1 + k % 12), uint8_t(1 + k % 28), uint8_t(k % 24), uint8_t(k % 60), uint8_t(k % 59));
  // The cells derive from these: 2048 sectors of data read "1.0MB", 100 + 200 seconds read
  // "05:00", and the capacity differs per record, so a row taken from the wrong place shows up.
  r.port(uint16_t(k % 16)).fn(5).data(2048).times(9, 100, 200).capacity(15728640 + k).target(1);
  r.usb(0x0951, 0x1666).text("KEY" + std::to_string(k));
  return r;
}

// Builds the records back to back without a header, which write_log() adds. Record k therefore
// starts at byte (k - 1) * 128 of the result.
std::vector<uint8_t> log128(uint32_t count) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(count) * 128);
  for (uint32_t k = 1; k <= count; ++k) {
    Rec128 r = record128(k);
    bytes.insert(bytes.end(), r.b.begin(), r.b.end());
  }
  return bytes;
}

}  // namespace

// One record more than the 10000 the viewer loads, so exactly the oldest must drop out. Positions
// count from 0: first loaded position 1 is file record 2, and row r holds record r + 2.
TEST_F(LogViewer, FileOf10001RecordsShowsRecords2To10001) {
  const std::vector<uint8_t> records = log128(10001);
  write_log(records);
  auto form = open();
  ASSERT_TRUE(messages.empty());
  ASSERT_EQ(form->model()->rowCount(), 10000);
  EXPECT_EQ(form->first_loaded_position(), 1u);
  // the worked cells of the first row shown (file record 2) and of the last
  EXPECT_EQ(row_texts(*form, 0),
            (std::vector<std::string>{"00002", "2022-03-03 02:02:02", "2", "PASS", "COPY+COMPARE(DATA,1.0MB)", "05:00",
                                      "7680.0MB(15728642)", "0951h 1666h [KEY2]"}));
  // Record 10001 has 15738641 sectors, which is 7684.88 MB at 2048 sectors per MB; the cell cuts
  // the second decimal off rather than rounding up to 7684.9.
  EXPECT_EQ(row_texts(*form, 9999),
            (std::vector<std::string>{"10001", "2022-06-06 17:41:30", "1", "PASS", "COPY+COMPARE(DATA,1.0MB)", "05:00",
                                      "7684.8MB(15738641)", "0951h 1666h [KEY10001]"}));
  // every row is its own file record, in file order
  for (int row = 0; row < 10000; ++row) {
    Rec128 r = record128(uint32_t(row) + 2);
    ASSERT_EQ(row_texts(*form, row), expected(log_row_cells(r.data(), false))) << "row " << row;
  }
  // only the records shown are held
  EXPECT_TRUE(std::equal(records.begin() + 128, records.end(), form->model()->stored(0)));
}

// The other side of the limit: with exactly 10000 records none may be dropped, so the first row is
// record 1.
TEST_F(LogViewer, FileOf10000RecordsShowsThemAll) {
  write_log(log128(10000));
  auto form = open();
  ASSERT_EQ(form->model()->rowCount(), 10000);
  EXPECT_EQ(row_texts(*form, 0)[0], "00001");
  EXPECT_EQ(row_texts(*form, 9999)[0], "10000");
}

TEST_F(LogViewer, RecordsOf256BytesAndATrailingPart) {
  // The record length comes from this flag of the machine, not from the file, so it has to be set
  // before the viewer opens.
  info.set_u8(mi::flag_log_record_256, 1);
  std::vector<uint8_t> bytes;
  for (uint32_t k = 0; k < 3; ++k) {
    Rec256 r;
    // The numbers run from 99997 to 99999 and are shown one higher, which crosses from five digits
    // to six: "99998" to "100000". Five digits is a minimum width, not a cut.
    r.no(99997 + k).fn(1).port(uint16_t(10 + k)).capacity(31116288).data(1048576).times(65, 60, 0).target(1);
    r.usb(0x1234, 0xABCD).text("STICK");
    bytes.insert(bytes.end(), r.b.begin(), r.b.end());
  }
  // The records now take 3 * 256 + 100 = 868 bytes, and only the 3 whole ones may count.
  bytes.resize(bytes.size() + 100, 0xEE);  // part of a record: not a row
  write_log(bytes);
  auto form = open();
  ASSERT_EQ(form->model()->rowCount(), 3);
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(row_texts(*form, row), expected(log_row_cells(bytes.data() + row * 256, true)));
  EXPECT_EQ(row_texts(*form, 0)[0], "99998");
  EXPECT_EQ(row_texts(*form, 2)[0], "100000");
  EXPECT_EQ(row_texts(*form, 1)[2], "11");
  EXPECT_EQ(row_texts(*form, 1)[7], "1234h ABCDh [STICK]");
}

TEST_F(LogViewer, HeadingsAndWidthsByDeviceType) {
  const struct {
    uint8_t deviceType;
    const char* last;
  } cases[] = {
      {3, "MID OID Name Revision  YearMonth Serial No."}, {4, "MID OID Name Revision  YearMonth Serial No."},
      {6, "MID OID Name Revision  YearMonth Serial No."}, {2, "VID-PID-Serial No."},
      {7, "VID-PID-Serial No."},  {8, "VID-PID-Serial No."},  {9, "VID-PID-Serial No."},
      {15, "VID-PID-Serial No."}, {16, "VID-PID-Serial No."}, {5, "Model,Version,SerialNo."},
      {0, "media info"},          {1, "media info"},          {10, "media info"},
      {255, "media info"},
  };
  const char* fixed[7] = {"  No.", "Date-Time", "Port", "Result", "Function", "RUN Time", "Capacity(Sector)"};
  const int widths[8] = {50, 180, 40, 130, 350, 70, 160, 540};
  for (const auto& c : cases) {
    // The heading of the last column is chosen when the form is built, so each case sets the type
    // first and opens a new viewer.
    info.set_u8(mi::deviceType, c.deviceType);
    auto form = open();
    QAbstractItemModel* model = form->model();
    ASSERT_EQ(model->columnCount(), 8);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString().toStdString(), fixed[i]) << int(c.deviceType);
    EXPECT_EQ(model->headerData(7, Qt::Horizontal).toString().toStdString(), c.last) << int(c.deviceType);
    // the number, result and capacity columns widen to their widest texts
    for (int i = 0; i < 8; ++i) {
      // These three columns depend on the fonts of the desktop, so only a lower bound can be
      // checked; the others must match exactly.
      if (i == 0 || i == 3 || i == 6)
        EXPECT_GE(form->grid()->horizontalHeader()->sectionSize(i), widths[i]);
      else
        EXPECT_EQ(form->grid()->horizontalHeader()->sectionSize(i), widths[i]);
    }
  }
  // the missing log file of this test is reported once per viewer, and the viewer opens all the same
  EXPECT_EQ(messages.size(), std::size(cases));
}

TEST_F(LogViewer, FormResourceAndTitle) {
  write_log({});
  auto form = open("Right bench(2.01)");
  EXPECT_EQ(form->windowTitle().toStdString(), "LOG Data");
  EXPECT_EQ(form->group_box()->title().toStdString(), "Right bench(2.01)");
  // With no position file in the new folder, the form keeps its built-in place and size.
  EXPECT_EQ(form->pos(), QPoint(626, 230));
  EXPECT_EQ(form->size(), QSize(550, 564));
  EXPECT_FALSE(form->position_loaded());
  // The action is found by its object name; findChild() gives null for an unknown name, so the
  // pointer is checked before use.
  QAction* save = form->findChild<QAction*>(QStringLiteral("SaveToTextFile1"));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text().toStdString(), "SaveToTextFile");
  save->trigger();  // the report window comes later: nothing happens yet
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form->grid()->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_EQ(form->grid()->editTriggers(), QAbstractItemView::NoEditTriggers);

  form->set_title("Renamed(2.01)");
  EXPECT_EQ(form->group_box()->title().toStdString(), "Renamed(2.01)");
  // A long title is cut to 127 characters: 200 go in, 127 are shown.
  form->set_title(std::string(200, 'n'));
  EXPECT_EQ(form->group_box()->title().size(), 127);
  form->set_title("Caf\xc3\xa9");
  EXPECT_EQ(form->group_box()->title(), QString::fromUtf8("Caf\xc3\xa9"));
  // A lone E9 byte starts a UTF-8 sequence that never ends, so the title falls back to Latin-1,
  // where the same byte is the accented e.
  form->set_title("Caf\xe9");  // not UTF-8: every byte still shows
  EXPECT_EQ(form->group_box()->title(), QString::fromLatin1("Caf\xe9"));
}

TEST_F(LogViewer, GridAndBoxFonts) {
  write_log({});
  auto form = open("Right bench(2.01)");
  // family() gives the name that was asked for, so this holds even on a desktop that substitutes
  // another font.
  EXPECT_EQ(form->group_box()->font().family().toStdString(), "Courier New");
  EXPECT_EQ(form->group_box()->font().pointSize(), 12);
  EXPECT_EQ(form->grid()->font().family().toStdString(), "Courier New");
  EXPECT_EQ(form->grid()->font().pointSize(), 11);
  EXPECT_EQ(form->group_box()->palette().color(QPalette::Window), QColor(192, 192, 192));
}

namespace {
// Kept outside the fixture because record_report() is a plain function and has no object to write
// to.
std::string opened_path;
const MACHINE_INFO* opened_info = nullptr;
void record_report(QWidget*, const std::string& log_database_path, const MACHINE_INFO* info) {
  opened_path = log_database_path;
  opened_info = info;
}
}  // namespace

TEST_F(LogViewer, SaveToTextFileHandsTheReportItsSource) {
  write_log({});
  auto form = open();
  // Set only after the form is open: the action has to look the hook up when it is triggered, not
  // when the form is built.
  hooks().open_report.set(record_report);
  form->findChild<QAction*>(QStringLiteral("SaveToTextFile1"))->trigger();
  hooks().open_report.clear();
  EXPECT_EQ(opened_path, path);
  // Compares addresses: the report must get the caller's own machine info, not a copy of it.
  EXPECT_EQ(opened_info, &info);
}

TEST_F(LogViewer, EmptyLogShowsOnlyTheHeadings) {
  write_log({});
  auto form = open();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form->model()->rowCount(), 0);
}

TEST_F(LogViewer, FailedLoadsShowTheirNameAndOpenWithHeadingsOnly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;  // empty: no file at all
    const char* text;
  };
  auto header = make_log_database_header();
  std::vector<uint8_t> whole(header.begin(), header.end());
  Rec128 r = record128(1);
  whole.insert(whole.end(), r.b.begin(), r.b.end());
  // Starting from one good file, each variant breaks one thing, so each error can have only one
  // cause. 300 bytes end inside the 512-byte header; the other two change a single header byte and
  // keep the full length.
  std::vector<uint8_t> title = whole, version = whole, short_file(whole.begin(), whole.begin() + 300);
  title[99] = 'X';
  version[121] = '9';
  const Case cases[] = {{"missing", {}, "DATABASE_NOT_EXIST"},
                        {"short", short_file, "DATABASE_CORRUPT"},
                        {"title", title, "DATABASE_WRONG_TITLE"},
                        {"version", version, "DATABASE_WRONG_VERSION"}};
  for (const Case& c : cases) {
    // Removes what the last case left; without this the "missing" case would depend on the order
    // of the list.
    fs::remove(path);
    if (!c.file.empty()) {
      ASSERT_TRUE(write_file_atomically(path, c.file.data(), c.file.size()));
    }
    messages.clear();
    auto form = open();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].caption, "Message");
    EXPECT_EQ(messages[0].text, c.text) << c.name;
    EXPECT_EQ(form->model()->rowCount(), 0) << c.name;
    // the viewer reads only: the file is as it was
    std::vector<uint8_t> after;
    if (!c.file.empty()) {
      ASSERT_TRUE(read_whole_file(path, after));
      EXPECT_EQ(after, c.file) << c.name;
    } else {
      EXPECT_FALSE(file_exists(path));
    }
  }
}

TEST_F(LogViewer, MachineWithoutLogOpensWithoutLoading) {
  write_log(log128(3));
  // The file holds three good records, so the empty grid can only come from this flag.
  info.set_u8(mi::support_LogRecord, 0);
  auto form = open();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form->model()->rowCount(), 0);
}

TEST_F(LogViewer, LiveRowsAreAppendedAndScrolledIntoView) {
  write_log(log128(200));
  MachineLogWindowArgs args;
  args.machine_info = &info;
  args.title = "Bench A(1.02)";
  args.log_database_path = path;
  args.database_folder = folder;
  std::unique_ptr<MachineLogWindow> window(make_machine_log_window(args));
  // The form belongs to the window; this pointer must not be used once the window is reset.
  TForm_ShowLog* form = log_viewer_form(window.get());
  ASSERT_NE(form, nullptr);
  window->show_window();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isModal());
  ASSERT_EQ(form->model()->rowCount(), 200);

  Rec128 fresh = record128(201);
  // The zero bytes after LIVE must not reach the cell, which reads "[LIVE]".
  fresh.port(7).text(std::string("LIVE") + std::string(8, '\0'));
  window->add_log_record(fresh.data(), 128);
  ASSERT_EQ(form->model()->rowCount(), 201);
  EXPECT_EQ(row_texts(*form, 200), expected(log_row_cells(fresh.data(), false)));
  EXPECT_EQ(row_texts(*form, 200)[0], "00201");
  EXPECT_EQ(row_texts(*form, 200)[7], "0951h 1666h [LIVE]");
  // Lets Qt run the pending layout and scroll events; the scroll bar is read only after that.
  QApplication::processEvents();
  QScrollBar* bar = form->grid()->verticalScrollBar();
  // Without this the next check could pass with nothing to scroll, where value and maximum are
  // both 0.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // the stored record is the caller's, unchanged
  EXPECT_TRUE(std::equal(fresh.b.begin(), fresh.b.end(), form->model()->stored(200)));

  // a record of the other layout's length is not shown
  Rec256 other;
  window->add_log_record(other.data(), 256);
  EXPECT_EQ(form->model()->rowCount(), 201);

  // live rows are not cut to the loaded limit
  for (uint32_t k = 0; k < 3; ++k) window->add_log_record(record128(202 + k).data(), 128);
  EXPECT_EQ(form->model()->rowCount(), 204);
  window->set_title("Renamed(1.02)");
  EXPECT_EQ(form->group_box()->title().toStdString(), "Renamed(1.02)");

  // A QPointer turns null when its object is destroyed, so it can be asked after the window is
  // gone, unlike form.
  QPointer<TForm_ShowLog> alive(form);
  window.reset();  // the machine window goes, and its viewer with it
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(file_exists(folder + "/SIM0000128.qm4.log.par"));
}

TEST_F(LogViewer, PositionFileWrittenOnDestroyAndReadBack) {
  write_log({});
  const std::string par = folder + "/SIM0000128.qm4.log.par";
  {
    // The inner scope destroys this form, and so writes the file, before the file is read below.
    auto form = open();
    EXPECT_EQ(form->position_file_path(), par);
    form->move(100, 50);
    form->resize(600, 400);
  }
  std::string text;
  ASSERT_TRUE(read_whole_file(par, text));
  // The first line names the machine; the second is top, left, width, height. move(100, 50) sets x
  // before y, so the file has 50 before 100.
  EXPECT_EQ(text, "SIM0000128 \r\n50 100 600 400 \r\n");
  auto again = open();
  EXPECT_TRUE(again->position_loaded());
  EXPECT_EQ(again->pos(), QPoint(100, 50));
  EXPECT_EQ(again->size(), QSize(600, 400));
}

TEST_F(LogViewer, PositionFileOfAnotherMachineOrWithoutFourNumbersIsIgnored) {
  write_log({});
  const std::string par = folder + "/SIM0000128.qm4.log.par";
  for (const char* content : {"SIM0000999 \r\n50 100 600 400 \r\n", "SIM0000128 \r\n50 100 600\r\n", "SIM0000128 \r\n"}) {
    // Written afresh in each round, since a viewer that goes out of scope can write its own
    // position to the same file.
    ASSERT_TRUE(write_text_file_atomically(par, content));
    auto form = open();
    EXPECT_FALSE(form->position_loaded()) << content;
    EXPECT_EQ(form->pos(), QPoint(626, 230)) << content;
    EXPECT_EQ(form->size(), QSize(550, 564)) << content;
  }
}

TEST_F(LogViewer, OfflineViewerIsModalAndDeletedOnClose) {
  write_log(log128(10001));
  QPointer<TForm_ShowLog> seen;
  bool modal = false;
  int rows = -1;
  std::string first;
  // Must be queued before the viewer runs: the call below returns only after the viewer closes, so
  // the checks and the close happen from inside its event loop.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TForm_ShowLog*>(w);
      if (form && form->isVisible()) seen = form;
    }
    if (!seen) return;
    // Everything is copied out before close(), because the form is deleted by it and cannot be
    // asked afterwards.
    modal = seen->isModal();
    rows = seen->model()->rowCount();
    first = row_texts(*seen, 0)[0];
    seen->move(10, 20);
    seen->close();
  });
  run_offline_log_viewer(nullptr, &info, "Bench A(1.02)", path, folder);
  EXPECT_TRUE(modal);
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(first, "00002");
  EXPECT_TRUE(seen.isNull());  // deleted when it closed
  std::string text;
  ASSERT_TRUE(read_whole_file(folder + "/SIM0000128.qm4.log.par", text));
  // Checks only the start of the file: move(10, 20) is stored as top 20, left 10, and the size
  // that follows is left open.
  EXPECT_EQ(text.rfind("SIM0000128 \r\n20 10 ", 0), 0u) << text;
}

// One record of the largest numbers in each layout: no cell of the number,
// result and capacity columns is cut short in this desktop's fonts.
TEST_F(LogViewer, TheWidestValuesAreShownWhole) {
  for (bool record256 : {false, true}) {
    SCOPED_TRACE(record256 ? "256-byte records" : "128-byte records");
    info.set_u8(mi::flag_log_record_256, record256 ? 1 : 0);
    if (record256) {
      Rec256 r;
      // The 256-byte layout takes 64-bit fail counts and capacities, the 128-byte one 32-bit
      // values, so each layout has its own widest text.
      r.no(0xFFFFFFFFu).fn(1).result(2).fail(~uint64_t(0)).capacity(~uint64_t(0)).sector(65535).port(255);
      write_log(std::vector<uint8_t>(r.b.begin(), r.b.end()));
    } else {
      Rec128 r;
      r.no(0xFFFFFFFFu).fn(1).result(2).fail(0xFFFFFFFFu).capacity(0xFFFFFFFFu).sector(65535).port(255);
      write_log(std::vector<uint8_t>(r.b.begin(), r.b.end()));
    }
    auto form = open();
    ASSERT_EQ(form->model()->rowCount(), 1);
    form->show();
    QTableView* grid = form->grid();
    const QFontMetrics fm(grid->font());
    // the room a cell gives its text: the section less the grid line and a
    // focus margin on each side
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    for (int column : {0, 3, 6}) {
      const QString text = form->model()->data(form->model()->index(0, column)).toString();
      // For a column 50 wide and a margin of 3, the text has 50 - 1 - 6 = 43 pixels.
      const int room = grid->columnWidth(column) - 1 - 2 * margin;
      // elidedText() returns the text unchanged when it fits and shortens it with an ellipsis when
      // it does not, so equality means nothing is cut.
      EXPECT_EQ(fm.elidedText(text, Qt::ElideRight, room), text) << column << " " << text.toStdString();
      EXPECT_GE(grid->columnWidth(column), log_column_width(column)) << column;
    }
    // The stored number 4294967295 is shown one higher, which no longer fits in 32 bits; the sum
    // must not wrap round to 0.
    EXPECT_EQ(form->model()->data(form->model()->index(0, 0)).toString().toStdString(), "4294967296");
    // the others keep their design widths
    EXPECT_EQ(grid->columnWidth(4), log_column_width(4));
    form->hide();
  }
}
