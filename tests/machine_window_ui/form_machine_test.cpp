// The machine window built from a MACHINE_INFO: widget geometry, port lines
// after deliveries, menus, commands and their refusals, the position file and
// a machine that leaves while a dialog of its window is open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "common/files.h"
#include "common/hooks.h"
#include "common/text_helpers.h"
#include "link/command_machine.h"
#include "link/machine_windows.h"
#include "log/machine_log_window.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/machine_texts.h"
#include "test_support.h"

namespace {

// Builds the real form straight from a shape, without the factory, and finds its widgets by object
// name. The names are therefore part of what these tests fix: a renamed widget is reported as
// missing.
struct Window {
  explicit Window(const MachineShape& shape, const std::string& caption = "Bench (DX-16 version:1.2.3)")
      : info(make_info(shape)), engine(&info) {
    form = std::make_unique<TFormMachine>(nullptr, &engine, &info, "DATABASE", "DATABASE/x.QM24.LOGDATA", caption,
                                          nullptr);
  }
  // Port boxes within the machine box; every other widget within its parent.
  QRect geometry_of(const char* name) const {
    QWidget* w = form->findChild<QWidget*>(QString::fromLatin1(name));
    // A missing widget gives an empty rectangle, so the comparison in the test fails instead of
    // the test crashing.
    if (!w) return QRect();
    if (QString::fromLatin1(name).startsWith(QStringLiteral("portBox"))) {
      QWidget* box = form->findChild<QWidget*>(QStringLiteral("machineBox"));
      // mapTo adds up the offsets of all parents between the port box and the machine box, so the
      // expected numbers do not depend on how the boxes are nested.
      return QRect(w->mapTo(box, QPoint(0, 0)), w->size());
    }
    return w->geometry();
  }
  QLineEdit* edit(const QString& name) const { return form->findChild<QLineEdit*>(name); }
  // The first number is the line within the box, 1 or 2, and the second is the port: line(2, 5)
  // finds "portLine2_5". The display counts its lines from 0, so its line k is line k + 1 here.
  PortLineWidget* line(int which, uint32_t port) const {
    return form->findChild<PortLineWidget*>(QStringLiteral("portLine%1_%2").arg(which).arg(port));
  }
  QAction* action(const char* name) const { return form->findChild<QAction*>(QString::fromLatin1(name)); }
  // Sends a status as a delivery with a null PORT_DATA, so no length comes with it. Title, latch,
  // menus and blanking all follow from this one call.
  void status(uint8_t function, uint8_t state = 0, uint8_t byte5 = 0) {
    std::vector<uint8_t> st = make_status(function, state, byte5);
    form->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  }
  // The order of these three members matters. The engine keeps the address of info and the form
  // gets the addresses of both, so they are built in this order and the form is destroyed first.
  MACHINE_INFO info;
  COMMAND_MACHINE engine;
  std::unique_ptr<TFormMachine> form;
};

QRect rect(int left, int top, int width, int height) { return QRect(left, top, width, height); }

// A line edit paints its background with the palette's Base colour, so a port line's colour can be
// read without drawing anything.
QColor base_of(QWidget* e) { return e->palette().color(QPalette::Base); }

}  // namespace

// ---------------------------------------------------------------- geometry

TEST(MachineWindowBuild, LayoutType1With121PortsHasTheWorkedSizes) {
  ScratchFolder folder;
  MessageRecorder messages;
  MachineShape s;
  s.machine_type = 1;
  s.ports = 121;
  Window w(s);
  ASSERT_TRUE(w.form->ui_ready());
  // Port 0 is the master; the other 120 make 15 columns of eight at a pitch of 112, or 1680
  // pixels, and the panel is 18 wider. The form adds 20 to the panel's width and 70 to its height,
  // as in the default layout.
  EXPECT_EQ(w.geometry_of("machinePanel"), rect(0, 0, 1698, 540));
  EXPECT_EQ(w.form->width(), 1718);
  EXPECT_EQ(w.form->height(), 610);
  EXPECT_EQ(w.geometry_of("jobTitle"), rect(10, 30, 400, 24));
  // master port beside the title, the others in columns of eight from the right
  EXPECT_EQ(w.geometry_of("portBox0"), rect(570, 14, 108, 52));
  // Port 1 starts the rightmost column, number 14, at 14 * 112 + 6 = 1574. Port 9 starts the next
  // one to the left at 1462, and port 120 ends the leftmost column in row 7 at 7 * 56 + 76 = 468.
  EXPECT_EQ(w.geometry_of("portBox1"), rect(14 * 112 + 6, 76, 108, 52));
  EXPECT_EQ(w.geometry_of("portBox9"), rect(13 * 112 + 6, 76, 108, 52));
  EXPECT_EQ(w.geometry_of("portBox120"), rect(6, 7 * 56 + 76, 108, 52));
  // These positions are within the port box: the upper line starts at 16 and is 18 high, so the
  // lower one starts at 34.
  EXPECT_EQ(w.geometry_of("portLine1_5"), rect(2, 16, 107, 18));
  EXPECT_EQ(w.geometry_of("portLine2_5"), rect(2, 34, 107, 18));
  EXPECT_EQ(w.geometry_of("saveScreenButton"), rect(730, 20, 160, 34));
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox0")->title(), "#00");
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox120")->title(), "#120");
  EXPECT_EQ(w.form->findChild<QPushButton*>("saveScreenButton")->text(), QString::fromUtf8("儲存畫面"));
  // Ports run from 0 to 120, so the 121 ports end at "#120". This layout numbers its boxes from
  // "#00", while the default layout starts at "#01".
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox121"), nullptr);
  EXPECT_TRUE(messages.messages.empty());
}

