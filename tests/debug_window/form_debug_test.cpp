// The diagnostic window on screen: caption, grid, edits, the window made at
// start, and that while it is open the machine window gets no port data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "common/hooks.h"
#include "link/machine.h"
#include "link/machine_windows.h"
#include "machine_window/ui/form_debug.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> status(uint8_t function, uint8_t state) {
  std::vector<uint8_t> st(28, 0);
  st[2] = function;
  st[3] = state;
  return st;
}

TEST(FormDebug, CaptionGridAndControls) {
  const MACHINE_INFO info = debug_machine("LINE 3", 40);
  TFormDebug form(&info);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("LINE 3 (Total 40 Port)"));
  EXPECT_EQ(form.size(), QSize(916, 675));
  // Row 0 holds the headings, so 40 ports need 41 rows and port n, counted from 1, sits in row n.
  EXPECT_EQ(form.grid_row_count(), 41);
  EXPECT_EQ(form.grid_column_count(), 23);
  EXPECT_EQ(form.cell_text(1, 0), QStringLiteral("#001"));
  EXPECT_EQ(form.cell_text(40, 0), QStringLiteral("#040"));
  EXPECT_EQ(form.cell_text(0, 1), QStringLiteral("usbCardStatus"));
  EXPECT_EQ(form.cell_text(0, 6), QStringLiteral("Asyn(result)"));
  EXPECT_EQ(form.cell_text(0, 19), QStringLiteral("Life"));
  EXPECT_EQ(form.cell_text(0, 20), QString());
  EXPECT_EQ(form.cell_text(1, 1), QString());
  for (int c : {1, 2, 3, 4, 5}) EXPECT_EQ(form.column_width(c), 40) << c;
  for (int c : {7, 8, 9, 13}) EXPECT_EQ(form.column_width(c), 100) << c;
  for (int c : {6, 10, 22}) EXPECT_EQ(form.column_width(c), 64) << c;
  EXPECT_EQ(form.Edit_CurrentJob->text(), QString());
  EXPECT_EQ(form.Edit_CurrentStatus->text(), QString());
  EXPECT_EQ(form.Edit_CurrentJob->geometry(), QRect(24, 24, 273, 26));
  EXPECT_EQ(form.Edit_CurrentStatus->geometry(), QRect(24, 64, 273, 26));
  // The list is empty while a text is shown, so the text stands in the edit line of the combo box
  // and is not one of its items.
  EXPECT_EQ(form.ComboBox_Job->currentText(), QStringLiteral("ComboBox_Job"));
  EXPECT_EQ(form.ComboBox_Job->count(), 0);
  EXPECT_EQ(form.Button_Go->text(), QStringLiteral("Do Job"));
  EXPECT_EQ(form.Button_Go->geometry(), QRect(536, 24, 89, 49));
  EXPECT_EQ(form.Splitter1->height(), 121);
}

