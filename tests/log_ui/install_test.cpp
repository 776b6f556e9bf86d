// The log viewer put into the program's windows: a machine window's
// "OpenLogWindow" makes one viewer that takes live rows and goes with the
// window; an offline icon opens it modally on the machine's log file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/command_machine.h"
#include "link/machine.h"
#include "log/log_cells.h"
#include "log/log_database.h"
#include "log/ui/form_show_log.h"
#include "log/ui/log_viewer_windows.h"
#include "machine_window/ui/form_machine.h"
#include "main/main_window.h"
#include "main/program_windows.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Answers a message box with IDOK at once, so a message raised by the tested code cannot hold the
// run waiting for an operator.
int answer_ok(const char*, const char*, int) { return IDOK; }

// Builds a log file in memory as the header followed by count 128-byte records. Record numbers
// start at 0 and ports cycle through 1 to 16, so k = 16 gives port 1 again with the text "R16".
std::vector<uint8_t> log_file(uint32_t count) {
  auto header = make_log_database_header();
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (uint32_t k = 0; k < count; ++k) {
    Rec128 r;
    r.no(k).port(uint16_t(k % 16 + 1)).fn(1).capacity(1000 + k).target(1).usb(1, 2).text("R" + std::to_string(k));
    bytes.insert(bytes.end(), r.b.begin(), r.b.end());
  }
  return bytes;
}

// The tested code makes the viewers itself, so they are looked up among the application's
// top-level widgets. Hidden ones are left out.
std::vector<TForm_ShowLog*> visible_viewers() {
  std::vector<TForm_ShowLog*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* form = qobject_cast<TForm_ShowLog*>(w);
    if (form && form->isVisible()) found.push_back(form);
  }
  return found;
}

class ViewerInstalled : public ::testing::Test {
 protected:
  // The old folder must be read before the change of folder, since TearDown returns to it. The
  // relative "DATABASE/..." paths in the tests then land in the scratch folder.
  void SetUp() override {
    folder = make_scratch_folder("log_ui_install_");
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(::getcwd(old_folder, sizeof old_folder), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    hooks().message_presenter.set(answer_ok);
    wire_log_viewer();
  }
  // The process leaves the scratch folder before it is removed, otherwise later tests would run in
  // a folder that is gone.
  void TearDown() override {
    reset_hooks();
    ASSERT_EQ(::chdir(old_folder), 0);
    fs::remove_all(folder);
  }
  std::string folder;
  char old_folder[4096] = {};
};

}  // namespace

TEST_F(ViewerInstalled, MachineWindowKeepsOneViewerWithLiveRows) {
  EXPECT_TRUE(hooks().make_log_window.holds(&make_machine_log_window));
  MACHINE_INFO info;
  info.set_u8(mi::deviceType, 1);
  info.set_u8(mi::support_LogRecord, 1);
  info.set_u8(mi::portQty_per_Row, 8);
  info.set_u32(mi::portQty_per_board, 8);
  info.set_u32(mi::maxDeviceQty, 16);
  info.set_u32(mi::boardQty, 2);
  info.set_u8(mi::flag_same_byte_order, 1);
  info.set_text(mi::machineID, mi::machineID_width, "MID-0042");
  make_folder("DATABASE");
  const std::vector<uint8_t> bytes = log_file(5);
  ASSERT_TRUE(write_file_atomically("DATABASE/MID-0042.QM24.LOGDATA", bytes.data(), bytes.size()));
  // The engine and info are declared before the window that holds their addresses, so they outlive
  // it.
  COMMAND_MACHINE engine(&info);
  auto window = std::make_unique<TFormMachine>(nullptr, &engine, &info, "DATABASE", "DATABASE/MID-0042.QM24.LOGDATA",
                                               "Bench (DX-16 version:1.2.3)", nullptr);
  QAction* open = window->findChild<QAction*>(QStringLiteral("OpenLogWindow"));
  ASSERT_NE(open, nullptr);
  open->trigger();
  std::vector<TForm_ShowLog*> viewers = visible_viewers();
  ASSERT_EQ(viewers.size(), 1u);
  // A QPointer turns null when its widget is destroyed, which lets the test ask about the viewer
  // after the window has gone.
  QPointer<TForm_ShowLog> viewer(viewers[0]);
  EXPECT_FALSE(viewer->isModal());
  EXPECT_EQ(viewer->model()->rowCount(), 5);
  open->trigger();  // shown again, not made again
  EXPECT_EQ(visible_viewers().size(), 1u);

  Rec128 fresh;
  fresh.no(5).port(9).fn(1).target(1).usb(3, 4).text("LIVE");
  // The file gave records 0 to 4, so this live record becomes row 5. Column 0 shows the record
  // number plus one in five digits: number 5 reads "00006".
  window->add_log_record(fresh.data(), 128);
  ASSERT_EQ(viewer->model()->rowCount(), 6);
  EXPECT_EQ(viewer->model()->data(viewer->model()->index(5, 0)).toString().toStdString(), "00006");
  EXPECT_EQ(viewer->model()->data(viewer->model()->index(5, 7)).toString().toStdString(), "0003h 0004h [LIVE]");

  window.reset();
  EXPECT_TRUE(viewer.isNull());
  EXPECT_TRUE(file_exists("DATABASE/MID-0042.qm4.log.par"));
}

TEST_F(ViewerInstalled, OfflineIconShowsTheLast10000RecordsModally) {
  auto form = std::make_unique<TForm1>(folder);
  form->FormCreate();
  form->Timer3Timer();  // the system database is made
  MACHINE* machine = form->registry.machines[0];
  machine->machineInfo->set_u8(mi::support_LogRecord, 1);
  machine->machineInfo->set_text(mi::machineID, mi::machineID_width, "M-0");
  machine->machineInfo->set_text(mi::nickName, mi::nickName_width, "Left");
  machine->machineInfo->set_text(mi::version, mi::version_width, "V1.5");
  form->machine_event(0, EVENT_IDENTIFIED, 4, machine->machineInfo->data());
  // One record more than the viewer shows. Record 0 drops out, so row 0 holds record 1, shown as
  // "00002", and row 9999 holds record 10000, shown as "10001".
  const std::vector<uint8_t> bytes = log_file(10001);
  ASSERT_TRUE(write_file_atomically(join_path(folder, "DATABASE/M-0.QM24.LOGDATA"), bytes.data(), bytes.size()));

  QPointer<TForm_ShowLog> seen;
  bool modal = false;
  int rows = -1;
  std::string first, last, title;
  // Queued before ImageClick because that call returns only after the modal viewer closes. The
  // values are copied out here, since the viewer no longer exists afterwards.
  QTimer::singleShot(0, [&] {
    std::vector<TForm_ShowLog*> viewers = visible_viewers();
    if (viewers.size() != 1) return;
    seen = viewers[0];
    modal = seen->isModal();
    rows = seen->model()->rowCount();
    first = seen->model()->data(seen->model()->index(0, 0)).toString().toStdString();
    last = seen->model()->data(seen->model()->index(9999, 0)).toString().toStdString();
    title = seen->group_box()->title().toStdString();
    // Closing the viewer ends its modal loop and lets ImageClick return.
    seen->close();
  });
  form->ImageClick(0);
  EXPECT_TRUE(modal);
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(first, "00002");
  EXPECT_EQ(last, "10001");
  EXPECT_EQ(title, "Left(V1.5)");
  EXPECT_TRUE(seen.isNull());  // deleted when closed
  form.reset();
}
