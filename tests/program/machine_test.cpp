// The machine object: debug lines, buffer and files, event and port-data
// routing, the machine window, the image-bank blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/machine.h"
#include "program_test_support.h"

namespace {

// One call of the event callback, copied out so that a test can check order and state afterwards.
// record_event fills it from a braced list, so the order of the fields here must match the order
// there.
struct RecordedEvent {
  int32_t index;
  uint32_t code;
  uint32_t argument;
  bool debug_file_open;  // when the main window saw the event
};

// Records what the machine sends to its window. The machine deletes the object, so a test may look
// at it only while the window still exists.
struct FakeMachineWindow : MachineWindowLink {
  std::vector<uint32_t> kinds;
  std::vector<const PORT_DATA*> descriptors;
  std::vector<uint32_t> log_counts;
  int shows = 0;
  int closes = 0;
  int image_bank_blocks = 0;
  // Points at a counter owned by the test, because the window can't be asked anything after its
  // deletion. Null leaves the deletion uncounted.
  int* deleted = nullptr;
  ~FakeMachineWindow() override {
    if (deleted) ++*deleted;
  }
  void on_machine_message(uint32_t kind, const uint8_t*, const PORT_DATA* descriptor) override {
    // Both lists grow together, so entry i of kinds and entry i of descriptors belong to the same
    // message, also when the descriptor is null.
    kinds.push_back(kind);
    descriptors.push_back(descriptor);
  }
  void show_log_count(uint32_t count) override { log_counts.push_back(count); }
  void show_image_bank_info(const uint8_t*) override { ++image_bank_blocks; }
  void show_window() override { ++shows; }
  void close_window() override { ++closes; }
  void add_log_record(const uint8_t*, uint32_t) override {}
};

// Port data and command events go into separate lists, so a test can tell by which route something
// arrived.
struct FakeDebugWindow : DebugWindowLink {
  std::vector<uint32_t> kinds;
  std::vector<uint32_t> events;
  void on_machine_message(uint32_t kind, const uint8_t*, const PORT_DATA*) override { kinds.push_back(kind); }
  void on_machine_event(uint32_t code, uint32_t, const uint8_t*) override { events.push_back(code); }
  void show_window() override {}
  void close_window() override {}
};

// The pointers are borrowed. Once a machine has deleted its window, last_machine dangles until the
// factory makes another one.
struct Windows {
  int machine_windows_made = 0;
  FakeMachineWindow* last_machine = nullptr;
  FakeDebugWindow* last_debug = nullptr;
};

// Ownership passes to the machine with the returned pointer; the test keeps a second pointer just
// for looking.
MachineWindowLink* make_fake_machine_window(Windows& w) {
  ++w.machine_windows_made;
  w.last_machine = new FakeMachineWindow;
  return w.last_machine;
}

DebugWindowLink* make_fake_debug_window(Windows& w) {
  w.last_debug = new FakeDebugWindow;
  return w.last_debug;
}

// The two report functions given to connect. The read returns false without touching its length or
// buffer and the write accepts any report, so the tests drive the machine through its event and
// port-data methods and not through a device.
bool no_read(void*, uint32_t*, uint8_t*) { return false; }
bool any_write(void*, uint32_t, uint8_t*) { return true; }

// A MACHINE declared in a test body is destroyed when the body ends, before TearDown. Its
// destructor therefore still finds the fake clock and the folder, which the closing banner needs.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock has to be in place before a test constructs a machine, since the constructor
    // already writes a stamped banner.
    hooks().clock.set(returning(&clock));
    hooks().message_presenter.set(
        [this](const char* caption, const char* text, int flags) { return messages.present(caption, text, flags); });
    hooks().machine_window_factory.set([this](const MachineWindowArgs&) { return make_fake_machine_window(windows); });
    hooks().debug_window_factory.set([this](MACHINE_INFO*) { return make_fake_debug_window(windows); });
    debug_folder = join_path(folder.path, "DEBUG_SESSION");
    database_folder = join_path(folder.path, "DATABASE");
    make_folder(debug_folder);
    make_folder(database_folder);
  }
  // The hooks hold lambdas that capture this fixture, so they must be gone before the fixture is
  // destroyed.
  void TearDown() override { reset_hooks(); }

  // The machine takes a function pointer and a context, so this is static and finds the fixture
  // through the context. It reads debug_file during the call, which is the only moment that shows
  // whether the event came before or after the opening of the file.
  static void record_event(void* context, int32_t index, uint32_t code, uint32_t argument, uint8_t*) {
    auto* self = static_cast<MachineTest*>(context);
    self->events.push_back({index, code, argument, self->current && self->current->debug_file != nullptr});
  }

  void connect(MACHINE& m, int fm_no = 3, int index = 5) {
    // Set before the call, so that an event raised while connecting would already find the
    // machine.
    current = &m;
    m.connect(no_read, nullptr, any_write, nullptr, record_event, this, debug_folder.c_str(), database_folder.c_str(),
              fm_no, index);
  }

  // Plays the reply to the identification: the fields are written straight into machineInfo and
  // the same block is passed as the event's data. Other fields keep what the test put there
  // earlier.
  void identify(MACHINE& m, const std::string& id, uint8_t logs = 0) {
    m.machineInfo->set_text(mi::machineID, mi::machineID_width, id);
    m.machineInfo->set_u8(mi::support_LogRecord, logs);
    m.on_command_event(EVENT_IDENTIFIED, 4, m.machineInfo->data());
  }

  // Friday 17 May 2024, 10:20:30. The last number is the weekday with Sunday as 0, hence 6 for 18
  // May and 0 for 2 June in later tests. The debug file names take the year and month from here,
  // as 202405.
  FakeClock clock{LocalTime{2024, 5, 17, 10, 20, 30, 0, 5}};
  TempFolder folder;
  MessageRecorder messages;
  Windows windows;
  std::string debug_folder;
  std::string database_folder;
  std::vector<RecordedEvent> events;
  MACHINE* current = nullptr;
};