TEST(MachineWindowBuild, DefaultLayoutWith16PortsInRowsOfEight) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  ASSERT_TRUE(w.form->ui_ready());
  EXPECT_EQ(w.geometry_of("machinePanel"), rect(0, 0, 1130, 298));
  EXPECT_EQ(w.form->width(), 1150);
  EXPECT_EQ(w.form->height(), 368);
  // Eight boxes of 135 with seven gaps of 4 and 12 for the edges give 1120. Two rows of 70 under a
  // top of 112, with a gap of 16 and 10 at the bottom, give 278.
  EXPECT_EQ(w.geometry_of("machineBox"), rect(5, 5, 8 * 135 + 7 * 4 + 12, 2 * 70 + 112 + 16 + 10));
  EXPECT_EQ(w.geometry_of("jobTitle"), rect(10, 30, 450, 30));
  EXPECT_EQ(w.geometry_of("portBox0"), rect(6, 112, 135, 70));
  // Port 9 is the second box of the second row: one column step is 135 + 4 = 139 and one row step
  // is 70 + 16 = 86.
  EXPECT_EQ(w.geometry_of("portBox9"), rect(139 + 6, 86 + 112, 135, 70));
  EXPECT_EQ(w.geometry_of("portLine1_0"), rect(2, 16, 131, 25));
  EXPECT_EQ(w.geometry_of("portLine2_0"), rect(2, 41, 131, 25));
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox0")->title(), "#01");
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox9")->title(), "#10");
  EXPECT_EQ(w.form->findChild<QPushButton*>("saveScreenButton"), nullptr);
  // The box title is the nickname followed by the version in brackets. The window title is the
  // caption exactly as it was handed in.
  EXPECT_EQ(w.form->findChild<QGroupBox*>("machineBox")->title(), "Bench(1.2.3)");
  EXPECT_EQ(w.form->windowTitle(), "Bench (DX-16 version:1.2.3)");
  // the log count on the title's line, 10 pixels after its label
  const QRect label = w.geometry_of("logLabel");
  EXPECT_EQ(label.topLeft(), QPoint(10 + 450 + 10, 30));
  const QRect count = w.geometry_of("logCount");
  EXPECT_EQ(count.topLeft(), QPoint(label.left() + label.width() + 10, 30));
  // the design size the least, more where this desktop's font needs it
  EXPECT_GE(count.width(), 80);
  EXPECT_GE(count.height(), label.height());
  // The form is never shown here, so isVisible() would be false for all its widgets. isVisibleTo()
  // tells whether the edit would appear once the form is shown.
  EXPECT_TRUE(w.edit("logCount")->isVisibleTo(w.form.get()));
  EXPECT_EQ(w.line(1, 3)->font().family(), "Courier New");
  EXPECT_EQ(base_of(w.line(1, 3)), QColor(255, 255, 255));
}

TEST(MachineWindowBuild, FontsOfTheControls) {
  ScratchFolder folder;
  // Puts family and point size into one text, so a failure prints both. A widget that is not found
  // gives "none" and fails the comparison without being dereferenced.
  auto family_and_size = [](const QWidget* w) {
    return w ? w->font().family().toStdString() + " " + std::to_string(w->font().pointSize()) : std::string("none");
  };
  MachineShape s;
  Window w(s);
  EXPECT_EQ(w.form->font().family(), "Courier New");
  // This font is set in pixels, for which Qt reports a point size of -1, so it is checked apart
  // from the fonts below.
  EXPECT_EQ(w.form->font().pixelSize(), 16);
  EXPECT_EQ(family_and_size(w.form->findChild<QWidget*>("machineBox")), "Courier New 12");
  EXPECT_EQ(family_and_size(w.edit("jobTitle")), "Book Antiqua 24");
  EXPECT_TRUE(w.edit("jobTitle")->font().bold());
  EXPECT_EQ(family_and_size(w.edit("secondTitle")), "Courier New 12");
  EXPECT_EQ(family_and_size(w.form->findChild<QWidget*>("logLabel")), "Book Antiqua 12");
  EXPECT_EQ(family_and_size(w.edit("logCount")), "Book Antiqua 16");
  EXPECT_EQ(family_and_size(w.form->findChild<QWidget*>("portBox3")), "Courier New 12");
  EXPECT_EQ(family_and_size(w.line(2, 3)), "Courier New 12");

  // A Window makes its own MACHINE_INFO from the shape when it is constructed. Changing s now
  // affects the window made next and leaves w alone.
  s.machine_type = 1;
  s.ports = 121;
  Window t(s);
  EXPECT_EQ(family_and_size(t.edit("jobTitle")), "Book Antiqua 20");
  EXPECT_EQ(family_and_size(t.edit("secondTitle")), "Courier New 12");
  EXPECT_EQ(family_and_size(t.form->findChild<QWidget*>("saveScreenButton")), "Courier New 14");
  EXPECT_EQ(family_and_size(t.form->findChild<QWidget*>("portBox3")), "Courier New 10");
  EXPECT_EQ(family_and_size(t.line(1, 3)), "Courier New 10");
}

TEST(MachineWindowBuild, LayoutType2With41PortsWidensThePanelTo800) {
  ScratchFolder folder;
  MachineShape s;
  s.machine_type = 2;
  s.ports = 41;
  Window w(s);
  // Port 0 is the master, and the other 40 ports need five columns at a pitch of 126, or 630
  // pixels. That is less than 800, so the least width decides.
  EXPECT_EQ(w.geometry_of("machinePanel").width(), 800);
  EXPECT_EQ(w.geometry_of("portBox1"), rect(6, 76, 122, 52));
  // Here the columns fill from the left: port 9 opens the second column at 132. Layout type 1
  // starts from the right instead.
  EXPECT_EQ(w.geometry_of("portBox9"), rect(126 + 6, 76, 122, 52));
  EXPECT_NE(w.form->findChild<QPushButton*>("saveScreenButton"), nullptr);
}

TEST(MachineWindowBuild, ImageBankMachineStartsItsGridAt240) {
  ScratchFolder folder;
  MachineShape s;
  s.image_bank = 1;
  Window w(s);
  const MachineLayout& layout = w.form->layout();
  ASSERT_TRUE(layout.has_image_bank_box);
  // The source image box runs from 20 to 220, and the grid starts 20 pixels below it. Without the
  // box it starts at 112.
  EXPECT_EQ(w.geometry_of("portBox0").top(), 240);
  const QRect box = w.geometry_of("sourceImageBox");
  EXPECT_EQ(box, rect(layout.image_bank_box.left, layout.image_bank_box.top, layout.image_bank_box.width,
                      layout.image_bank_box.height));
  EXPECT_EQ(box.top(), 20);
  EXPECT_EQ(box.height(), 200);
  EXPECT_EQ(w.form->findChild<QGroupBox*>("sourceImageBox")->title(), "Source Image");
  // the log label under the title
  EXPECT_EQ(w.geometry_of("logLabel").topLeft(), QPoint(10, 30 + 30 + 10));
  // the machine box ends 10 pixels under the last port box
  const QRect last = w.geometry_of("portBox15");
  // QRect::bottom() is top + height - 1, so 1 is added to reach the real lower edge before the
  // margin of 10.
  EXPECT_EQ(w.geometry_of("machineBox").height(), last.bottom() + 1 + 10);
}

TEST(MachineWindowBuild, MachineTextsThatAreNotUtf8ShowAsLatin1) {
  ScratchFolder folder;
  MachineShape s;
  // A lone 0xE9 is not valid UTF-8, so it is read as Latin-1 and gives the accented e. The two
  // bytes C3 A9 further down are valid UTF-8 for the same letter, so both windows must show the
  // same title.
  s.nick = "Caf\xe9";
  Window w(s);
  EXPECT_EQ(w.form->findChild<QGroupBox*>("machineBox")->title(), QString::fromUtf8("Café(1.2.3)"));
  s.nick = "Caf\xc3\xa9";
  Window u(s);
  EXPECT_EQ(u.form->findChild<QGroupBox*>("machineBox")->title(), QString::fromUtf8("Café(1.2.3)"));
}