TEST(FormDebug, StatusAndRecordsReachTheWindow) {
  const MACHINE_INFO info = debug_machine("A", 4);
  TFormDebug form(&info);
  // Function 29 and state 12 come out as plain numbers, whereas the 1 and 3 sent next are shown by
  // name. Status needs the byte block alone, hence the null PORT_DATA.
  auto st = status(29, 12);
  form.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  EXPECT_EQ(form.Edit_CurrentJob->text(), QStringLiteral("29"));
  EXPECT_EQ(form.Edit_CurrentStatus->text(), QStringLiteral("12"));
  st = status(1, 3);
  form.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  EXPECT_EQ(form.Edit_CurrentJob->text(), QStringLiteral("COPY"));
  EXPECT_EQ(form.Edit_CurrentStatus->text(), QStringLiteral("Wait Target"));

  WireRecord w;
  // Sizes are in sectors: 2048 * 100 sectors at 2048 per MB gives the 100MB of column 7, and a
  // speed of 4096 gives the 2.0MB of column 13.
  w.u64(pr::capacity, 2048ull * 100).u32(pr::sectorsPerMB, 2048).u32(pr::speed, 4096).u8(pr::cardExist, 1)
      .u8(pr::usbCardStatus, 3).u8(pr::result, 1);
  PORT_DATA pd;
  pd.record_type = 1;
  // Ports count from 0 here, so first_port 3 lands in grid row 4, below the heading row.
  pd.first_port = 3;
  pd.record_count = 1;
  // PORT_DATA just points at the record bytes, so w has to stay alive while pd is in use.
  pd.records = w.b.data();
  pd.record_bytes = PORT_RECORD::SIZE;
  form.on_machine_message(PORT_DATA_RECORDS, w.b.data(), &pd);
  EXPECT_EQ(form.cell_text(4, 1), QStringLiteral("3"));
  EXPECT_EQ(form.cell_text(4, 4), QStringLiteral(" "));
  EXPECT_EQ(form.cell_text(4, 6), QStringLiteral("PASS"));
  EXPECT_EQ(form.cell_text(4, 7), QStringLiteral("100MB"));
  EXPECT_EQ(form.cell_text(4, 13), QStringLiteral("2.0MB"));
  EXPECT_EQ(form.cell_text(4, 20), QString());
  // an empty port is blanked over all 22 columns
  WireRecord empty;
  // cardExist stays 0, and that makes the port empty although usbCardStatus is 5. Its cells then
  // hold a single space, unlike the empty text of a cell that was not written yet.
  empty.u8(pr::usbCardStatus, 5);
  pd.records = empty.b.data();
  form.on_machine_message(PORT_DATA_RECORDS, empty.b.data(), &pd);
  for (int c = 1; c <= 22; ++c) EXPECT_EQ(form.cell_text(4, c), QStringLiteral(" ")) << c;
  // the record kinds of the machine window are not shown here
  pd.records = w.b.data();
  // w carries usbCardStatus 3, so the blank in column 1 would turn into "3" if this kind were
  // taken for a normal record.
  form.on_machine_message(PORT_DATA_WAIT_TARGET, w.b.data(), &pd);
  EXPECT_EQ(form.cell_text(4, 1), QStringLiteral(" "));
  // a machine event changes nothing the window shows
  form.on_machine_event(EVENT_RUN_COPY, 0, nullptr);
  EXPECT_EQ(form.Edit_CurrentJob->text(), QStringLiteral("COPY"));
  EXPECT_EQ(form.Edit_CurrentStatus->text(), QStringLiteral("Wait Target"));
  EXPECT_EQ(form.cell_text(4, 1), QStringLiteral(" "));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("A (Total 4 Port)"));
}

TEST(FormDebug, StartInstanceHasNoMachineAndStaysHidden) {
  create_debug_window();
  wire_debug_window();
  TFormDebug* start = FormDebug();
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->isVisible());
  EXPECT_EQ(start->windowTitle(), QStringLiteral(" (Total 0 Port)"));
  EXPECT_EQ(start->grid_row_count(), 1);
  // Creating and wiring a second time must keep the first instance, because the pointer from
  // FormDebug() is compared below.
  create_debug_window();
  wire_debug_window();
  EXPECT_EQ(FormDebug(), start);
  EXPECT_FALSE(hooks().build_image_bank_box.empty());
  EXPECT_FALSE(hooks().show_image_bank_info.empty());
  hooks().debug_window_factory.clear();
}

// Keeps the kind of each message in order of arrival and drops its data; the other overrides are
// empty because the test looks at nothing else.
struct RecordingMachineWindow : MachineWindowLink {
  // Belongs to the caller and must be set before the first message, since on_machine_message uses
  // it without a null check.
  std::vector<uint32_t>* kinds = nullptr;
  void on_machine_message(uint32_t kind, const uint8_t*, const PORT_DATA*) override { kinds->push_back(kind); }
  void show_log_count(uint32_t) override {}
  void show_image_bank_info(const uint8_t*) override {}
  void show_window() override {}
  void close_window() override {}
  void add_log_record(const uint8_t*, uint32_t) override {}
};

