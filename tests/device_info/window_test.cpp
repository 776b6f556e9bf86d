// The device-information window offscreen: texts, files, requests, closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "link/command_machine.h"
#include "machine_window/device_info.h"
#include "machine_window/ui/form_device_info.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"

namespace {

// Gives a test an empty current folder of its own, named after the suite, the test and the process
// so that parallel runs don't collide. The window finds its parameter file through the current
// folder, so this object must be created before the window. The current folder belongs to the
// whole process, and the name needs a running test, since current_test_info() is null outside one.
class ScratchFolder {
 public:
  ScratchFolder() {
    previous_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pw_devinfo_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    // Clears what an earlier run with the same process number may have left, so a stale parameter
    // file can't change the defaults under test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    // Leaves the folder before deleting it, so the process never stands in a removed directory.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

std::string read_text(const std::string& path) {
  std::string s;
  read_whole_file(path, s);
  return s;
}

void write_text(const std::string& path, const std::string& bytes) {
  write_file_atomically(path, bytes.data(), bytes.size());
}

// The tests use device type 10 for a machine that offers the ID check and type 1 for one that
// doesn't. same_order stays 0 to match sd_block, which writes serials and years high byte first.
MACHINE_INFO machine(uint8_t device_type, uint8_t same_order = 0) {
  MACHINE_INFO info;
  info.set_u8(mi::deviceType, device_type);
  info.set_u8(mi::flag_same_byte_order, same_order);
  return info;
}

// An SD block of cards with the given serials (0: no identification).
std::vector<uint8_t> sd_block(const std::vector<uint32_t>& serials) {
  const size_t size = 48;
  // The buffer has the full reply size, as the engine would hand it over, so the count in the
  // header decides how many rows are listed. The count is written to its low byte alone, which
  // limits a block to 255 cards.
  std::vector<uint8_t> b(COMMAND_MACHINE::REPLY_BUFFER_SIZE);
  b[1] = uint8_t(serials.size());
  b[3] = uint8_t(size);
  b[4] = 2;
  for (size_t i = 0; i < serials.size(); ++i) {
    uint8_t* r = b.data() + 8 + i * size;
    r[0] = 3;
    // A serial of 0 makes the card kind 0, which is listed with its capacity alone and is not
    // checked for repeats.
    r[1] = serials[i] ? 1 : 0;
    r[8] = 0x00, r[9] = 0x1E, r[10] = 0x84, r[11] = 0x80;  // 2000000 sectors
    for (int k = 0; k < 4; ++k) r[28 + k] = uint8_t(serials[i] >> (24 - 8 * k));
    r[32] = 0x07, r[33] = 0xE3;
    r[34] = 5;
    r[35] = 3;
    // Seven bytes fill two neighbouring fields: "SD" is the OEM text at 36 and "ABCDE" the name at
    // 38.
    std::memcpy(r + 36, "SDABCDE", 7);
    r[44] = 1;
    r[46] = 2, r[47] = 0;  // 512 bytes
  }
  return b;
}

// Owns a window without the program's global one. FormCreate is called by hand because it loads
// the parameter file and sets the start position; a test that wants the file saved calls
// FormDestroy itself.
struct Window {
  Window() : window(new TFormAction_GetDeviceInfo(nullptr)) { window->FormCreate(); }
  ~Window() { delete window; }
  TFormAction_GetDeviceInfo* window;
};

TEST(DeviceInfoWindow, CaptionsAndTexts) {
  ScratchFolder folder;
  Window w;
  TFormAction_GetDeviceInfo* f = w.window;
  EXPECT_EQ(f->windowTitle().toStdString(), "Get Device Infomation");
  EXPECT_EQ(f->Button_selectFile->text().toStdString(), "Set Append File");
  EXPECT_EQ(f->Button_setCheck_ID_file->text().toStdString(), "Set Check ID File");
  EXPECT_EQ(f->Button_doGetDeviceInfo->text().toStdString(), "Get Device Info.");
  EXPECT_EQ(f->Button_Exit->text().toStdString(), "Exit");
  EXPECT_EQ(f->font().family().toStdString(), "Courier New");
  EXPECT_EQ(f->size(), QSize(1019, 522));
  EXPECT_EQ(f->pos(), QPoint(9, 290));
  EXPECT_EQ(f->top_area->height(), 113);
  EXPECT_TRUE(f->Edit_TargetFilename->isReadOnly());
  EXPECT_TRUE(f->Edit_check_ID_filename->isReadOnly());
  EXPECT_TRUE(f->Edit_ID_Qty->isReadOnly());
  EXPECT_EQ(f->Memo1->toPlainText().toStdString(), "");
}

// Shows the saved format: the file's own path, then top, left, width and height, then the append
// file and the ID file. Top comes before left, so position (9, 290) is written as "290 9". An
// empty path is saved as a single blank, which keeps the number of lines fixed.
TEST(DeviceInfoWindow, WithoutAParameterFileItSavesBlankPaths) {
  ScratchFolder folder;
  Window w;
  EXPECT_EQ(w.window->parameterFilePath, folder.file("QM24_GetDeviceInfo_para.def"));
  EXPECT_TRUE(w.window->appendFilePath.empty());
  EXPECT_TRUE(w.window->checkIdFilePath().empty());
  EXPECT_FALSE(w.window->idCheckOn());
  w.window->FormDestroy();
  EXPECT_EQ(read_text(folder.file("QM24_GetDeviceInfo_para.def")),
            folder.file("QM24_GetDeviceInfo_para.def") + "\r\n290 9 1019 522 \r\n \r\n \r\n");
}

// The first line is not used on loading and is replaced by the real path on saving. Blanks around
// a path are dropped but those inside it, as in "my logs", stay. The ID file counts 2 because its
// text line holds no number.
TEST(DeviceInfoWindow, StoredPathsAndAFittingPositionComeBack) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.file("my logs"));
  const std::string append = folder.file("my logs/devices.txt");
  const std::string ids = folder.file("my logs/ids.txt");
  write_text(ids, "100\r\nsome text\r\n200\r\n");
  write_text(folder.file("QM24_GetDeviceInfo_para.def"),
             "old path\r\n20 30 400 300 \r\n  " + append + "  \r\n" + ids + "\r\n");
  Window w;
  EXPECT_EQ(w.window->appendFilePath, append);
  EXPECT_EQ(w.window->Edit_TargetFilename->text().toStdString(), "devices.txt");
  EXPECT_EQ(w.window->checkIdFilePath(), ids);
  EXPECT_EQ(w.window->Edit_check_ID_filename->text().toStdString(), "ids.txt");
  EXPECT_TRUE(w.window->idCheckOn());
  EXPECT_EQ(w.window->idQty(), 2u);
  EXPECT_EQ(w.window->Edit_ID_Qty->text().toStdString(), "2");
  EXPECT_EQ(w.window->pos(), QPoint(30, 20));
  EXPECT_EQ(w.window->size(), QSize(400, 300));
  w.window->FormDestroy();
  EXPECT_EQ(read_text(folder.file("QM24_GetDeviceInfo_para.def")),
            folder.file("QM24_GetDeviceInfo_para.def") + "\r\n20 30 400 300 \r\n" + append + "\r\n" + ids + "\r\n");
}

TEST(DeviceInfoWindow, APositionOffTheScreenIsIgnored) {
  ScratchFolder folder;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The left edge equals the screen width, one past the last column, so the stored size is dropped
  // together with the position.
  write_text(folder.file("QM24_GetDeviceInfo_para.def"),
             "x\r\n10 " + std::to_string(screen.width()) + " 100 100 \r\n \r\n \r\n");
  Window w;
  EXPECT_EQ(w.window->pos(), QPoint(9, 290));
  EXPECT_EQ(w.window->size(), QSize(1019, 522));
}

// Each value is checked by itself against the screen: left 1900 with width 1919 passes although
// the right edge would lie at 3819. A width above the screen's, a negative left and a top equal to
// the screen height are refused.
TEST(DeviceInfoParameters, PositionRules) {
  DeviceInfoParameters p;
  p.has_position = true;
  p.top = 10, p.left = 2000, p.width = 500, p.height = 400;
  EXPECT_FALSE(device_info_position_fits(p, 1920, 1080));
  p.left = 1900, p.width = 1919;
  EXPECT_TRUE(device_info_position_fits(p, 1920, 1080));
  p.width = 1921;
  EXPECT_FALSE(device_info_position_fits(p, 1920, 1080));
  p.width = 100, p.left = -1;
  EXPECT_FALSE(device_info_position_fits(p, 1920, 1080));
  p.left = 0, p.top = 1080;
  EXPECT_FALSE(device_info_position_fits(p, 1920, 1080));
  // Three numbers are not a position; all four are needed. Lines may end in LF, as here, or in
  // CRLF, as in the next text.
  EXPECT_FALSE(parse_device_info_parameters("a\n1 2 3\n \n \n").has_position);
  const DeviceInfoParameters q = parse_device_info_parameters("a\r\n1 2 3 4 \r\n c:\\x y\\z.txt \r\n \r\n");
  EXPECT_TRUE(q.has_position);
  EXPECT_EQ(q.append_file_path, "c:\\x y\\z.txt");
  EXPECT_EQ(q.check_id_file_path, "");
  EXPECT_EQ(file_name_part(q.append_file_path), "z.txt");
}

// The click just raises a flag for the engine, and nothing runs the engine here, so the window
// stays in its waiting state. Both buttons are off in that state, so the user can neither ask
// twice nor leave before the listing arrives.
TEST(DeviceInfoWindow, GetDeviceInfoRaisesTheRequestAndWaits) {
  ScratchFolder folder;
  MACHINE_INFO info = machine(1);
  COMMAND_MACHINE engine(&info);
  Window w;
  w.window->command_machine = &engine;
  // The engine is set first because activation reads the machine type from it.
  w.window->FormActivate();
  w.window->Button_doGetDeviceInfo->click();
  EXPECT_EQ(engine.flag_request_device_info, 1);
  EXPECT_FALSE(w.window->Button_doGetDeviceInfo->isEnabled());
  EXPECT_FALSE(w.window->Button_Exit->isEnabled());
  EXPECT_EQ(w.window->Memo1->toPlainText().toStdString(), " \nGetting Data ....");
}

TEST(DeviceInfoWindow, ListingsAreShownAndAppendedWithTimeStamps) {
  ScratchFolder folder;
  FakeClock clock;
  LocalTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 6, t.second = 7;
  clock.set_local_time(t);
  hooks().clock.set(returning(&clock));
  Window w;
  w.window->appendFilePath = folder.file("out.txt");
  // Puts the window into its waiting state, so the checks below prove that show_device_info
  // enables the buttons again.
  w.window->Button_doGetDeviceInfo->click();
  w.window->show_device_info("Device Quantity = 0\r\nline\r\n");
  EXPECT_EQ(w.window->Memo1->toPlainText().toStdString(), "Device Quantity = 0\nline");
  EXPECT_TRUE(w.window->Button_doGetDeviceInfo->isEnabled());
  EXPECT_TRUE(w.window->Button_Exit->isEnabled());
  w.window->show_device_info("second\r\n");
  // The hook points to the local clock and must be cleared before that clock is destroyed, or
  // later tests would call a dead object.
  hooks().clock.clear();
  // Each listing is appended behind two empty lines and a time stamp. Every LF is written as CRLF,
  // so the CRLF already in the listing becomes CR CR LF, while the stamp, which has plain LFs,
  // gets ordinary line ends.
  EXPECT_EQ(read_text(folder.file("out.txt")),
            "\r\n\r\n2026-03-04 05:06:07\r\nDevice Quantity = 0\r\r\nline\r\r\n"
            "\r\n\r\n2026-03-04 05:06:07\r\nsecond\r\r\n");
}

// A failed append must not cost the user the listing: the memo is filled all the same, and the
// missing folder is not created.
TEST(DeviceInfoWindow, AnAppendFileInAMissingFolderIsSkipped) {
  ScratchFolder folder;
  Window w;
  w.window->appendFilePath = folder.file("no such folder/out.txt");
  w.window->show_device_info("x\r\n");
  EXPECT_EQ(w.window->Memo1->toPlainText().toStdString(), "x");
  EXPECT_FALSE(file_exists(w.window->appendFilePath));
}

// Follows one delivery through the hooks: the listing is built with the window as its checker, new
// serials go to the ID file, and repeated ports go back to the engine. Serial 300 is new, 200 is
// already in the file, and the third card has no identification, so the count rises from 2 to 3
// and port 2 alone is reported.
TEST(DeviceInfoWindow, IdCheckFileMarksRepeatsAndRecordsNewSerials) {
  ScratchFolder folder;
  const std::string ids = folder.file("ids.txt");
  write_text(ids, "100\r\nnot a number\r\n200\r\n");
  MACHINE_INFO info = machine(10);
  COMMAND_MACHINE engine(&info);
  engine.connected = 1;
  engine.phase = COMMAND_MACHINE::PHASE_POLL;
  create_device_info_window();
  wire_device_info_window();
  TFormAction_GetDeviceInfo* f = FormAction_GetDeviceInfo();
  ASSERT_NE(f, nullptr);
  f->serve(&engine);
  f->FormActivate();
  // Replaces the file dialog, which would otherwise wait for a user.
  f->choose_file = [&] { return ids; };
  f->Button_setCheck_ID_file->click();
  EXPECT_TRUE(f->idCheckOn());
  EXPECT_EQ(f->idQty(), 2u);
  EXPECT_EQ(f->Edit_check_ID_filename->text().toStdString(), "ids.txt");
  EXPECT_EQ(f->Edit_ID_Qty->text().toStdString(), "2");

  const std::vector<uint8_t> block = sd_block({300, 200, 0});
  // wire_device_info_window fills this hook, so the window has to be created and wired before a
  // delivery.
  ASSERT_FALSE(hooks().device_info_delivered.empty());
  PORT_DATA delivered;
  delivered.data_length = uint32_t(block.size());
  hooks().device_info_delivered(&engine, &info, block.data(), &delivered);
  const std::string memo = f->Memo1->toPlainText().toStdString();
  EXPECT_NE(memo.find("  1  976MB(2000000)      [003, SD, ABCDE, 1.0  ]    2019-05   300         \n"),
            std::string::npos)
      << memo;
  EXPECT_NE(memo.find("  2  976MB(2000000)      [003, SD, ABCDE, 1.0  ]    2019-05   200          ===> WARNING !  "
                      "Repeat Serial Number !\n"),
            std::string::npos)
      << memo;
  EXPECT_EQ(f->idQty(), 3u);
  EXPECT_EQ(f->Edit_ID_Qty->text().toStdString(), "3");
  // The new serial is added at the end; the old lines, even the one without a number, are kept as
  // they were.
  EXPECT_EQ(read_text(ids), "100\r\nnot a number\r\n200\r\n300\r\n");
  EXPECT_EQ(engine.flag_request_repeat_ports, 1);
  EXPECT_EQ(engine.repeat_port_qty, 1);
  EXPECT_EQ(engine.repeat_ports[0], 2);
  // This window is global and outlives the test unless it is destroyed here, and the next test
  // creates its own.
  destroy_device_info_window();
  EXPECT_EQ(FormAction_GetDeviceInfo(), nullptr);
}

// A file that doesn't exist yet is a valid choice: the check is on with no known serials, and the
// quantity field stays blank instead of showing 0. The first question about 42 returns false and
// writes the file; the second returns true and adds no line.
TEST(DeviceInfoWindow, AMissingIdFileTurnsTheCheckOnAndIsCreatedByTheFirstSerial) {
  ScratchFolder folder;
  MACHINE_INFO info = machine(10);
  COMMAND_MACHINE engine(&info);
  Window w;
  w.window->command_machine = &engine;
  w.window->FormActivate();
  const std::string ids = folder.file("new.txt");
  w.window->choose_file = [&] { return ids; };
  w.window->Button_setCheck_ID_file->click();
  EXPECT_TRUE(w.window->idCheckOn());
  EXPECT_EQ(w.window->idQty(), 0u);
  EXPECT_EQ(w.window->Edit_ID_Qty->text().toStdString(), "");
  EXPECT_FALSE(w.window->check_and_add_ID(42));
  EXPECT_TRUE(w.window->check_and_add_ID(42));
  EXPECT_EQ(read_text(ids), "42\r\n");
}

TEST(DeviceInfoWindow, AUsbMachineAfterAnSdMachineSwitchesTheCheckOff) {
  ScratchFolder folder;
  MACHINE_INFO sd = machine(10);
  MACHINE_INFO usb = machine(1);
  COMMAND_MACHINE sd_engine(&sd);
  COMMAND_MACHINE usb_engine(&usb);
  Window w;
  // isVisible() is false for every child of a hidden window, so the window must be shown before
  // the checks on its fields mean anything.
  w.window->show();
  w.window->command_machine = &sd_engine;
  w.window->FormActivate();
  w.window->choose_file = [&] { return folder.file("ids.txt"); };
  w.window->Button_setCheck_ID_file->click();
  EXPECT_TRUE(w.window->Button_setCheck_ID_file->isVisible());
  EXPECT_TRUE(w.window->Edit_ID_Qty->isVisible());
  w.window->command_machine = &usb_engine;
  w.window->FormActivate();
  EXPECT_FALSE(w.window->Button_setCheck_ID_file->isVisible());
  EXPECT_FALSE(w.window->Edit_check_ID_filename->isVisible());
  EXPECT_FALSE(w.window->Edit_ID_Qty->isVisible());
  EXPECT_FALSE(w.window->idCheckOn());
  EXPECT_TRUE(w.window->checkIdFilePath().empty());
  // With the check off, no serial counts as a repeat.
  EXPECT_FALSE(w.window->check_and_add_ID(7));
  w.window->hide();
  w.window->FormDestroy();
  // The last 6 bytes are two lines of one blank and CRLF each, so the switch also cleared the ID
  // path that will be saved.
  EXPECT_EQ(read_text(w.window->parameterFilePath).substr(read_text(w.window->parameterFilePath).size() - 6),
            " \r\n \r\n");
}

// Both ways out, the Exit button and the close box, must ask the engine to end the PC operation.
// The window is hidden, not destroyed, so the second run uses the same one.
TEST(DeviceInfoWindow, ExitEndsThePcOperation) {
  ScratchFolder folder;
  MACHINE_INFO info = machine(1);
  COMMAND_MACHINE engine(&info);
  create_device_info_window();
  wire_device_info_window();
  DialogRun run;
  // Queued before the run because the next call blocks in its own event loop, and the click is
  // delivered from inside that loop.
  QTimer::singleShot(0, [] { FormAction_GetDeviceInfo()->Button_Exit->click(); });
  hooks().run_device_info_window(nullptr, &engine, run);
  EXPECT_EQ(engine.flag_request_end_of_PC_operation, 1);
  EXPECT_FALSE(FormAction_GetDeviceInfo()->isVisible());

  // Reset by hand, so the 1 after the second run can come from the close box alone.
  engine.flag_request_end_of_PC_operation = 0;
  DialogRun second;
  QTimer::singleShot(0, [] { FormAction_GetDeviceInfo()->close(); });  // the close box
  hooks().run_device_info_window(nullptr, &engine, second);
  EXPECT_EQ(engine.flag_request_end_of_PC_operation, 1);
  destroy_device_info_window();
}

TEST(DeviceInfoWindow, ACancelledRunClosesWithoutTouchingTheMachine) {
  ScratchFolder folder;
  MACHINE_INFO info = machine(1);
  COMMAND_MACHINE engine(&info);
  create_device_info_window();
  wire_device_info_window();
  DialogRun run;
  QTimer::singleShot(0, [&run] {
    // Set before the dialog is rejected, so that closing sees a cancelled run and sends no end
    // request to the machine.
    run.cancelled = true;
    ASSERT_TRUE(run.dialog);
    run.dialog->reject();
  });
  hooks().run_device_info_window(nullptr, &engine, run);
  EXPECT_FALSE(FormAction_GetDeviceInfo()->isVisible());
  EXPECT_EQ(engine.flag_request_end_of_PC_operation, 0);
  // The window lets go of the engine, which may not live as long as the global window.
  EXPECT_EQ(FormAction_GetDeviceInfo()->command_machine, nullptr);

  // A run cancelled before it starts must return at once. No timer is queued to close the window
  // here, so the test would hang if the dialog opened.
  DialogRun already;
  already.cancelled = true;
  hooks().run_device_info_window(nullptr, &engine, already);
  EXPECT_FALSE(FormAction_GetDeviceInfo()->isVisible());
  EXPECT_EQ(engine.flag_request_end_of_PC_operation, 0);
  destroy_device_info_window();
}

// Blanks before a number are accepted and empty lines are skipped. The optional second argument
// caps how many serials are kept, so 2 drops the third. The time stamp pads to two digits and uses
// plain LF, which turns into CRLF when it is written to the append file.
TEST(IdFile, LinesWithoutANumberAreSkipped) {
  EXPECT_EQ(parse_id_file("100\r\ntext\r\n200\r\n\r\n  300\n"), (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_EQ(parse_id_file("1\n2\n3\n", 2), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(device_info_time_stamp(2026, 1, 2, 3, 4, 5), "\n\n2026-01-02 03:04:05\n");
}

}  // namespace