TEST(MachineWindowBuild, MoreThan256PortsBuildsNothingAndRefusesCommands) {
  ScratchFolder folder;
  // The recorder has to exist before the window, because the message about too many ports comes
  // while the window is being constructed.
  MessageRecorder messages;
  MachineShape s;
  // One more than the 256 ports a window can hold. The job flag is set too, so the copy command
  // below is refused for want of standby and not because the machine lacks PC jobs.
  s.ports = 257;
  s.pc_job = 1;
  Window w(s);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "");
  EXPECT_EQ(messages.messages[0].text, "Wrong (totalPortQty > MAX_PORT_PER_MACHINE)");
  EXPECT_FALSE(w.form->ui_ready());
  EXPECT_EQ(w.form->findChild<QGroupBox*>("portBox0"), nullptr);
  EXPECT_EQ(w.form->findChild<QLineEdit*>("jobTitle"), nullptr);
  // None of these calls may touch the title, count or port widgets, since they were not created.
  // Function 0 does not make such a window count as standby either, which is why the copy after it
  // is refused.
  w.status(0);
  w.form->show_log_count(7);
  std::vector<uint8_t> none(16, 0);
  w.form->on_machine_message(PORT_DATA_CLEAR, none.data(), nullptr);
  w.form->Run_Copy1Click();
  EXPECT_EQ(w.engine.flag_request_run_copy, 0);
  ASSERT_EQ(messages.messages.size(), 2u);
  EXPECT_EQ(messages.messages[1].text, "Machine Doesn't in Standby !");
  EXPECT_EQ(w.form->windowTitle(), "Bench (DX-16 version:1.2.3)");
}

// ---------------------------------------------------------------- deliveries

namespace {

// One whole-record delivery (format 1) for ports first..first+count-1.
std::vector<uint8_t> whole_records(uint32_t count, uint8_t usb_card_status) {
  // All bytes but the card status stay zero. Record i starts at i * PORT_RECORD::SIZE, and the
  // status lies at the same offset in each record.
  std::vector<uint8_t> bytes(count * PORT_RECORD::SIZE, 0);
  for (uint32_t i = 0; i < count; ++i) bytes[i * PORT_RECORD::SIZE + pr::usbCardStatus] = usb_card_status;
  return bytes;
}

}  // namespace

TEST(MachineWindowSink, WorkingDeliveryDuringPowerOffWritesTheLines) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  // The state has to be stored before the records arrive: it is what makes a record with card
  // status 5 draw "Power OFF".
  w.status(1, STATE_POWER_OFF);
  std::vector<uint8_t> records = whole_records(4, 5);
  PORT_DATA d;
  d.record_type = 1;
  // First port 2 and count 4 cover ports 2 to 5. Ports 1 and 6 are checked as neighbours that must
  // stay blank.
  d.first_port = 2;
  d.record_count = 4;
  d.records = records.data();
  d.record_bytes = uint32_t(records.size());
  w.form->on_machine_message(PORT_DATA_WORKING, records.data(), &d);
  for (uint32_t p = 2; p < 6; ++p) {
    EXPECT_EQ(w.line(1, p)->text(), " ") << p;
    EXPECT_EQ(w.line(2, p)->text(), "Power OFF") << p;
    EXPECT_EQ(base_of(w.line(1, p)), QColor(166, 202, 240)) << p;
    EXPECT_EQ(base_of(w.line(2, p)), QColor(166, 202, 240)) << p;
  }
  EXPECT_EQ(w.line(2, 1)->text(), " ");
  EXPECT_EQ(w.line(2, 6)->text(), " ");
  EXPECT_EQ(w.edit("jobTitle")->text(), "COPY");

  // back to standby: every box is blanked in the cleared colour
  w.status(0, 0);
  for (uint32_t p = 0; p < 16; ++p) {
    EXPECT_EQ(w.line(2, p)->text(), " ") << p;
    EXPECT_EQ(base_of(w.line(2, p)), QColor(100, 100, 100)) << p;
  }
  EXPECT_EQ(w.edit("jobTitle")->text(), "STANDBY");
}

TEST(MachineWindowSink, EveryEditMatchesThePlainDisplayAfterADelivery) {
  ScratchFolder folder;
  MachineShape s;
  s.machine_type = 3;
  s.ports = 33;
  Window w(s);
  w.status(1, STATE_WORKING);
  std::vector<uint8_t> records = whole_records(33, 2);
  for (uint32_t i = 0; i < 33; ++i) {
    uint8_t* r = records.data() + i * PORT_RECORD::SIZE;
    // The value is stored low byte first, so 0x08 in the second byte is 0x0800 = 2048.
    r[pr::sectorsPerMB + 1] = 0x08;  // 2048 sectors a megabyte, little-endian as stored
    // The third byte counts steps of 65536 sectors, which is 32 megabytes at 2048 sectors each.
    // Port 0 gets 32M, port 7 gets 256M and port 32 gets 1056M, so a line copied to the wrong edit
    // is noticed.
    r[pr::completeSector + 2] = uint8_t(i + 1);
  }
  PORT_DATA d{1, 0, 33, records.data(), uint32_t(records.size()), 0};
  w.form->on_machine_message(PORT_DATA_WORKING, records.data(), &d);
  for (uint32_t p = 0; p < 33; ++p) {
    for (int k = 0; k < 2; ++k) {
      // The expected text and colour are taken from the display model behind the form. This checks
      // the copying into the widgets; what the texts should be is left to the tests of the display
      // itself.
      const PortLine& line = w.form->display().line(p, k);
      PortLineWidget* e = w.line(k + 1, p);
      EXPECT_EQ(e->text().toStdString(), line.text) << p << " " << k;
      EXPECT_EQ(base_of(e), QColor(colour_red(line.colour), colour_green(line.colour), colour_blue(line.colour)));
    }
  }
  // One fixed colour keeps the loop honest: it would also pass if the delivery had drawn nothing
  // and both sides were still blank.
  EXPECT_EQ(base_of(w.line(2, 7)), QColor(166, 202, 240));
}

