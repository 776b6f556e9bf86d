// The main window: icon board positions, machine events, the image-bank
// check, machine slots, the placement file and the close sequence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/hid_device.h"
#include "main/icon_board.h"
#include "main/main_window.h"
#include "main/placement_file.h"
#include "main/system_database.h"
#include "program_test_support.h"
#include "tests/fake_hid.h"

namespace {

// Icons are 200 apart and wrap when x + 150 would reach the window's width. From 220 the next x is
// 420, and 570 is below 600. From 420 it would be 620, and 770 is too far, so the row ends and y
// grows by 200.
TEST(IconBoard, IconsGoRightThenWrapOnA600WideWindow) {
  IconPosition p;
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 5; ++i) {
    // Noted before the step, because the default position is itself the place of the first icon.
    seen.push_back({p.x, p.y});
    p = next_icon_position(p, 600);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{20, 100}, {220, 100}, {420, 100}, {20, 300}, {220, 300}}));
}

TEST(IconBoard, AWideWindowTakesMoreIconsInARow) {
  IconPosition p;
  for (int i = 0; i < 4; ++i) p = next_icon_position(p, 1000);
  // Four steps of 200 from 20. The icon at 820 still fits, since 820 + 150 = 970 stays below 1000.
  EXPECT_EQ(p.x, 820);
  EXPECT_EQ(p.y, 100);
  p = next_icon_position(p, 1000);  // 1020 + 150 reaches 1000
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 300);
}

// Builds a reply whose checksum lies where its length field says, so a test can vary the length
// and the checksum independently of each other.
std::vector<uint8_t> bank_reply(uint16_t length_field, bool good_crc = true) {
  std::vector<uint8_t> r(300, 0);
  r[0] = '#';
  put_BE_u16(r.data() + 1, length_field);
  r[3] = 0;
  // The length counts from byte 3 and its last four bytes are the checksum, which puts the
  // checksum at 3 + length - 4. For 253 that is 252, and this is also the number of bytes it
  // covers.
  uint32_t n = uint32_t(length_field) - 1;
  // For length 0, n has wrapped round and n + 4 comes out as 3, which would pass the size test.
  // The test for at least 4 is what keeps the write inside the buffer. A bad checksum is the good
  // one with its lowest bit flipped.
  if (length_field >= 4 && n + 4 <= r.size()) put_BE_u32(r.data() + n, CRC_C32(r.data(), int32_t(n)) ^ (good_crc ? 0 : 1));
  return r;
}

TEST(ImageBankCheck, TheLengthIsCheckedBeforeTheChecksumIsRead) {
  // A reply is complete when 3 + length bytes have arrived: 256 for a length of 253, and 8 for a
  // length of 5.
  struct Case {
    uint16_t length;
    uint32_t received;
    bool good_crc;
    bool ok;
  } cases[] = {
      {253, 256, true, true},    // the whole reply
      {253, 256, false, false},  // wrong checksum
      {253, 255, true, false},   // one byte past what arrived
      {3, 256, true, false},     // below 4
      {0, 256, true, false},     // would read before the reply
      {5, 8, true, true},        // the shortest with a data byte
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = bank_reply(c.length, c.good_crc);
    EXPECT_EQ(image_bank_reply_ok(r.data(), c.received), c.ok) << c.length << " " << c.received;
  }
  std::vector<uint8_t> r = bank_reply(253);
  r[3] = 1;
  EXPECT_FALSE(image_bank_reply_ok(r.data(), 256));
}

// The first line is a heading and its text doesn't matter. In the second, top comes before left,
// and the blank and carriage return at its end do no harm.
TEST(PlacementFile, TheSecondLineGivesTopLeftWidthHeight) {
  TempFolder folder;
  std::string path = join_path(folder.path, PLACEMENT_FILE_NAME);
  std::string text = "anything\r\n10 20 800 600 \r\n";
  ASSERT_TRUE(write_file_atomically(path, text.data(), text.size()));
  WindowPlacement p;
  bool loaded = false;
  ASSERT_TRUE(read_placement_file(path, p, loaded));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(p.top, 10);
  EXPECT_EQ(p.left, 20);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
}