// A new machine's buffer isn't empty. Tests that look at later lines must first note its size and
// cut the banner off, and the banner itself carries no stamp at the start of its lines.
TEST_F(MachineTest, DebugBufferBeginsWithTheOpenBannerOfConstruction) {
  MACHINE m;
  std::string rule(60, '=');
  EXPECT_EQ(m.debug_buffer_text(), "\n" + rule + "\nOPEN Zoze-lux DEBUG FILE at 2024-05-17 10:20:30\n" + rule + "\n");
  // Index 0 is a real place on the icon board, so "no icon" has to be -1.
  EXPECT_EQ(m.icon_index, -1);
  EXPECT_EQ(m.connected, 0);
}

TEST_F(MachineTest, DebugLinesCarryTheirStampInTheBuffer) {
  MACHINE m;
  size_t banner = m.debug_buffer_text().size();
  clock.advance_ms(2000);
  m.write_debug_line("hello");
  EXPECT_EQ(m.debug_buffer_text().substr(banner), "2024-05-17 10:20:32: hello\n");
}

// Each line takes 522 bytes: 21 for the stamp with its colon and blank, 500 of text and the line
// feed. Lines are accepted until the margin is reached, so the last one may go past that mark by
// less than 522 bytes. The slack of 600 covers this, and the margin of 1000 keeps such a line
// inside the buffer.
TEST_F(MachineTest, LinesAreDroppedOnceTheBufferIsWithin1000BytesOfFull) {
  MACHINE m;
  std::string text(500, 'x');
  for (int i = 0; i < 200; ++i) m.write_debug_line(text.c_str());
  size_t used = size_t(m.debug_buffer_used);
  EXPECT_LT(used + MACHINE::DEBUG_BUFFER_MARGIN, MACHINE::DEBUG_BUFFER_SIZE + 600);
  EXPECT_GE(used + MACHINE::DEBUG_BUFFER_MARGIN, MACHINE::DEBUG_BUFFER_SIZE);
  // This line would need just 26 bytes and would fit in the margin. It is still dropped, because
  // the fill level decides and not the length of the line.
  m.write_debug_line("late");
  EXPECT_EQ(size_t(m.debug_buffer_used), used);
}