MachineWindowLink* make_recording_window(std::vector<uint32_t>* kinds) {
  auto* w = new RecordingMachineWindow;
  w->kinds = kinds;
  return w;
}

// Finds the diagnostic windows opened for machines. The start instance is a top-level TFormDebug
// too, so it is left out by comparing with FormDebug().
std::vector<TFormDebug*> machine_debug_windows() {
  std::vector<TFormDebug*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TFormDebug*>(w); f && f != FormDebug()) found.push_back(f);
  return found;
}

TEST(FormDebug, OpenDiagnosticWindowTakesAllPortDataFromTheMachineWindow) {
  std::vector<uint32_t> machine_window_kinds;
  // The lambda holds a reference to the local list, so the hooks are reset at the end of the test,
  // before the list goes out of scope.
  hooks().machine_window_factory.set(
      [&machine_window_kinds](const MachineWindowArgs&) { return make_recording_window(&machine_window_kinds); });
  create_debug_window();
  wire_debug_window();
  {
    // The inner block ends the life of the MACHINE before the last check, which expects its
    // diagnostic window to be gone.
    MACHINE m;
    m.machineInfo->set_text(mi::nickName, mi::nickName_width, std::string("Bench"));
    m.machineInfo->set_u32(mi::maxDeviceQty, 8);
    m.machineInfo->set_u8(mi::flag_same_byte_order, 1);
    m.show_machine_window("Bench (DX-16 version:1.2.3)");
    auto st = status(1, 3);
    // Sent before the diagnostic window opens, so this one reaches the machine window and is the
    // single entry the list may hold later.
    m.on_port_data(PORT_DATA_STATUS, st.data());
    EXPECT_EQ(machine_window_kinds, std::vector<uint32_t>{PORT_DATA_STATUS});

    m.show_debug_window();
    // The second call must not open another window; the count of 1 below depends on it.
    m.show_debug_window();
    std::vector<TFormDebug*> windows = machine_debug_windows();
    ASSERT_EQ(windows.size(), 1u);
    TFormDebug* form = windows[0];
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Bench (Total 8 Port)"));

    st = status(5, 4);
    m.on_port_data(PORT_DATA_STATUS, st.data());
    WireRecord w;
    w.u8(pr::cardExist, 1).u8(pr::usbCardStatus, 7);
    PORT_DATA pd;
    pd.record_type = 1;
    pd.first_port = 0;
    pd.record_count = 1;
    pd.records = w.b.data();
    pd.record_bytes = PORT_RECORD::SIZE;
    // on_port_data takes a byte pointer for every kind: the raw block for a status, but the
    // address of the PORT_DATA itself for records.
    m.on_port_data(PORT_DATA_RECORDS, reinterpret_cast<uint8_t*>(&pd));
    m.on_port_data(PORT_DATA_WORKING, reinterpret_cast<uint8_t*>(&pd));
    m.on_port_data(PORT_DATA_CLEAR, st.data());
    m.on_command_event(EVENT_RUN_COPY, 0, nullptr);
    // Four more port-data messages were sent since the window opened, yet the list still has its
    // first entry alone.
    EXPECT_EQ(machine_window_kinds, std::vector<uint32_t>{PORT_DATA_STATUS});
    EXPECT_EQ(form->Edit_CurrentJob->text(), QStringLiteral("COPY_AND_COMPARE"));
    EXPECT_EQ(form->Edit_CurrentStatus->text(), QStringLiteral("WORKING"));
    // Port 0 is row 1. The 7 is still there after PORT_DATA_CLEAR, so that kind does not wipe the
    // grid.
    EXPECT_EQ(form->cell_text(1, 1), QStringLiteral("7"));
  }
  // the machine object let its window go
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // No event loop runs in this test, so deferred deletions had to be delivered by hand before the
  // window could vanish from the top-level list.
  EXPECT_TRUE(machine_debug_windows().empty());
  reset_hooks();
}

}  // namespace