// Two answers are kept apart: the return value says whether the file could be read, loaded whether
// it gave a usable placement. A missing file gives false and false, a file with unusable content
// true and false.
TEST(PlacementFile, OneLineOrThreeNumbersLeaveTheDefault) {
  TempFolder folder;
  std::string path = join_path(folder.path, PLACEMENT_FILE_NAME);
  WindowPlacement p;
  // Starts as true to show that the function resets it even when there is no file.
  bool loaded = true;
  EXPECT_FALSE(read_placement_file(path, p, loaded));
  EXPECT_FALSE(loaded);
  // The first text has good numbers, but on the heading line, where they don't count. The second
  // has the right line with one number too few.
  for (std::string text : {std::string("10 20 800 600\n"), std::string("x\n10 20 800\n")}) {
    ASSERT_TRUE(write_file_atomically(path, text.data(), text.size()));
    EXPECT_TRUE(read_placement_file(path, p, loaded));
    EXPECT_FALSE(loaded);
  }
}

// Each line ends in CR LF and a blank follows the last number, the same form the reading test
// feeds in.
TEST(PlacementFile, IsWrittenInTextMode) {
  TempFolder folder;
  std::string path = join_path(folder.path, PLACEMENT_FILE_NAME);
  ASSERT_TRUE(write_placement_file(path, "heading", WindowPlacement{1, 2, 3, 4}));
  std::string text;
  ASSERT_TRUE(read_whole_file(path, text));
  EXPECT_EQ(text, "heading\r\n1 2 3 4 \r\n");
}

// A 500 wide screen cuts the width to 500 and leaves no margin at the left. On the larger one the
// halves are rounded down: (1025 - 600) / 2 gives 212 and (769 - 350) / 2 gives 209.
TEST(PlacementFile, TheDefaultIsCentredAndCutToTheScreen) {
  WindowPlacement p = default_placement(500, 768);
  EXPECT_EQ(p.width, 500);
  EXPECT_EQ(p.left, 0);
  EXPECT_EQ(p.height, 350);
  EXPECT_EQ(p.top, (768 - 350) / 2);
  p = default_placement(1025, 769);
  EXPECT_EQ(p.left, 212);
  EXPECT_EQ(p.top, 209);
}

// ---- the window with a fake HID layer ----

struct FakeMachineWindow : MachineWindowLink {
  int shows = 0;
  void on_machine_message(uint32_t, const uint8_t*, const PORT_DATA*) override {}
  void show_log_count(uint32_t) override {}
  void show_image_bank_info(const uint8_t*) override {}
  void show_window() override { ++shows; }
  void close_window() override {}
  void add_log_record(const uint8_t*, uint32_t) override {}
};

// The count outlives the windows. The pointer is borrowed, as the machine takes the window that
// make_window returns.
struct WindowCounter {
  int made = 0;
  FakeMachineWindow* last = nullptr;
};

MachineWindowLink* make_window(WindowCounter& c) {
  ++c.made;
  c.last = new FakeMachineWindow;
  return c.last;
}

// Stands in for the offline log viewer and returns at once. The requests are copied, so their
// title and path can be checked after the click is over.
struct OfflineCalls {
  std::vector<OfflineLogRequest> requests;
  void open(const OfflineLogRequest& request) { requests.push_back(request); }
};

// Runs the real TForm1 on a temporary folder with fake devices and windows. Tests call the timer
// methods and event handlers directly and don't wait for real ticks; where work is queued to the
// event loop, they process the events themselves.
class MainWindowTest : public InTempFolderTest {
 protected:
  void SetUp() override {
    hooks().hid_backend.set(returning(&backend));
    hooks().machine_window_factory.set([this](const MachineWindowArgs&) { return make_window(windows); });
    hooks().open_offline_log.set([this](QWidget*, const OfflineLogRequest& request) { offline.open(request); });
  }
  void TearDown() override {
    // The window goes first, while the hooks still stand, so whatever it does on its way out still
    // meets the fakes.
    form.reset();
    reset_hooks();
  }

  // The window after start-up step 0 (database made or loaded, icons shown).
  TForm1& start() {
    form = std::make_unique<TForm1>(folder.path);
    form->FormCreate();
    // Comes after FormCreate, which may apply a placement of its own. The width of 600 gives the
    // three icons per row that the position checks expect.
    form->resize(600, 350);
    // Carries out one start-up step by hand, so the tests don't depend on when the timer would
    // fire.
    form->Timer3Timer();
    return *form;
  }

  // Hands the identification straight to the window, past the MACHINE object's own event handling,
  // so no device has to be connected. Fields not named here, such as the log flag, are stored as
  // they stand and have to be set before the call.
  void identify(int machine, const std::string& id, const std::string& nickname = "",
                const std::string& model = "QM24B") {
    MACHINE* m = form->registry.machines[size_t(machine)];
    m->machineInfo->set_text(mi::machineID, mi::machineID_width, id);
    m->machineInfo->set_text(mi::nickName, mi::nickName_width, nickname);
    m->machineInfo->set_text(mi::modelName, mi::modelName_width, model);
    form->machine_event(machine, EVENT_IDENTIFIED, 4, m->machineInfo->data());
  }