// The widest count is drawn whole (after the edit's 3-pixel indent and inside
// its 1-pixel frame) and keeps clear of the master box beside it.
TEST(MachineWindowLayout, TheLogCountHoldsItsWidestNumber) {
  for (uint8_t machine_type : {uint8_t(0), uint8_t(3)}) {
    SCOPED_TRACE(int(machine_type));
    MachineShape s;
    s.machine_type = machine_type;
    Window w(s);
    // The count is shown as a signed 32-bit number, so 0x80000000 becomes -2147483648. With ten
    // digits and a sign no other value is longer.
    w.form->show_log_count(0x80000000u);
    QLineEdit* count = w.edit("logCount");
    ASSERT_EQ(count->text(), "-2147483648");
    const QFontMetrics fm(count->font());
    const QRect box = w.geometry_of("logCount");
    EXPECT_GE(box.height() - 2, fm.ascent() + fm.descent());
    // Type 0 has no box beside the count, so its width must hold the whole number. On type 3 the
    // master box stands to the right, and the check is that the edit does not run into it.
    if (machine_type == 0) {
      EXPECT_GE(box.width() - 3 - 1, fm.horizontalAdvance(count->text()));
    } else {
      const QRect master = w.geometry_of("portBox0");
      EXPECT_LE(box.right(), master.left());
    }
  }
}

TEST(MachineWindowSink, LogCountAndHiddenLogOnMachinesWithoutLog) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  w.form->show_log_count(41);
  EXPECT_EQ(w.edit("logCount")->text(), "41");
  s.log = 0;
  Window n(s);
  // The shape without a log hides the label and the count and takes LogData out of the menu; the
  // widgets themselves still exist and can be found.
  EXPECT_FALSE(n.edit("logCount")->isVisibleTo(n.form.get()));
  EXPECT_FALSE(n.form->findChild<QLabel*>("logLabel")->isVisibleTo(n.form.get()));
  EXPECT_FALSE(n.action("LogData")->isVisible());
}

TEST(MachineWindowSink, ClosingOnlyHidesAndKeepsRecordsAndLatch) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  w.form->show();
  w.status(1, STATE_WORKING);
  // Closing must not destroy the form: the engine goes on delivering to it. The latch and title
  // checked below are the ones from before the close, and show_window() brings the same widgets
  // back.
  w.form->close();
  EXPECT_FALSE(w.form->isVisible());
  EXPECT_EQ(w.form->display().current_function(), 1u);
  EXPECT_EQ(w.edit("jobTitle")->text(), "COPY");
  w.form->show_window();
  EXPECT_TRUE(w.form->isVisible());
}

// ---------------------------------------------------------------- menus

TEST(MachineWindowMenus, EveryCaptionByteForByte) {
  // Goes through the menu by object name, with PC jobs and write protection switched on. Captions
  // are compared exactly, including the two spaces in "Download  Source Files".
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  s.wp_job = 1;
  Window w(s);
  struct Item {
    const char* name;
    const char* caption;
    bool visible;
  };
  const Item items[] = {
      {"System1", "System", false},
      {"MENU_Machine", "Machine", true},
      {"ChangeNickname1", "Change Nickname", true},
      {"ChangeMachineClock1", "Change Machine Clock", false},
      {"SetupMachineParameter", "Setup Machine Parameter", false},
      {"LogData", "LogData", true},
      {"OpenLogWindow", "OpenLogWindow", true},
      {"ShowDetailReport1", "Show Detail Report", false},
      {"ShowDailyReport1", "Show Daily Report", false},
      {"ShowPerformancebyPORT1", "Show Performance by PORT", false},
      {"Action1", "Action", true},
      {"GetInfo1", "Get Info", false},
      {"Download_SourceFiles", "Download  Source Files", true},
      {"N1", "==================", true},
      {"Run_Copy1", "Copy", true},
      {"Run_Compare1", "Compare", true},
      {"Run_CopyCompare1", "Copy+Compare", true},
      {"N2", "==================", true},
      {"Run_CopyWriteProtect1", "Copy+WriteProtect", true},
      {"Run_CopyCompareWriteProtect1", "Copy+Compare+WriteProtect", true},
      {"CapacityCheck1", "Capacity Check", false},
      {"SendFiles1", "Send Files", false},
      {"NextJob", "Next Job", false},
  };
  for (const Item& item : items) {
    QAction* a = w.action(item.name);
    ASSERT_NE(a, nullptr) << item.name;
    EXPECT_EQ(a->text().toStdString(), item.caption) << item.name;
    EXPECT_EQ(a->isVisible(), item.visible) << item.name;
    // N1 and N2 look like dividing lines but are ordinary actions whose caption is a row of equals
    // signs. A Qt separator in their place would fail here.
    EXPECT_FALSE(a->isSeparator()) << item.name;
  }
}

TEST(MachineWindowMenus, CaptionsAndVisibilityFollowTheFlags) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  s.wp_job = 1;
  Window w(s);
  EXPECT_EQ(w.action("Download_SourceFiles")->text(), "Download  Source Files");
  EXPECT_EQ(w.action("N1")->text(), "==================");
  EXPECT_FALSE(w.action("N1")->isSeparator());
  EXPECT_EQ(w.action("Run_CopyCompareWriteProtect1")->text(), "Copy+Compare+WriteProtect");
  EXPECT_TRUE(w.action("Action1")->isVisible());
  EXPECT_TRUE(w.action("Run_Copy1")->isVisible());
  EXPECT_TRUE(w.action("Run_CopyCompare1")->isVisible());
  EXPECT_TRUE(w.action("Run_CopyWriteProtect1")->isVisible());
  EXPECT_TRUE(w.action("Download_SourceFiles")->isVisible());
  EXPECT_FALSE(w.action("GetInfo1")->isVisible());
  EXPECT_FALSE(w.action("System1")->isVisible());
  EXPECT_FALSE(w.action("NextJob")->isVisible());
  EXPECT_FALSE(w.action("SendFiles1")->isVisible());
  EXPECT_FALSE(w.action("CapacityCheck1")->isVisible());
  EXPECT_FALSE(w.action("ChangeMachineClock1")->isVisible());
  EXPECT_FALSE(w.action("SetupMachineParameter")->isVisible());
  EXPECT_TRUE(w.action("ChangeNickname1")->isVisible());
  EXPECT_TRUE(w.action("LogData")->isVisible());
  // No status has arrived yet, so the menu is visible but disabled. Visibility follows the
  // machine's flags, and enabling follows its status.
  EXPECT_FALSE(w.action("MENU_Machine")->isEnabled());

  // Without PC jobs the Action menu stays because Get Info lives in it, while the copy commands
  // and the source file download disappear. With PC jobs it is the other way round.
  s.pc_job = 0;
  s.wp_job = 0;
  Window g(s);
  EXPECT_TRUE(g.action("Action1")->isVisible());
  EXPECT_TRUE(g.action("GetInfo1")->isVisible());
  EXPECT_FALSE(g.action("Run_Copy1")->isVisible());
  EXPECT_FALSE(g.action("Download_SourceFiles")->isVisible());

  s.pc_job = 1;
  s.major = 2;
  s.sub = 8;
  s.minor = 7;  // older firmware: the Action menu shows but stays disabled
  Window old(s);
  EXPECT_TRUE(old.action("Action1")->isVisible());
  EXPECT_FALSE(old.action("Action1")->isEnabled());
  // Write protection is still off in the shape from the step above, so this entry stays hidden
  // although PC jobs are on again.
  EXPECT_FALSE(old.action("Run_CopyWriteProtect1")->isVisible());
}