TEST_F(MachineTest, ConnectWritesItsLinesAndResetsTheIconOfAnEarlierMachine) {
  MACHINE m;
  m.icon_index = 2;
  // The machine's own address serves as a value that isn't null. It is no icon, so connect may
  // clear the pointer but must not follow it.
  m.display_icon = reinterpret_cast<MACHINE_DISPLAY_ICON*>(&m);
  connect(m);
  EXPECT_EQ(m.icon_index, -1);
  EXPECT_EQ(m.display_icon, nullptr);
  EXPECT_EQ(m.connected, 1);
  EXPECT_EQ(m.FM_NO, 3);
  EXPECT_EQ(m.machine_index, 5);
  std::string text = m.debug_buffer_text();
  size_t device = text.find("Device connect ! \n");
  size_t machine = text.find("Machine connect ! \n");
  // npos is the largest size_t, so a missing machine line would pass the comparison below. Both
  // finds are checked first for that reason.
  ASSERT_NE(device, std::string::npos);
  ASSERT_NE(machine, std::string::npos);
  EXPECT_LT(device, machine);
}

// The file name is built from the machine's ID, so without an identification there is nothing to
// open and the lines stay in the buffer.
TEST_F(MachineTest, AMachineRemovedBeforeIdentificationLeavesNoFile) {
  MACHINE m;
  connect(m);
  m.disconnect();
  EXPECT_TRUE(list_folder(debug_folder).empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, uint32_t(EVENT_DISCONNECTED));
  EXPECT_EQ(events[0].index, 5);
  EXPECT_EQ(m.connected, 0);
  // Its lines go to the next machine's file.
  connect(m);
  // The identification opens the file and moves the whole waiting buffer into it, lines of the
  // earlier connection included.
  identify(m, "B-2");
  // The file is still open and part of it may sit in the stdio buffer. Without the flush, reading
  // it by its path could miss the last lines.
  std::fflush(m.debug_file);
  std::string file;
  ASSERT_TRUE(read_whole_file(join_path(debug_folder, "B-2(202405).txt"), file));
  EXPECT_NE(file.find("Machine disconnect ! "), std::string::npos);
}

TEST_F(MachineTest, IdentificationOpensTheMonthFileWithTheBannerInTextMode) {
  MACHINE m;
  connect(m);
  identify(m, "QM-77");
  m.write_debug_line("after");
  std::fflush(m.debug_file);
  std::string file;
  ASSERT_TRUE(read_whole_file(join_path(debug_folder, "QM-77(202405).txt"), file));
  std::string rule(60, '=');
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // the banner. The buffer holds bare line feeds; the carriage returns appear on the way into the
  // file.
  EXPECT_EQ(file.rfind("\r\n" + rule + "\r\nOPEN Zoze-lux DEBUG FILE at 2024-05-17 10:20:30\r\n" + rule + "\r\n", 0), 0u);
  EXPECT_NE(file.find("2024-05-17 10:20:30: machineInfo->support_LogRecord = 0\r\n"), std::string::npos);
  EXPECT_NE(file.find("2024-05-17 10:20:30: after\r\n"), std::string::npos);
  EXPECT_EQ(file.find("\n\n"), std::string::npos);  // every LF has its CR
  // Once the file is open the buffer has been emptied into it, and later lines no longer collect
  // there.
  EXPECT_EQ(m.debug_buffer_used, 0);
}

TEST_F(MachineTest, DestructionEndsTheDebugFileWithTheCloseBanner) {
  std::string path = join_path(debug_folder, "QM-9(202405).txt");
  {
    MACHINE m;
    connect(m);
    identify(m, "QM-9");
    // The day changes before the destructor runs, which shows that the closing banner takes the
    // time of closing. The month stays the same, and so does the path.
    clock.set_local_time(LocalTime{2024, 5, 18, 1, 2, 3, 0, 6});
  }
  std::string file;
  ASSERT_TRUE(read_whole_file(path, file));
  std::string rule(60, '=');
  std::string banner = "\r\n" + rule + "\r\nCLOSE Zoze-lux DEBUG FILE at 2024-05-18 01:02:03\r\n" + rule + "\r\n";
  // With a shorter file the subtraction below would wrap around and substr would throw.
  ASSERT_GE(file.size(), banner.size());
  EXPECT_EQ(file.substr(file.size() - banner.size()), banner);
}