  // Reads the file anew on each call, so it shows what is on disk at that moment. Check the size
  // before indexing into the result.
  std::string database_bytes() {
    std::string bytes;
    read_whole_file(join_path(folder.path, "DATABASE/VARO_DOR_QM24.DB4"), bytes);
    return bytes;
  }

  FakeBackend backend;
  WindowCounter windows;
  OfflineCalls offline;
  // Declared last and so destroyed first, before the backend and the recorders that the hooks lead
  // it to.
  std::unique_ptr<TForm1> form;
};

TEST_F(MainWindowTest, CaptionMenuAndFolders) {
  TForm1& f = start();
  EXPECT_EQ(f.windowTitle().toStdString(), "QM24B(USB,SD,CF) v2.03.3 2022-08-18");
  EXPECT_TRUE(file_exists(join_path(folder.path, "DATABASE")));
  EXPECT_TRUE(file_exists(join_path(folder.path, "DEBUG_SESSION")));
  EXPECT_EQ(database_bytes().size(), SYSTEM_DATABASE::FILE_SIZE);
  // Step 0 has been done by start(), and the next tick will do step 1.
  EXPECT_EQ(f.startup_step, 1);
  EXPECT_EQ(machine_window_caption(), "Portwatch (QM24B(USB,SD,CF) version:2.03.3)");
}

TEST_F(MainWindowTest, TheMenuShowsOnlySystemExitAndTheGridIsHidden) {
  TForm1& f = start();
  std::vector<std::string> visible;
  std::vector<std::string> hidden;
  // Hidden menus stay in the menu bar's action list, so both groups can be read from it in their
  // order.
  for (QAction* a : f.menuBar()->actions()) (a->isVisible() ? visible : hidden).push_back(a->text().toStdString());
  EXPECT_EQ(visible, (std::vector<std::string>{"System"}));
  EXPECT_EQ(hidden, (std::vector<std::string>{"Setting", "Info"}));
  QMenu* system = f.menuBar()->actions()[0]->menu();
  ASSERT_NE(system, nullptr);
  ASSERT_EQ(system->actions().size(), 1);
  EXPECT_EQ(system->actions()[0]->text().toStdString(), "Exit");
  // The window is never shown here, so isVisible would be false for every child. isVisibleTo asks
  // whether the grid would appear if the window did.
  EXPECT_FALSE(f.StringGrid1->isVisibleTo(&f));
  EXPECT_EQ(f.StringGrid1->columnCount(), 5);
  EXPECT_EQ(f.StringGrid1->item(0, 3)->text().toStdString(), "DEBUG Windows");
  EXPECT_EQ(f.StringGrid1->columnWidth(2), 300);
  EXPECT_EQ(f.StringGrid1->rowHeight(1), 30);
  EXPECT_FALSE(f.StringGrid1->verticalHeader()->isVisibleTo(f.StringGrid1));
  system->actions()[0]->trigger();  // "Exit" closes the window
  EXPECT_TRUE(f.registry.machines_closed);
}

TEST_F(MainWindowTest, ThePlacementFileIsAppliedAtConstruction) {
  std::string text = "QM24B(USB,SD,CF) v2.03.3 2022-08-18\r\n10 20 800 600 \r\n";
  ASSERT_TRUE(write_file_atomically(join_path(folder.path, PLACEMENT_FILE_NAME), text.data(), text.size()));
  // Built by hand because start() resizes the window to 600 by 350 and would wipe out the size
  // read from the file.
  form = std::make_unique<TForm1>(folder.path);
  form->FormCreate();
  EXPECT_EQ(form->placement_loaded, 1);
  EXPECT_EQ(form->y(), 10);
  EXPECT_EQ(form->x(), 20);
  EXPECT_EQ(form->width(), 800);
  EXPECT_EQ(form->height(), 600);
}