TEST(MachineWindowMenus, EnablingFollowsTheStatus) {
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  Window w(s);
  w.status(0);
  EXPECT_TRUE(w.action("MENU_Machine")->isEnabled());
  EXPECT_TRUE(w.action("Action1")->isEnabled());
  w.status(1, STATE_WORKING);
  EXPECT_FALSE(w.action("MENU_Machine")->isEnabled());
  EXPECT_FALSE(w.action("LogData")->isEnabled());
  EXPECT_FALSE(w.action("Action1")->isEnabled());
  w.status(0);
  // Function 29 keeps the Machine menu enabled although it is not standby. An enabled menu is
  // therefore no permission to run a job; the handlers check standby themselves.
  w.status(29);
  EXPECT_TRUE(w.action("MENU_Machine")->isEnabled());
}

// ---------------------------------------------------------------- commands

TEST(MachineWindowCommands, CopyInStandbySetsTheRequestFlag) {
  ScratchFolder folder;
  MessageRecorder messages;
  MachineShape s;
  s.pc_job = 1;
  Window w(s);
  // No status has been sent, and a newly built window counts as standby, so the command passes.
  // The handler just raises a flag on the engine, and nothing is sent to a machine here.
  w.action("Run_Copy1")->trigger();
  EXPECT_EQ(w.engine.flag_request_run_copy, 1);
  EXPECT_TRUE(messages.messages.empty());
}

TEST(MachineWindowCommands, RunCommandsOutsideStandbyAreRefused) {
  struct Case {
    const char* action;
    // A pointer to member lets one loop check a different engine flag for each menu entry:
    // w.engine.*c.flag reads the flag named in the row.
    uint8_t COMMAND_MACHINE::*flag;
  };
  const Case cases[] = {
      {"Run_Copy1", &COMMAND_MACHINE::flag_request_run_copy},
      {"Run_Compare1", &COMMAND_MACHINE::flag_request_run_compare},
      {"Run_CopyCompare1", &COMMAND_MACHINE::flag_request_run_copy_compare},
      {"Run_CopyWriteProtect1", &COMMAND_MACHINE::flag_request_run_copy_WP},
      {"Run_CopyCompareWriteProtect1", &COMMAND_MACHINE::flag_request_run_copy_compare_WP},
  };
  ScratchFolder folder;
  MachineShape s;
  s.pc_job = 1;
  s.wp_job = 1;
  for (const Case& c : cases) {
    // Function 1 is a running job. Function 29 is the harder case, because the Machine menu is
    // enabled in it and yet a run command must still be refused.
    for (uint8_t function : {uint8_t(1), uint8_t(29)}) {
      // Made anew for each case, so that exactly one message can be expected every time.
      MessageRecorder messages;
      Window w(s);
      w.status(function, STATE_WORKING);
      w.action(c.action)->trigger();
      EXPECT_EQ(w.engine.*c.flag, 0) << c.action;
      ASSERT_EQ(messages.messages.size(), 1u) << c.action;
      EXPECT_EQ(messages.messages[0].caption, "Can't Execute this function");
      EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
      // and in standby again it goes through
      w.status(0);
      w.action(c.action)->trigger();
      EXPECT_EQ(w.engine.*c.flag, 1) << c.action;
    }
  }
}

namespace {
COMMAND_MACHINE* g_handed = nullptr;
int g_tool_runs = 0;
// Takes the place of both tool windows and remembers the engine it was given, so one function can
// check two menu entries.
void run_tool(QWidget*, COMMAND_MACHINE* engine, DialogRun&) {
  g_handed = engine;
  ++g_tool_runs;
}
}  // namespace

TEST(MachineWindowCommands, ToolWindowsAreRefusedOutsideStandbyAndHandedTheEngineInIt) {
  ScratchFolder folder;
  hooks().run_device_info_window.set(run_tool);
  hooks().run_download_source.set(run_tool);
  MachineShape s;
  for (const char* item : {"GetInfo1", "Download_SourceFiles"}) {
    MessageRecorder messages;
    g_handed = nullptr;
    g_tool_runs = 0;
    Window w(s);
    // Any function other than 0 would do for the refusal; 33 is the one under which the title
    // reads GET_ALL_DEVICE_INFO.
    w.status(33, STATE_WORKING);
    w.action(item)->trigger();
    EXPECT_EQ(g_tool_runs, 0) << item;
    ASSERT_EQ(messages.messages.size(), 1u) << item;
    EXPECT_EQ(messages.messages[0].caption, "Can't Execute this function");
    EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
    w.status(0);
    w.action(item)->trigger();
    EXPECT_EQ(g_tool_runs, 1) << item;
    // The tool must get the very engine of this window, so the addresses are compared.
    EXPECT_EQ(g_handed, &w.engine) << item;
  }
  // The hooks are shared by the whole test program. Left in place, run_tool would also answer in
  // the tests that run later.
  reset_hooks();
}

namespace {

struct NicknameAnswer {
  bool ok = true;
  std::string typed;
  std::string shown;
  std::function<void()> during;
};
NicknameAnswer g_nickname;

// Stands in for the nickname dialog. Without a "during" action it answers at once; with one it
// opens a real modal dialog, so the window sits inside a nested event loop, as it does while a
// user is typing.
bool answer_nickname(QWidget*, const std::string& current, std::string& typed, DialogRun& run) {
  g_nickname.shown = current;
  if (g_nickname.during) {
    QDialog dialog;
    // Tells the window which dialog is open. The "during" actions do not close it themselves, so
    // this is how a leaving machine can end exec().
    run.dialog = &dialog;
    // A timer of zero runs the action once exec() has started its event loop. Called directly, it
    // would run before the dialog is open.
    QTimer::singleShot(0, [] { g_nickname.during(); });
    const int r = dialog.exec();
    // A dialog ended by the leaving machine counts as cancelled, and typed is not filled in.
    if (r != QDialog::Accepted || run.cancelled) return false;
  }
  typed = g_nickname.typed;
  return g_nickname.ok;
}

// Puts the hooks and the nickname answer back in its destructor, which also runs when a failed
// ASSERT returns from the test early.
struct HookScope {
  ~HookScope() {
    reset_hooks();
    g_nickname = NicknameAnswer{};
  }
};

// A window made through the factory, as the machine object makes one, with
// the window itself found among the top-level widgets.
struct HandledWindow {
  MACHINE_INFO info;
  COMMAND_MACHINE engine;
  std::unique_ptr<MachineWindowLink> handle;
  // A QPointer turns null when Qt deletes the form, so a test can watch the moment of deletion
  // without touching freed memory.
  QPointer<TFormMachine> form;
  explicit HandledWindow(const MachineShape& s, const char* log_database_path)
      : info(make_info(s)), engine(&info) {
    MachineWindowArgs args;
    args.command_machine = &engine;
    args.machine_info = &info;
    args.database_folder = "DATABASE";
    args.log_database_path = log_database_path;
    args.caption = "c";
    handle.reset(make_machine_window(args));
    // The factory returns just the link, so the form is looked up among the top-level widgets.
    // Forms that are already leaving are passed over, since one may still be waiting for its
    // deferred deletion.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TFormMachine*>(top); f && !f->leaving()) form = f;
  }
};

}  // namespace