// The first value travels as the argument. The second is carried in the data pointer as a plain
// number, so a receiver of this event must not dereference it.
TEST_F(MachineTest, TheAuxiliaryCallbackRaisesEvent5WithBothValues) {
  MACHINE m;
  connect(m);
  uint8_t* data = nullptr;
  // Needed because record_event ignores the data pointer, and here the pointer is the value to
  // check.
  struct Catch {
    uint32_t code = 0, argument = 0;
    uint8_t* data = nullptr;
    static void on(void* c, int32_t, uint32_t code, uint32_t argument, uint8_t* data) {
      auto* self = static_cast<Catch*>(c);
      self->code = code;
      self->argument = argument;
      self->data = data;
    }
  } caught;
  // Replaces the callback after connect, which had installed record_event. Function and context
  // have to change together, since on casts the context to Catch.
  m.event_function = &Catch::on;
  m.event_context = &caught;
  m.on_auxiliary(7, 9);
  data = caught.data;
  EXPECT_EQ(caught.code, uint32_t(EVENT_AUXILIARY));
  EXPECT_EQ(caught.argument, 7u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data), uintptr_t(9));
}

TEST_F(MachineTest, IdentificationsInTwoMonthsWriteTwoFiles) {
  MACHINE m;
  connect(m);
  identify(m, "QM-77");
  m.disconnect();
  // The month changes between the two connections. The second identification builds its name from
  // the clock again and must not go on in the May file.
  clock.set_local_time(LocalTime{2024, 6, 2, 8, 0, 0, 0, 0});
  connect(m);
  identify(m, "QM-77");
  m.write_debug_line("june");
  std::fflush(m.debug_file);
  std::vector<std::string> names = list_folder(debug_folder);
  EXPECT_EQ(names, (std::vector<std::string>{"QM-77(202405).txt", "QM-77(202406).txt"}));
  std::string may;
  ASSERT_TRUE(read_whole_file(join_path(debug_folder, "QM-77(202405).txt"), may));
  EXPECT_EQ(may.find("june"), std::string::npos);
  std::string june;
  ASSERT_TRUE(read_whole_file(join_path(debug_folder, "QM-77(202406).txt"), june));
  EXPECT_NE(june.find("2024-06-02 08:00:00: june\r\n"), std::string::npos);
}

// The slashes become underscores and a name with a leading dot gets an underscore in front:
// "../a/b" turns into "_.._a_b". The log database takes the same name, so neither file can end up
// outside its folder.
TEST_F(MachineTest, TheMachineIdIsMadeSafeForTheFileName) {
  MACHINE m;
  connect(m);
  identify(m, "../a/b");
  EXPECT_TRUE(file_exists(join_path(debug_folder, "_.._a_b(202405).txt")));
  // The path is filled in even though this machine reports no log support.
  EXPECT_EQ(std::string(m.log_database_path), join_path(database_folder, "_.._a_b.QM24.LOGDATA"));
}

// The order is: event to the main window, debug file, log database, request to set the clock. The
// first step is seen from inside the callback, the rest from the files and flags left behind.
TEST_F(MachineTest, IdentificationKeepsItsOrder) {
  MACHINE m;
  connect(m);
  identify(m, "QM-1", 1);
  // The main window saw the event before the debug file was opened.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, uint32_t(EVENT_IDENTIFIED));
  EXPECT_FALSE(events[0].debug_file_open);
  // The log database was opened (made) after the debug file, and the clock asked for last.
  EXPECT_TRUE(file_exists(join_path(database_folder, "QM-1.QM24.LOGDATA")));
  EXPECT_EQ(m.command_machine->flag_request_set_clock, 1);
  std::fflush(m.debug_file);
  std::string file;
  ASSERT_TRUE(read_whole_file(join_path(debug_folder, "QM-1(202405).txt"), file));
  // The searched texts include their spacing, the two blanks before the last "=" as well, so a
  // change of the debug lines shows up here.
  size_t a = file.find("machineInfo->support_LogRecord = 1");
  size_t b = file.find("machineInfo->Machine_LOG_startNo=0");
  size_t c = file.find("machineInfo->Machine_LOG_nextNewNo  =0");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Making a log database that didn't exist yet isn't an error and brings up no message.
  EXPECT_TRUE(messages.lines.empty());
}