// After step 0 no polling runs yet. Step 1 starts the polling timers, step 2 the device detection,
// and the tick after that stops Timer3 itself.
TEST_F(MainWindowTest, TheStartUpStepsRunOnePerTick) {
  TForm1& f = start();
  EXPECT_FALSE(f.Timer1.isActive());
  f.Timer3Timer();
  EXPECT_TRUE(f.Timer1.isActive());
  EXPECT_TRUE(f.Timer2.isActive());
  EXPECT_EQ(f.Timer1.interval(), 10);
  EXPECT_EQ(f.Timer2.interval(), 1);
  EXPECT_EQ(f.Timer2.timerType(), Qt::PreciseTimer);
  EXPECT_FALSE(f.detection_started);
  f.Timer3Timer();
  EXPECT_TRUE(f.detection_started);
  f.Timer3Timer();
  EXPECT_FALSE(f.Timer3.isActive());
}

TEST_F(MainWindowTest, NewMachinesGetTheNextIconAndARecordAtOnce) {
  TForm1& f = start();
  identify(0, "M-0", "First");
  identify(1, "M-1");
  identify(2, "M-2");
  identify(3, "M-3");
  ASSERT_EQ(f.icon_count, 4);
  std::vector<std::pair<int, int>> at;
  at.reserve(4);
  for (int i = 0; i < 4; ++i) at.push_back({f.icon_images[size_t(i)]->x(), f.icon_images[size_t(i)]->y()});
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{{20, 100}, {220, 100}, {420, 100}, {20, 300}}));
  EXPECT_TRUE(f.icon_images[0]->isVisibleTo(&f));
  EXPECT_EQ(f.icon_labels[0]->text().toStdString(), "First");
  EXPECT_EQ(f.icon_labels[1]->text().toStdString(), "QM24B");  // no nickname: the model
  EXPECT_EQ(f.registry.machines[1]->icon_index, 1);
  EXPECT_EQ(f.registry.machines[1]->display_icon, f.icons[1].get());
  // Read while the window is still open, which proves that a record is written at identification
  // and not only at closing.
  std::string bytes = database_bytes();
  ASSERT_EQ(bytes.size(), SYSTEM_DATABASE::FILE_SIZE);
  // Records follow one another at steps of MACHINE_INFO::SIZE, and the first byte of each is 1
  // when it is in use.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + size_t(r) * MACHINE_INFO::SIZE], 1);
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + 4 * MACHINE_INFO::SIZE], 0);
}

// An identification alone leaves the icon offline. The clock-set event turns it online and ties it
// to the machine object, so a click before that moment is treated as one on an offline machine.
TEST_F(MainWindowTest, TheIconTurnsOnlineAtTheClockAndOfflineAtDisconnection) {
  TForm1& f = start();
  identify(0, "M-0");
  EXPECT_EQ(f.icons[0]->online, 0);
  f.machine_event(0, EVENT_CLOCK_SET, 0, nullptr);
  EXPECT_EQ(f.icons[0]->online, 1);
  EXPECT_EQ(f.icons[0]->machine_index, 0);
  f.machine_event(0, EVENT_DISCONNECTED, 0, nullptr);
  EXPECT_EQ(f.icons[0]->online, 0);
}

// Machines are recognised by their ID, not by the object that serves them. M-1 comes back through
// object 4, takes icon 1 again and adds none, and the clock event then points the icon at object
// 4.
TEST_F(MainWindowTest, ARememberedMachineKeepsItsIcon) {
  TForm1& f = start();
  identify(0, "M-0");
  identify(1, "M-1");
  identify(4, "M-1");  // the same machine served by another object
  EXPECT_EQ(f.icon_count, 2);
  EXPECT_EQ(f.registry.machines[4]->icon_index, 1);
  f.machine_event(4, EVENT_CLOCK_SET, 0, nullptr);
  EXPECT_EQ(f.icons[1]->online, 1);
  EXPECT_EQ(f.icons[1]->machine_index, 4);
}

TEST_F(MainWindowTest, StoredMachinesShowTheirIconsAtStart) {
  {
    TForm1& f = start();
    identify(0, "M-0");
    identify(1, "M-1");
    identify(2, "M-2");
    f.close();
  }
  // The old window must be gone before start() builds the next one on the same folder. Assigning
  // over it would construct the new window while the old one still lived.
  form.reset();
  TForm1& f = start();
  EXPECT_EQ(f.icon_count, 3);
  EXPECT_EQ(f.icon_images[2]->x(), 420);
}