TEST(MachineWindowCommands, NicknameIsCutAt50BytesOfUtf8AndSent) {
  ScratchFolder folder;
  HookScope scope;
  hooks().ask_nickname.set(answer_nickname);
  MachineShape s;
  Window w(s);
  // 49 ASCII bytes and a two-byte character: the character does not fit whole
  g_nickname.typed = std::string(49, 'a') + "\xc3\xa9" + "zz";
  w.action("ChangeNickname1")->trigger();
  EXPECT_EQ(g_nickname.shown, "Bench");
  // The cut ends the text: 49 + 2 bytes would be 51, so the two-byte character goes, and the "zz"
  // after it does not move up into the byte left free.
  EXPECT_EQ(w.info.nickName(), std::string(49, 'a'));
  // The new name goes to two places: the machine info, from which the box title is made, and the
  // engine's own text, which the raised flag asks it to send. Both must hold the same cut name.
  EXPECT_EQ(w.engine.flag_request_set_nickname, 1);
  EXPECT_EQ(std::string(w.engine.nickname_text), std::string(49, 'a'));
  EXPECT_EQ(w.form->findChild<QGroupBox*>("machineBox")->title().toStdString(), std::string(49, 'a') + "(1.2.3)");

  // An empty name that was confirmed is a valid answer and not a cancel: the title is left with
  // the version alone.
  g_nickname.typed = "";
  w.engine.flag_request_set_nickname = 0;
  w.action("ChangeNickname1")->trigger();
  EXPECT_EQ(w.form->findChild<QGroupBox*>("machineBox")->title(), "(1.2.3)");
}

TEST(MachineWindowCommands, NicknameOutsideStandbyIsRefusedAfterTheDialog) {
  ScratchFolder folder;
  HookScope scope;
  MessageRecorder messages;
  hooks().ask_nickname.set(answer_nickname);
  MachineShape s;
  Window w(s);
  w.status(4, STATE_WORKING);
  g_nickname.typed = "Other";
  // The dialog runs first and standby is checked after it, as the recorded "Bench" proves. The
  // machine may start a job while the user types, so the state at the end is the one that counts.
  w.action("ChangeNickname1")->trigger();
  EXPECT_EQ(g_nickname.shown, "Bench");
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "Abort Setting");
  EXPECT_EQ(messages.messages[0].text, "Machine Doesn't in Standby !");
  EXPECT_EQ(w.info.nickName(), "Bench");
  EXPECT_EQ(w.engine.flag_request_set_nickname, 0);
}

TEST(MachineWindowCommands, MachineLeavingDuringTheNicknameDialogDeletesTheWindowAfterward) {
  ScratchFolder folder;
  HookScope scope;
  hooks().ask_nickname.set(answer_nickname);
  use_machine_window_style();
  // The factory has to be registered before HandledWindow is made, since make_machine_window()
  // goes through it.
  hooks().machine_window_factory.set(make_form_machine);
  HandledWindow w(MachineShape{}, "DATABASE/x.QM24.LOGDATA");
  ASSERT_NE(w.handle, nullptr);
  ASSERT_FALSE(w.form.isNull());
  MACHINE_INFO& info = w.info;
  COMMAND_MACHINE& engine = w.engine;
  std::unique_ptr<MachineWindowLink>& handle = w.handle;
  QPointer<TFormMachine> form = w.form;
  g_nickname.typed = "Late";
  g_nickname.during = [&] {
    handle.reset();  // the machine was unplugged while the dialog is open
    // Runs the waiting deferred deletions now. The form must live through this, because
    // ChangeNickname1Click() is still on the call stack and will return into it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form.isNull());  // still inside its handler
  };
  // Returns after the dialog has been ended. "Late" must not reach the info or the engine, as the
  // machine it was meant for is gone.
  form->ChangeNickname1Click();
  ASSERT_FALSE(form.isNull());
  EXPECT_TRUE(form->leaving());
  EXPECT_EQ(info.nickName(), "Bench");
  EXPECT_EQ(engine.flag_request_set_nickname, 0);
  // With the handler finished nothing holds the form any longer, so the same call that spared it
  // before now deletes it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  hooks().machine_window_factory.clear();
}

namespace {
uint32_t* g_answer = nullptr;
int g_dialog_shows = 0;
int g_dialog_closes = 0;
// Keeps the address the form hands out for the answer, so the test can answer in place of the
// user.
void show_dialog(const uint8_t*, uint32_t* answer) {
  g_answer = answer;
  ++g_dialog_shows;
}
void close_dialog() { ++g_dialog_closes; }
}  // namespace

TEST(MachineWindowSink, ContinueAnswerRaisesTheContinueRequest) {
  ScratchFolder folder;
  HookScope scope;
  hooks().show_continue_or_exit.set(show_dialog);
  hooks().close_continue_or_exit.set(close_dialog);
  g_dialog_shows = g_dialog_closes = 0;
  MachineShape s;
  s.pc_job = 1;
  Window w(s);
  // Follows the whole chain: the state is stored, the result delivery opens the dialog, the answer
  // is written, and the next status turns it into the engine's continue flag and closes the
  // dialog.
  w.status(1, STATE_SHOW_RESULT);
  std::vector<uint8_t> records = whole_records(2, 5);
  PORT_DATA d{1, 0, 2, records.data(), uint32_t(records.size()), 0};
  w.form->on_machine_message(PORT_DATA_SHOW_RESULT, records.data(), &d);
  ASSERT_EQ(g_dialog_shows, 1);
  ASSERT_NE(g_answer, nullptr);
  *g_answer = 1;
  w.status(1, STATE_SHOW_RESULT);
  EXPECT_EQ(w.engine.flag_request_continue, 1);
  EXPECT_EQ(w.engine.flag_request_finish, 0);
  EXPECT_EQ(g_dialog_closes, 1);
}

// ---------------------------------------------------------------- position file