TEST_F(MachineTest, ALogDatabaseErrorIsShownOnceAndTheMachineGoesOn) {
  std::string path = join_path(database_folder, "QM-2.QM24.LOGDATA");
  // Content that can't pass as a log database. The file must come through unchanged, so a database
  // that fails to open is neither repaired nor made anew.
  std::string wrong(600, 'z');
  ASSERT_TRUE(write_file_atomically(path, wrong.data(), wrong.size()));
  MACHINE m;
  connect(m);
  identify(m, "QM-2", 1);
  ASSERT_EQ(messages.lines.size(), 1u);
  // The recorder keeps each message as caption, tab and text.
  EXPECT_EQ(messages.lines[0], "DATABASE\tDATABASE_WRONG_TITLE");
  EXPECT_EQ(m.connected, 1);
  // The clock request comes after the failed opening, so it shows that the identification ran to
  // its end.
  EXPECT_EQ(m.command_machine->flag_request_set_clock, 1);
  std::string after;
  ASSERT_TRUE(read_whole_file(path, after));
  EXPECT_EQ(after, wrong);
}

TEST_F(MachineTest, PortDataGoToTheMachineWindowUnlessADiagnosticWindowIsOpen) {
  MACHINE m;
  connect(m);
  PORT_DATA descriptor;
  uint8_t status[28] = {};
  m.on_port_data(PORT_DATA_STATUS, status);  // no window: dropped
  m.show_machine_window("caption");
  ASSERT_NE(windows.last_machine, nullptr);
  // For kinds with a descriptor the byte pointer is really the address of a PORT_DATA, and the
  // machine casts it back. For status it points at the raw bytes, and the window gets a null
  // descriptor.
  m.on_port_data(PORT_DATA_WORKING, reinterpret_cast<uint8_t*>(&descriptor));
  m.on_port_data(PORT_DATA_STATUS, status);
  EXPECT_EQ(windows.last_machine->kinds, (std::vector<uint32_t>{PORT_DATA_WORKING, PORT_DATA_STATUS}));
  EXPECT_EQ(windows.last_machine->descriptors[0], &descriptor);
  EXPECT_EQ(windows.last_machine->descriptors[1], nullptr);
  m.show_debug_window();
  ASSERT_NE(windows.last_debug, nullptr);
  m.on_port_data(PORT_DATA_RECORDS, reinterpret_cast<uint8_t*>(&descriptor));
  // The diagnostic window takes the message over completely; the machine window's count stays at
  // 2.
  EXPECT_EQ(windows.last_machine->kinds.size(), 2u);
  EXPECT_EQ(windows.last_debug->kinds, (std::vector<uint32_t>{PORT_DATA_RECORDS}));
}

TEST_F(MachineTest, ShowingTheMachineWindowTwiceMakesOneWindow) {
  MACHINE m;
  connect(m);
  m.machineInfo->set_u8(mi::support_LogRecord, 1);
  m.machineInfo->set_u32(mi::PC_LOG_lastNo, 41);
  m.show_machine_window("caption");
  m.show_machine_window("caption");
  EXPECT_EQ(windows.machine_windows_made, 1);
  EXPECT_EQ(windows.last_machine->shows, 2);
  // Log numbers start at 0, so a last number of 41 means 42 records. The single entry also shows
  // that the count is sent when the window is made and not again when it is shown a second time.
  EXPECT_EQ(windows.last_machine->log_counts, (std::vector<uint32_t>{42}));
  EXPECT_EQ(m.command_machine->window_open, 1);
  EXPECT_EQ(m.command_machine->flag_full_refresh, 1);
  int deleted = 0;
  windows.last_machine->deleted = &deleted;
  FakeMachineWindow* window = windows.last_machine;
  // The window has to go here. The counter was declared after the machine and dies before it, so a
  // window deleted by the machine's destructor would write to a dead variable.
  m.disconnect();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(m.machine_window, nullptr);
  (void)window;
}

// In queue mode PC_LOG_lastNo is already a count, so 5 is shown as 5 and not raised to 6.
TEST_F(MachineTest, AQueueModeMachineShowsItsCountAsIs) {
  MACHINE m;
  connect(m);
  m.machineInfo->set_u8(mi::support_LogRecord, 1);
  m.machineInfo->set_u8(mi::flag_log_queue, 1);
  m.machineInfo->set_u32(mi::PC_LOG_lastNo, 5);
  m.show_machine_window("caption");
  EXPECT_EQ(windows.last_machine->log_counts, (std::vector<uint32_t>{5}));
}