// Eight machines fill the board. The refused one must also drop the icon that its object kept from
// an earlier machine, or its events would change a stranger's icon.
TEST_F(MainWindowTest, ANinthMachineIsRefusedAndLosesTheIconOfItsPredecessor) {
  TForm1& f = start();
  for (int i = 0; i < 8; ++i) identify(i % 10, "M-" + std::to_string(i));
  MACHINE* m = f.registry.machines[9];
  // Sets up that leftover: object 9 still points at icon 3, which belongs to M-3.
  m->icon_index = 3;
  m->display_icon = f.icons[3].get();
  messages.lines.clear();
  identify(9, "M-new");
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"Message\tCan't add machine !"}));
  EXPECT_EQ(m->icon_index, -1);
  EXPECT_EQ(m->display_icon, nullptr);
  // Would turn icon 3 online if the old pointer had survived the refusal.
  f.machine_event(9, EVENT_CLOCK_SET, 0, nullptr);
  EXPECT_EQ(f.icons[3]->online, 0);
}

TEST_F(MainWindowTest, Event50IsHandedOnOnlyWithAGoodLengthAndChecksum) {
  TForm1& f = start();
  MACHINE* m = f.registry.machines[0];
  uint8_t* buffer = m->command_machine->dataBuffer.get();
  std::vector<uint8_t> block(TARVIK_INFO_SIZE, 0);
  block[0] = '#';
  // The length is 253, whose high byte is 0, so changing buffer[2] alone is enough to turn it into
  // 2 further down.
  put_BE_u16(block.data() + 1, uint16_t(TARVIK_INFO_SIZE - 3));
  put_BE_u32(block.data() + tarvik::max_image_qty, 4);
  put_BE_u32(block.data() + tarvik::check, CRC_C32(block.data(), 252));
  std::memcpy(buffer, block.data(), block.size());
  buffer[2] = 2;  // length field 2: dropped before anything is read
  f.machine_event(0, EVENT_TARVIK_INFO, 0, buffer);
  EXPECT_EQ(tarvik_u32(m->Tarvik_info.data(), tarvik::max_image_qty), 0u);
  buffer[2] = block[2];
  buffer[40] ^= 1;  // wrong checksum
  f.machine_event(0, EVENT_TARVIK_INFO, 0, buffer);
  EXPECT_EQ(tarvik_u32(m->Tarvik_info.data(), tarvik::max_image_qty), 0u);
  // Flipping the same bit again restores the reply. This works because a rejected reply is left
  // unconverted in the buffer; had the numbers been swapped, the checksum would no longer fit.
  buffer[40] ^= 1;
  f.machine_event(0, EVENT_TARVIK_INFO, 0, buffer);
  EXPECT_EQ(tarvik_u32(m->Tarvik_info.data(), tarvik::max_image_qty), 4u);
}

TEST_F(MainWindowTest, AnOnlineIconOpensOneMachineWindow) {
  TForm1& f = start();
  // Machine 2 gets icon 0, so the click has to go through the icon's machine_index. Using the
  // icon's number as a machine number would open the window of object 0.
  identify(2, "M-0");
  f.machine_event(2, EVENT_CLOCK_SET, 0, nullptr);
  f.ImageClick(0);
  f.ImageClick(0);
  EXPECT_EQ(windows.made, 1);
  ASSERT_NE(windows.last, nullptr);
  // The second click finds the window already there and shows it again.
  EXPECT_EQ(windows.last->shows, 2);
  EXPECT_NE(f.registry.machines[2]->machine_window, nullptr);
}

TEST_F(MainWindowTest, AnOfflineIconOpensTheLogViewerOfAMachineWithLogs) {
  TForm1& f = start();
  // Set before identify, which stores the block as it stands. The viewer's title takes the version
  // from the stored record.
  f.registry.machines[0]->machineInfo->set_text(mi::version, mi::version_width, std::string("V1.5"));
  identify(0, "M-0", "Left");
  f.registry.machines[1]->machineInfo->set_u8(mi::support_LogRecord, 0);
  identify(1, "M-1");
  // Offline and without log support there is nothing to open, so the click does nothing.
  f.ImageClick(1);
  EXPECT_TRUE(offline.requests.empty());
  // Changing the machine's block doesn't touch the stored record. Identifying again overwrites the
  // record of M-0, and only then does the click find a machine with logs.
  f.registry.machines[0]->machineInfo->set_u8(mi::support_LogRecord, 1);
  identify(0, "M-0", "Left");  // stored again, now with logs
  f.ImageClick(0);
  ASSERT_EQ(offline.requests.size(), 1u);
  EXPECT_EQ(offline.requests[0].title, "Left(V1.5)");
  EXPECT_EQ(offline.requests[0].log_database_path, join_path(folder.path, "DATABASE/M-0.QM24.LOGDATA"));
  EXPECT_EQ(windows.made, 0);
}