TEST(MachineWindowPosition, ClosingWritesThePositionFileInTextMode) {
  ScratchFolder folder;
  MachineShape s;
  Window w(s);
  // The file lists top before left, then width and height, so move(33, 44) and resize(700, 400)
  // are written as "44 33 700 400".
  w.form->move(33, 44);
  w.form->resize(700, 400);
  w.form->close();
  std::string text;
  ASSERT_TRUE(read_whole_file("DATABASE/MID-0042.qm4.par", text));
  EXPECT_EQ(text, "MID-0042 \r\n44 33 700 400 \r\n");

  // A second window of the same machine reads the file while it is built. Its size is then 700 by
  // 400 and not the 1150 by 368 the layout would give.
  Window again(s);
  EXPECT_TRUE(again.form->position_loaded());
  EXPECT_EQ(again.form->width(), 700);
  EXPECT_EQ(again.form->height(), 400);
}

TEST(MachineWindowPosition, ForeignIdOrShortLineIsIgnored) {
  ScratchFolder folder;
  MachineShape s;
  // Three files that must be ignored: one of another machine, one with three numbers where four
  // are needed, and one without the line of numbers. In each case the window keeps its layout
  // width of 1150.
  for (const char* text : {"OTHER \r\n44 33 700 400 \r\n", "MID-0042 \r\n44 33 700 \r\n", "MID-0042\r\n"}) {
    ASSERT_TRUE(write_file_atomically("DATABASE/MID-0042.qm4.par", text, std::strlen(text)));
    Window w(s);
    EXPECT_FALSE(w.form->position_loaded()) << text;
    EXPECT_EQ(w.form->width(), 1150) << text;
  }
}

TEST(MachineWindowPosition, MachineIdIsMadeSafeForTheFileName) {
  ScratchFolder folder;
  MachineShape s;
  // A slash in the id would make the path point into a folder "A", so it is replaced by an
  // underscore.
  s.id = "A/B";
  Window w(s);
  EXPECT_EQ(w.form->position_file_path(), "DATABASE/A_B.qm4.par");
}

// ---------------------------------------------------------------- texts

TEST(MachineTexts, Utf8LimitCutsAtACharacterBoundary) {
  EXPECT_EQ(limit_utf8("abc", 50), "abc");
  EXPECT_EQ(limit_utf8(std::string(50, 'x'), 50), std::string(50, 'x'));
  // 48 bytes and a character of three make 51, so the whole character goes and 48 remain. With 47
  // bytes before it the character ends exactly at 50 and stays, and just the "y" is cut.
  EXPECT_EQ(limit_utf8(std::string(48, 'x') + "\xe6\x88\x91", 50), std::string(48, 'x'));
  EXPECT_EQ(limit_utf8(std::string(47, 'x') + "\xe6\x88\x91" + "y", 50), std::string(47, 'x') + "\xe6\x88\x91");
  EXPECT_EQ(limit_utf8(std::string(46, 'x') + "\xf0\x9f\x98\x80" + "y", 50),
            std::string(46, 'x') + "\xf0\x9f\x98\x80");
}

TEST(MachineTexts, ValidUtf8OnlyWhenWellFormed) {
  EXPECT_TRUE(valid_utf8("plain"));
  EXPECT_TRUE(valid_utf8("\xe5\x84\xb2"));
  // The first byte announces three and the last is missing: a text cut in the middle of a
  // character is not valid either.
  EXPECT_FALSE(valid_utf8("\xe5\x84"));
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(valid_utf8("\xff"));
  // A lone 0xB5 can only continue a character in UTF-8, so the text is read as Latin-1, where it
  // is the micro sign.
  EXPECT_EQ(machine_text("\xb5m"), QString::fromUtf8("µm"));
}

// ---------------------------------------------------------------- hooks and lifetime

namespace {

// Counts and stores what the form passes on. For log records it keeps the length alone, so a test
// may send null data.
struct FakeLogWindow : MachineLogWindow {
  int shows = 0;
  std::string title;
  std::vector<uint32_t> records;
  void show_window() override { ++shows; }
  void set_title(const std::string& t) override { title = t; }
  void add_log_record(const uint8_t*, uint32_t length) override { records.push_back(length); }
};
FakeLogWindow* g_log_window = nullptr;
int g_log_windows_made = 0;
MachineLogWindowArgs g_log_args;
// Remembers the latest fake and the arguments it was made with, so the test can check both after
// the form has asked for its viewer.
MachineLogWindow* make_fake_log_window(const MachineLogWindowArgs& args) {
  ++g_log_windows_made;
  g_log_args = args;
  g_log_window = new FakeLogWindow;
  return g_log_window;
}

}  // namespace

TEST(MachineWindowHooks, OpenLogWindowMakesOneViewerAndKeepsItsTitle) {
  ScratchFolder folder;
  hooks().make_log_window.set(make_fake_log_window);
  hooks().ask_nickname.set([](QWidget*, const std::string&, std::string& typed, DialogRun&) {
    typed = "Renamed";
    return true;
  });
  g_log_windows_made = 0;
  MachineShape s;
  Window w(s);
  w.status(1, STATE_WORKING);  // no standby check for the viewer
  w.action("OpenLogWindow")->trigger();
  // The second click must find the existing viewer and show it again: one made, two shows.
  w.action("OpenLogWindow")->trigger();
  ASSERT_EQ(g_log_windows_made, 1);
  EXPECT_EQ(g_log_window->shows, 2);
  EXPECT_EQ(g_log_args.title, "Bench(1.2.3)");
  EXPECT_EQ(g_log_args.log_database_path, "DATABASE/x.QM24.LOGDATA");
  EXPECT_EQ(g_log_args.database_folder, "DATABASE");
  w.form->add_log_record(nullptr, 128);
  EXPECT_EQ(g_log_window->records, std::vector<uint32_t>{128});
  // Opening the viewer needs no standby but changing the nickname does, so the machine has to
  // return to function 0 first. An open viewer then gets the new title at once.
  w.status(0);
  w.action("ChangeNickname1")->trigger();
  EXPECT_EQ(g_log_window->title, "Renamed(1.2.3)");
  reset_hooks();
}

namespace {
std::function<void()> g_during_log_window;
MachineLogWindow* make_log_window_while_leaving(const MachineLogWindowArgs& args) {
  if (g_during_log_window) g_during_log_window();  // as a message box of the viewer's load would
  return make_fake_log_window(args);
}
}  // namespace