// Clock setting, code 21 and a slot table with result 0 go to the main window, while the run copy
// goes to the diagnostic window alone.
TEST_F(MachineTest, EventsGoWhereTheirCodeSays) {
  MACHINE m;
  connect(m);
  m.show_debug_window();
  uint8_t reply[300] = {};
  m.on_command_event(EVENT_CLOCK_SET, 0, nullptr);
  m.on_command_event(EVENT_CODE_21, 0, nullptr);
  m.on_command_event(EVENT_RUN_COPY, 0, reply);
  // Byte 3 of a reply is its result, where 0 means success. It decides whether the slot table is
  // passed on.
  reply[3] = 0;
  m.on_command_event(EVENT_TARVIK_EXIST_TABLE, 0, reply);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, uint32_t(EVENT_CLOCK_SET));
  EXPECT_EQ(events[1].code, uint32_t(EVENT_CODE_21));
  EXPECT_EQ(events[2].code, uint32_t(EVENT_TARVIK_EXIST_TABLE));
  EXPECT_EQ(windows.last_debug->events, (std::vector<uint32_t>{EVENT_RUN_COPY}));
}

// The result byte is looked at before the event is passed on, so a failed image-bank reply stops
// in the machine even with a diagnostic window open.
TEST_F(MachineTest, Event50WithANonZeroResultReachesNoWindow) {
  MACHINE m;
  connect(m);
  m.show_debug_window();
  uint8_t reply[300] = {};
  reply[0] = '#';
  reply[3] = 0x41;
  m.on_command_event(EVENT_TARVIK_INFO, 0, reply);
  m.on_command_event(EVENT_TARVIK_EXIST_TABLE, 0, reply);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(windows.last_debug->events.empty());
}

// There is no fallback: an event meant for the diagnostic window isn't sent to the main window
// instead.
TEST_F(MachineTest, EventsWithoutADiagnosticWindowAreDropped) {
  MACHINE m;
  connect(m);
  m.on_command_event(EVENT_RUN_COPY, 0, nullptr);
  EXPECT_TRUE(events.empty());
}

// A valid image-bank reply: the block big-endian with its CRC, as received.
std::vector<uint8_t> image_bank_block(uint32_t max_images, uint32_t free_images) {
  std::vector<uint8_t> b(TARVIK_INFO_SIZE, 0);
  b[0] = '#';
  // The length counts what follows the "#" and the two length bytes themselves, hence the size
  // less 3.
  put_BE_u16(b.data() + 1, uint16_t(TARVIK_INFO_SIZE - 3));
  std::memcpy(b.data() + tarvik::identifySymbol, "BANK-1", 6);
  std::memcpy(b.data() + tarvik::version, "1.02", 4);
  // The two halves differ, 1 above and 2 below, so the expected debug line "= 2" pins down that
  // the lower 32 bits are written.
  put_BE_u64(b.data() + tarvik::dw_hddTotalSectorQty, 0x100000002ull);
  put_BE_u32(b.data() + tarvik::byteQty_per_hddSector, 512);
  put_BE_u32(b.data() + tarvik::max_image_qty, max_images);
  put_BE_u32(b.data() + tarvik::max_dataBank_qty, 20);
  put_BE_u32(b.data() + tarvik::SectorQty_per_dataBank, 2048);
  put_BE_u32(b.data() + tarvik::free_image_qty, free_images);
  put_BE_u32(b.data() + tarvik::free_dataBank_qty, 7);
  // Must come last. The checksum covers the first 252 bytes in their big-endian form, so a field
  // set after it would make the block fail.
  put_BE_u32(b.data() + tarvik::check, CRC_C32(b.data(), 252));
  return b;
}

TEST_F(MachineTest, AValidImageBankBlockIsKeptWrittenAndShown) {
  MACHINE m;
  connect(m);
  m.show_machine_window("caption");
  size_t before = m.debug_buffer_text().size();
  std::vector<uint8_t> block = image_bank_block(3, 1);
  m.on_Tarvik_info(block.data());
  EXPECT_EQ(windows.last_machine->image_bank_blocks, 1);
  // The reply holds big-endian numbers and the kept block has them converted, so tarvik_u32 can
  // read them directly.
  EXPECT_EQ(tarvik_u32(m.Tarvik_info.data(), tarvik::max_image_qty), 3u);
  EXPECT_EQ(tarvik_u32(m.Tarvik_info.data(), tarvik::byteQty_per_hddSector), 512u);
  std::string s = "2024-05-17 10:20:30: ";
  EXPECT_EQ(m.debug_buffer_text().substr(before),
            s + "identifySymbol=[BANK-1]\n" + s + "version       =[1.02]\n" + s + "dw_hddTotalSectorQty   = 2\n" + s +
                "byteQty_per_hddSector  = 512\n" + s + "max_image_qty          = 3\n" + s +
                "max_dataBank_qty       = 20\n" + s + "SectorQty_per_dataBank = 2048\n" + s +
                "free_image_qty         = 1\n" + s + "free_dataBank_qty      = 7\n");
  // Three header bytes, the result 0, then one byte for each slot. The block kept above says 3
  // images, so 1 0 1 is taken and the 9 behind it must not be.
  uint8_t table[8] = {'#', 0, 7, 0, 1, 0, 1, 9};
  before = m.debug_buffer_text().size();
  m.on_Tarvik_existTable(table);
  EXPECT_EQ(m.debug_buffer_text().substr(before), s + "Tarvik_existTable[3] =\n" + s + " 1 0 1\n");
  EXPECT_EQ(m.Tarvik_existTable[0], 1);
  EXPECT_EQ(m.Tarvik_existTable[2], 1);
  EXPECT_EQ(m.Tarvik_existTable[3], 0);
}