// A viewer open modally while a stop signal closes the window: the record it
// was handed stays readable until the viewer goes.
struct ClosingViewer {
  TForm1* form = nullptr;
  std::string id_after_close;
  void open(const OfflineLogRequest& request) {
    // Closes the window from inside the viewer's call, so ImageClick is still running when the
    // database goes away.
    form->close();
    // Read after the close on purpose: the record must not point into the database that has just
    // been released.
    id_after_close = request.record->machineID();
  }
};

TEST_F(MainWindowTest, AnOfflineViewerOutlivesTheDatabaseOfAClosingWindow) {
  TForm1& f = start();
  f.registry.machines[0]->machineInfo->set_u8(mi::support_LogRecord, 1);
  identify(0, "M-0");
  // Lives in the test body and is captured by reference below, so no viewer may be opened after
  // the test has ended.
  ClosingViewer viewer{&f, ""};
  hooks().open_offline_log.set([&viewer](QWidget*, const OfflineLogRequest& request) { viewer.open(request); });
  f.ImageClick(0);
  EXPECT_TRUE(f.registry.machines_closed);
  EXPECT_EQ(f.registry.system_database, nullptr);
  EXPECT_EQ(viewer.id_after_close, "M-0");
}

TEST_F(MainWindowTest, TheScanTakesSlotsInProductOrderAndRemovalIgnoresCase) {
  ASSERT_GE(portwatch::kProductIdCount, 2u);
  // The device with the second product ID is listed first, and still /dev/a gets slot 0, because
  // the scan goes through the product IDs in their order. /dev/x differs in its vendor ID and is
  // passed over.
  backend.devices = {{"/dev/b", portwatch::kVendorId, portwatch::kProductIds[1]},
                     {"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]},
                     {"/dev/x", uint16_t(portwatch::kVendorId + 1), portwatch::kProductIds[0]}};
  TForm1& f = start();
  f.start_usb_detection();
  EXPECT_EQ(f.registry.slot_count, 2);
  EXPECT_STREQ(f.registry.hid_slots[0]->device_path, "/dev/a");
  EXPECT_STREQ(f.registry.hid_slots[1]->device_path, "/dev/b");
  EXPECT_EQ(f.registry.machines[0]->connected, 1);
  EXPECT_EQ(f.registry.machines[1]->connected, 1);
  // FM_NO holds the number of the slot that serves the machine, which is how a removal finds its
  // machine.
  EXPECT_EQ(f.registry.machines[1]->FM_NO, 1);
  // "R" went out as one short report.
  ASSERT_FALSE(backend.opened.empty());
  ASSERT_EQ(backend.opened[0]->writes.size(), 1u);
  // The leading 0 is the HID report number, the command letter follows, and the rest is zero.
  EXPECT_EQ(backend.opened[0]->writes[0][0], 0);
  EXPECT_EQ(backend.opened[0]->writes[0][1], 'R');
  EXPECT_EQ(backend.opened[0]->writes[0][2], 0);
  // An arrival of a path already held changes nothing; a foreign device takes no slot.
  f.device_arrived("/dev/a");
  f.device_arrived("/dev/x");
  EXPECT_EQ(f.registry.slot_count, 2);
  EXPECT_EQ(f.registry.machines[2]->connected, 0);
  f.device_removed("/DEV/A");
  // The slot is emptied where it is and the others aren't moved up, since the FM_NO of connected
  // machines refers to their positions.
  EXPECT_EQ(f.registry.hid_slots[0], nullptr);
  EXPECT_EQ(f.registry.machines[0]->connected, 0);
  EXPECT_EQ(f.registry.machines[1]->connected, 1);
  // Plugged in again: slot 0 again, and the first free machine.
  f.device_arrived("/dev/a");
  ASSERT_NE(f.registry.hid_slots[0], nullptr);
  // The empty slot was used again, so the count doesn't grow with each replugging.
  EXPECT_EQ(f.registry.slot_count, 2);
  EXPECT_EQ(f.registry.machines[0]->connected, 1);
  EXPECT_EQ(f.registry.machines[0]->FM_NO, 0);
}

TEST_F(MainWindowTest, ADeviceFoundGoneCountsAsRemoved) {
  backend.devices = {{"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]},
                     {"/dev/b", portwatch::kVendorId, portwatch::kProductIds[0]}};
  // Makes the fake report this device as gone when it is used, as if it had been pulled out
  // between the scan and the first write.
  backend.gone_path = "/dev/b";
  TForm1& f = start();
  f.start_usb_detection();  // "R" to /dev/b finds it gone
  EXPECT_EQ(f.registry.machines[1]->connected, 1);  // released from the event loop, not inside the write
  // Runs the queued release. Until then the slot has to stay, because the write that found the
  // device gone is still using it.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.registry.hid_slots[1], nullptr);
  EXPECT_EQ(f.registry.machines[1]->connected, 0);
  EXPECT_EQ(f.registry.machines[0]->connected, 1);
}

// A free machine keeps its last FM_NO, so the slot number alone can name more than one machine.
// Removal has to look at the connection as well.
TEST_F(MainWindowTest, RemovalReleasesTheConnectedMachineOfTheSlot) {
  backend.devices = {{"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]},
                     {"/dev/b", portwatch::kVendorId, portwatch::kProductIds[0]}};
  TForm1& f = start();
  f.start_usb_detection();
  f.device_removed("/dev/a");  // machine 0 is free now and keeps FM_NO 0
  f.device_removed("/dev/b");
  f.device_arrived("/dev/b");  // slot 0, machine 0
  f.device_arrived("/dev/a");  // slot 1, machine 1
  EXPECT_EQ(f.registry.machines[0]->FM_NO, 0);
  EXPECT_EQ(f.registry.machines[1]->FM_NO, 1);
  // Now machines 1 and 2 both carry slot number 1, and only machine 1 is connected. The removal
  // must release that one and leave machine 0 alone.
  f.registry.machines[2]->FM_NO = 1;  // a free machine with a stale slot number
  f.device_removed("/dev/a");
  EXPECT_EQ(f.registry.machines[1]->connected, 0);
  EXPECT_EQ(f.registry.machines[0]->connected, 1);
}

TEST_F(MainWindowTest, EngineTicksRestWhileEveryEngineWaitsForItsReply) {
  backend.devices = {{"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]}};
  TForm1& f = start();
  f.Timer3Timer();  // step 1: the polling timers
  f.start_usb_detection();
  ASSERT_TRUE(f.Timer2.isActive());
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  // Takes the clock out of the hook however the test ends, also when an ASSERT returns early. It
  // is declared after the clock and so destroyed before it, which matters because the window lives
  // on until TearDown and could still ask for the time.
  struct Uninstall {
    ~Uninstall() { hooks().clock.clear(); }
  } uninstall;
  f.Timer2Timer();
  f.Timer2Timer();
  EXPECT_TRUE(f.Timer2.isActive());  // the engine waits a moment before it asks
  clock.advance_ms(3000);
  // The engine may need several ticks to get from its wait to the command. The limit of 10 lets a
  // timer that never rests fail the check below and not hang the test.
  for (int i = 0; i < 10 && f.Timer2.isActive(); ++i) f.Timer2Timer();
  // The first identification command went out and no reply can come before the input poll.
  EXPECT_EQ(f.registry.hid_slots[0]->command_outstanding, 1);
  EXPECT_FALSE(f.Timer2.isActive());
  EXPECT_GE(backend.opened[0]->writes.size(), 2u);  // "R" and the command
  // Nothing came in: the input poll gives the engines one tick and they rest again.
  f.Timer1Timer();
  EXPECT_FALSE(f.Timer2.isActive());
  // A reply came in: the input poll's tick takes it at once.
  backend.opened[0]->reads.push_back(shortest_reply_report());
  // The input poll reads the report and gives the engines a tick in the same call, so the reply is
  // used up without waiting for Timer2.
  f.Timer1Timer();
  EXPECT_FALSE(f.registry.hid_slots[0]->message_waiting());
  EXPECT_EQ(f.registry.hid_slots[0]->command_outstanding, 0);
  // With no command outstanding the engine has work again, and its timer runs.
  EXPECT_TRUE(f.Timer2.isActive());
  f.close();
  // A late input poll after closing must not wake the engines.
  f.Timer1Timer();
  EXPECT_FALSE(f.Timer2.isActive());
}

TEST_F(MainWindowTest, NoPollingTimerRunsWithoutAMachine) {
  TForm1& f = start();
  f.Timer3Timer();  // step 1: the polling timers, each for one tick
  // Each polling timer stops itself on a tick that finds no connected machine.
  f.Timer2Timer();
  f.Timer1Timer();
  EXPECT_FALSE(f.Timer1.isActive());
  EXPECT_FALSE(f.Timer2.isActive());
  f.Timer3Timer();  // the scan finds nothing
  // Lets anything queued by the scan run first, so a timer started late would be noticed.
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.Timer1.isActive());
  EXPECT_FALSE(f.Timer2.isActive());
  // A machine that arrives gets its ticks at once; when it leaves they stop.
  backend.devices = {{"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]}};
  f.device_arrived("/dev/a");
  EXPECT_TRUE(f.Timer2.isActive());
  f.device_removed("/dev/a");
  EXPECT_FALSE(f.Timer1.isActive());
  EXPECT_FALSE(f.Timer2.isActive());
}

TEST_F(MainWindowTest, ClosingStoresIdentifiedMachinesOnlyAndWritesThePlacement) {
  backend.devices = {{"/dev/a", portwatch::kVendorId, portwatch::kProductIds[0]},
                     {"/dev/b", portwatch::kVendorId, portwatch::kProductIds[0]}};
  TForm1& f = start();
  f.start_usb_detection();
  identify(0, "M-0");
  // Changed after the record was stored. Finding "Renamed" in the file therefore shows that
  // closing writes the connected machine's block once more.
  f.registry.machines[0]->machineInfo->set_text(mi::nickName, mi::nickName_width, std::string("Renamed"));
  f.close();
  EXPECT_EQ(f.registry.machines[0]->connected, 0);
  EXPECT_EQ(f.registry.machines[1]->connected, 0);  // never identified: stored nowhere, still released
  std::string bytes = database_bytes();
  ASSERT_EQ(bytes.size(), SYSTEM_DATABASE::FILE_SIZE);
  EXPECT_EQ(bytes.substr(SYSTEM_DATABASE::RECORDS_OFFSET + mi::nickName, 7), "Renamed");
  // The second record is still unused: machine 1 was connected, but without an identification it
  // has no ID to be stored under.
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + MACHINE_INFO::SIZE], 0);
  std::string placement;
  ASSERT_TRUE(read_whole_file(join_path(folder.path, PLACEMENT_FILE_NAME), placement));
  EXPECT_NE(placement.find("\r\n"), std::string::npos);
  // The heading and the line of numbers; the line end after the numbers doesn't count as a third
  // line.
  EXPECT_EQ(split_text_lines(placement).size(), 2u);
  EXPECT_FALSE(f.Timer2.isActive());
}

TEST_F(MainWindowTest, ADamagedDatabaseIsNamedInAMessageAndLeftAsItWas) {
  // The window makes this folder itself in normal use, but here the damaged file has to be there
  // before the window is built.
  make_folder(join_path(folder.path, "DATABASE"));
  std::string path = join_path(folder.path, "DATABASE/VARO_DOR_QM24.DB4");
  std::string shorter(5000, 'q');
  ASSERT_TRUE(write_file_atomically(path, shorter.data(), shorter.size()));
  TForm1& f = start();
  bool named = false;
  // Tests for the beginning only, so any of the database errors will do. Other messages may stand
  // before or after it.
  for (const std::string& line : messages.lines) named = named || line.rfind("Message\tDATABASE_", 0) == 0;
  EXPECT_TRUE(named);
  EXPECT_EQ(database_bytes(), shorter);
  EXPECT_EQ(f.icon_count, 0);
  // A database that can't be read ends the start-up: the machines are closed and no further step
  // follows, so detection never begins and nothing can write over the file.
  EXPECT_TRUE(f.registry.machines_closed);
  EXPECT_FALSE(f.Timer3.isActive());
}

}  // namespace

TEST_F(MainWindowTest, RemovalPrefersTheExactPathOverOneDifferingInCase) {
  backend.devices = {{"/bus/0001-0001-a.hid", portwatch::kVendorId, portwatch::kProductIds[0]},
                     {"/bus/0001-0001-A.hid", portwatch::kVendorId, portwatch::kProductIds[0]}};
  TForm1& f = start();
  f.start_usb_detection();
  ASSERT_EQ(f.registry.slot_count, 2);
  // Taken from the slot itself, so the test doesn't depend on which of the two paths the scan put
  // second.
  std::string second = f.registry.hid_slots[1]->device_path;
  // A search that ignores case from the start would stop at slot 0, whose path differs only in "a"
  // and "A". The exact match has to be tried over all slots before the looser one.
  f.device_removed(QString::fromStdString(second));
  ASSERT_NE(f.registry.hid_slots[0], nullptr);
  EXPECT_EQ(f.registry.hid_slots[1], nullptr);
  EXPECT_EQ(f.registry.machines[0]->connected, 1);
  EXPECT_EQ(f.registry.machines[1]->connected, 0);
}