TEST(MachineWindowHooks, MachineLeavingWhileTheViewerLoadsDeletesTheWindowAfterward) {
  ScratchFolder folder;
  HookScope scope;
  hooks().make_log_window.set(make_log_window_while_leaving);
  use_machine_window_style();
  hooks().machine_window_factory.set(make_form_machine);
  g_log_windows_made = 0;
  HandledWindow w(MachineShape{}, "DATABASE/x.QM24.LOGDATA");
  ASSERT_NE(w.handle, nullptr);
  ASSERT_FALSE(w.form.isNull());
  std::unique_ptr<MachineWindowLink>& handle = w.handle;
  QPointer<TFormMachine> form = w.form;
  // Runs while the viewer is being made, so the machine leaves in the middle of
  // OpenLogWindowClick(). This is the same situation as with the nickname dialog, but without a
  // dialog to cancel.
  g_during_log_window = [&] {
    handle.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form.isNull());  // still inside its handler
  };
  form->OpenLogWindowClick();
  // The action refers to local variables of this test and must not stay behind in a global after
  // they are gone.
  g_during_log_window = nullptr;
  ASSERT_FALSE(form.isNull());
  // The viewer still comes into being, because the machine left before the fake was created. The
  // form has to check for leaving after the call, or it would show a viewer for a machine that is
  // gone.
  EXPECT_EQ(g_log_windows_made, 1);
  EXPECT_EQ(g_log_window->shows, 0);  // a leaving window shows nothing
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  hooks().machine_window_factory.clear();
}

namespace {
int g_image_bank_shows = 0;
int g_device_infos = 0;
}  // namespace

TEST(MachineWindowHooks, ImageBankInfoReachesOnlyAWindowWithTheBox) {
  ScratchFolder folder;
  hooks().show_image_bank_info.set([](QGroupBox* box, const uint8_t*) {
    EXPECT_EQ(box->objectName(), "sourceImageBox");
    ++g_image_bank_shows;
  });
  g_image_bank_shows = 0;
  std::vector<uint8_t> block(256, 0);
  MachineShape s;
  Window without(s);
  // The hook is set, but this window has no source image box, so the form must not call it. The
  // hook draws into that box and would have nothing to draw into.
  without.form->show_image_bank_info(block.data());
  EXPECT_EQ(g_image_bank_shows, 0);
  s.image_bank = 1;
  Window with(s);
  with.form->show_image_bank_info(block.data());
  EXPECT_EQ(g_image_bank_shows, 1);
  reset_hooks();
}

TEST(MachineWindowHooks, DeviceInformationGoesToTheListingHook) {
  ScratchFolder folder;
  // The form adds its own engine and machine info to the data, so the receiver knows which machine
  // the block belongs to.
  hooks().device_info_delivered.set(
      [](COMMAND_MACHINE* machine, const MACHINE_INFO* info, const uint8_t* data, const PORT_DATA*) {
        EXPECT_NE(machine, nullptr);
        EXPECT_EQ(info->machineID(), "MID-0042");
        EXPECT_EQ(data[0], 0x23);
        ++g_device_infos;
      });
  g_device_infos = 0;
  MachineShape s;
  Window w(s);
  w.status(33, STATE_WORKING);
  std::vector<uint8_t> bytes(64, 0x23);
  w.form->on_machine_message(PORT_DATA_DEVICE_INFO, bytes.data(), nullptr);
  EXPECT_EQ(g_device_infos, 1);
  EXPECT_EQ(w.edit("jobTitle")->text(), "GET_ALL_DEVICE_INFO");
  reset_hooks();
}

TEST(MachineWindowCommands, ClockAndSetupStopWhenTheEngineCannotRead) {
  ScratchFolder folder;
  MessageRecorder messages;
  // A static variable can be used in a lambda without being captured. It is set to 0 again on the
  // next line, because its initialiser runs just once even if the test is repeated.
  static int asked = 0;
  asked = 0;
  hooks().ask_machine_clock.set([](QWidget*, const std::string&, const std::string&, DialogRun&) {
    ++asked;
    return true;
  });
  hooks().edit_setup_values.set([](QWidget*, uint8_t*, DialogRun&) {
    ++asked;
    return true;
  });
  MachineShape s;
  Window w(s);  // an engine that is not connected is not idle for its entry points
  // Both handlers first need something from the engine. As that fails, they stop without asking
  // the user, raising a flag or showing a message.
  w.form->ChangeMachineClock1Click();
  w.form->SetupMachineParameterClick();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(w.engine.flag_request_set_clock, 0);
  EXPECT_EQ(w.engine.flag_request_write_setup, 0);
  EXPECT_TRUE(messages.messages.empty());
  reset_hooks();
}

TEST(MachineWindowLifetime, SaveScreenButtonIsNotCoveredByPortBoxes) {
  ScratchFolder folder;
  MachineShape s;
  s.machine_type = 1;
  s.ports = 121;
  Window w(s);
  QWidget* box = w.form->findChild<QWidget*>("machineBox");
  QWidget* button = w.form->findChild<QWidget*>("saveScreenButton");
  ASSERT_NE(button, nullptr);
  // childAt() returns the topmost child at a point given in machine box coordinates. A port box
  // lying over the button would be returned in its place, and a click would go there.
  EXPECT_EQ(box->childAt(button->geometry().center()), button);
  QWidget* title = w.form->findChild<QWidget*>("jobTitle");
  EXPECT_EQ(box->childAt(title->geometry().center()), title);
}

TEST(MachineWindowLifetime, MachineLeavingAnIdleWindowDeletesItAtTheNextEvents) {
  ScratchFolder folder;
  use_machine_window_style();
  hooks().machine_window_factory.set(make_form_machine);
  // A null log database path is accepted here; this machine's window opens without one.
  HandledWindow w(MachineShape{}, nullptr);
  ASSERT_NE(w.handle, nullptr);
  std::unique_ptr<MachineWindowLink>& handle = w.handle;
  handle->show_window();
  QPointer<TFormMachine> form = w.form;
  ASSERT_FALSE(form.isNull());
  std::vector<uint8_t> st = make_status(1, STATE_WORKING);
  handle->on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  EXPECT_EQ(form->findChild<QLineEdit*>("jobTitle")->text(), "COPY");
  handle->show_log_count(12);
  EXPECT_EQ(form->findChild<QLineEdit*>("logCount")->text(), "12");
  handle->close_window();
  // Dropping the link schedules the form for deletion and does not delete it on the spot. It is
  // already hidden but lives until the deferred deletions are run.
  handle.reset();
  EXPECT_FALSE(form.isNull());
  EXPECT_FALSE(form->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  // its position was kept for the next window of this machine
  EXPECT_TRUE(file_exists("DATABASE/MID-0042.qm4.par"));
  hooks().machine_window_factory.clear();
}

TEST(MachineWindowBuild, UnbuiltWindowStillFollowsTheStatusInItsMenus) {
  ScratchFolder folder;
  MessageRecorder messages;
  MachineShape s;
  s.ports = 300;
  Window w(s);
  // Even with 300 ports and no panel the menu enabling follows the status. Run commands remain
  // refused in such a window, as the test with 257 ports shows.
  w.status(1, STATE_WORKING);
  EXPECT_FALSE(w.action("MENU_Machine")->isEnabled());
  w.status(0);
  EXPECT_TRUE(w.action("MENU_Machine")->isEnabled());
}