TEST_F(MachineTest, ABlockWhoseCheckFailsLeavesNothing) {
  MACHINE m;
  connect(m);
  m.show_machine_window("caption");
  std::vector<uint8_t> block = image_bank_block(3, 1);
  // One flipped bit within the 252 covered bytes, which a CRC is certain to detect.
  block[10] ^= 1;
  size_t before = m.debug_buffer_text().size();
  m.on_Tarvik_info(block.data());
  for (uint8_t b : m.Tarvik_info) ASSERT_EQ(b, 0);
  EXPECT_EQ(windows.last_machine->image_bank_blocks, 0);
  // With the kept block still zero the number of images is 0, so even a good slot table has no
  // slot to store and writes no line.
  uint8_t table[8] = {'#', 0, 7, 0, 1, 0, 1, 9};
  m.on_Tarvik_existTable(table);
  EXPECT_EQ(m.debug_buffer_text().size(), before);
  EXPECT_EQ(m.Tarvik_existTable[0], 0);
}

TEST_F(MachineTest, ASlotTableWithAnErrorClearsTheTable) {
  MACHINE m;
  connect(m);
  std::vector<uint8_t> block = image_bank_block(3, 1);
  m.on_Tarvik_info(block.data());
  uint8_t table[8] = {'#', 0, 7, 0, 1, 1, 1, 0};
  // Fills the slots first; otherwise the clearing by the second reply, whose result is 1, couldn't
  // be seen.
  m.on_Tarvik_existTable(table);
  table[3] = 1;
  m.on_Tarvik_existTable(table);
  for (uint8_t b : m.Tarvik_existTable) ASSERT_EQ(b, 0);
}

// The block has no valid checksum, yet its 9 reads correctly afterwards. As the conversion is done
// in place and regardless of the outcome, a block should go through the check once only.
TEST(TarvikCheck, ConvertsInPlaceWhetherOrNotTheCheckPasses) {
  std::vector<uint8_t> block(TARVIK_INFO_SIZE, 0);
  put_BE_u32(block.data() + tarvik::free_image_qty, 9);
  EXPECT_FALSE(check_Tarvik_info_block(block.data()));
  EXPECT_EQ(tarvik_u32(block.data(), tarvik::free_image_qty), 9u);
}

// The answer decides how on_port_data treats its pointer. A wrong one would make it read raw bytes
// as a PORT_DATA, or pass a descriptor on as if it were data.
TEST(PortDataKinds, RecordKindsCarryADescriptor) {
  EXPECT_FALSE(port_data_kind_has_descriptor(PORT_DATA_STATUS));
  EXPECT_TRUE(port_data_kind_has_descriptor(PORT_DATA_RECORDS));
  EXPECT_TRUE(port_data_kind_has_descriptor(PORT_DATA_DEVICE_INFO));  // with the delivered length
  EXPECT_FALSE(port_data_kind_has_descriptor(PORT_DATA_STATISTICS));
  EXPECT_FALSE(port_data_kind_has_descriptor(PORT_DATA_CLEAR));
  // Runs over the whole range, so a kind added between these two is held to the same rule.
  for (uint32_t k = PORT_DATA_READING_MASTER; k <= PORT_DATA_USB_SIGNAL; ++k) EXPECT_TRUE(port_data_kind_has_descriptor(k));
}

}  // namespace
