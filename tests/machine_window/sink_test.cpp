// The sink around the displays: the function latch, the sensor snapshot, the
// continue-or-finish dialog, the menus, bounds of every delivery, the window
// whose build stopped, and the old 90-byte record form through the engine's widening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "link/command_machine.h"

using mwtest::send_status;
using mwtest::Wire;

namespace {

// Writes down the display's calls to its host as short texts in order, so a test can compare a
// whole sequence at once. The display pointer is set afterwards, because the host has to exist
// before the PortDisplay that takes its address.
struct RecordingHost : PortDisplayHost {
  PortDisplay* display = nullptr;
  std::vector<std::string> calls;
  std::string line_at_snapshot;
  uint32_t* answer = nullptr;
  // Reads port 1's lower line during the call itself. That is how a test can tell whether the
  // picture was requested before or after the panel was blanked.
  void save_screen_picture() override {
    calls.push_back("snapshot");
    if (display) line_at_snapshot = display->line(1, 1).text;
  }
  // Status byte 3 is the machine state, so a dialog opened in state 6 is recorded as "open 6". The
  // answer pointer is kept so that a test can play the user by writing a number through it.
  void open_continue_dialog(const uint8_t* status, uint32_t* a) override {
    calls.push_back("open " + std::to_string(status[3]));
    answer = a;
  }
  void close_continue_dialog() override { calls.push_back("close"); }
  void request_continue() override { calls.push_back("continue"); }
  void request_finish() override { calls.push_back("finish"); }
  // Null data is recorded as -1, which no real first byte (0 to 255) can give.
  void device_info_delivered(const uint8_t* data, const PORT_DATA*) override {
    calls.push_back("device info " + std::to_string(data ? data[0] : -1));
  }
};

// Sizes are in sectors: at 2048 sectors a megabyte, 1536 * 2048 completed sectors are drawn as
// 1536M and the capacity as 1000M.
std::vector<uint8_t> full_record(uint8_t st, bool same = false) {
  Wire w(114, same);
  w.u64(pr::capacity, 1000ull * 2048).u64(pr::completeSector, 1536ull * 2048).u32(pr::sectorsPerMB, 2048);
  w.u8(pr::usbCardStatus, st);
  return w.bytes;
}

}  // namespace

// The latched function changes when function 0 is left or entered, and that same change blanks the
// lines. The "x" written before 0 to 1 is lost, the one written before 1 to 4 survives, and the
// return to 0 clears it.
TEST(Sink, LatchFollowsOnlyChangesToAndFromStandby) {
  PortDisplay d(mwtest::machine(4));
  EXPECT_TRUE(d.is_machine_standby());
  d.set_line(1, 1, "x", clRed);
  send_status(d, 1, 4);
  EXPECT_EQ(d.current_function(), 1u);
  EXPECT_EQ(d.line(1, 1).colour, clWindowFrame);  // blanked on the change
  EXPECT_FALSE(d.is_machine_standby());
  d.set_line(1, 1, "x", clRed);
  send_status(d, 4, 4);  // copy to compare without standby between
  EXPECT_EQ(d.current_function(), 1u);
  EXPECT_EQ(d.line(1, 1).text, "x");
  EXPECT_FALSE(d.menus().MENU_Machine);
  send_status(d, 0, 0);
  EXPECT_EQ(d.current_function(), 0u);
  EXPECT_EQ(d.line(1, 1).text, " ");
  EXPECT_TRUE(d.is_machine_standby());
  EXPECT_TRUE(d.menus().MENU_Machine);
}

// Two separate conditions are compared here: menus are enabled for functions 0 and 29, while
// is_machine_standby() holds for 0 alone. Code that must not disturb a running machine has to ask
// the second one.
TEST(Sink, Function29EnablesMenusButIsNotStandby) {
  MACHINE_INFO info = mwtest::machine(4);
  info.set_u32(mi::controller_version_MAJOR, 3);
  PortDisplay d(info);
  // Nothing has enabled this menu yet, although a new display already counts as standby: the
  // enabling comes with a status, not with construction.
  EXPECT_FALSE(d.menus().MENU_Machine);
  EXPECT_TRUE(d.menus().Action1);
  send_status(d, 29, 0);
  EXPECT_TRUE(d.menus().MENU_Machine);
  EXPECT_TRUE(d.menus().LogData);
  EXPECT_TRUE(d.menus().Action1);
  EXPECT_TRUE(d.menus().GetInfo1);
  EXPECT_TRUE(d.menus_changed());
  EXPECT_FALSE(d.is_machine_standby());
  send_status(d, 0, 0);
  EXPECT_TRUE(d.is_machine_standby());
  send_status(d, 1, 4);
  EXPECT_FALSE(d.menus().MENU_Machine);
  EXPECT_FALSE(d.menus().LogData);
  EXPECT_FALSE(d.menus().Action1);
  EXPECT_TRUE(d.menus().GetInfo1);  // left as it was
}

// The snapshot belongs to the change of the sensor bit from 1 to 0. In the sequence 1, 1, 0, 0
// that happens once, so the repeated 0 must not save a second picture.
TEST(Sink, SensorSavesOneSnapshotPerFallBeforeBlanking) {
  MACHINE_INFO info = mwtest::machine(4);
  info.set_u8(mi::flag_support_probe_machine_sensor, 1);
  RecordingHost host;
  PortDisplay d(info, &host);
  host.display = &d;
  d.set_line(1, 1, "shown", clGreen);
  for (uint8_t bit : {1, 1, 0, 0}) send_status(d, 0, 0, 0, bit ? 0x08 : 0x00);
  ASSERT_EQ(host.calls, std::vector<std::string>{"snapshot"});
  // The host still saw "shown" while the line reads " " afterwards, so the picture is taken first.
  // In the other order it would hold an empty panel.
  EXPECT_EQ(host.line_at_snapshot, "shown");
  EXPECT_EQ(d.line(1, 1).text, " ");
  EXPECT_EQ(d.line(1, 1).colour, clWindowFrame);
  // Without the flag the bit means nothing.
  RecordingHost quiet;
  PortDisplay e(mwtest::machine(4), &quiet);
  for (uint8_t bit : {1, 0}) send_status(e, 0, 0, 0, bit ? 0x08 : 0x00);
  EXPECT_TRUE(quiet.calls.empty());
}

// Follows the dialog through its life: a result delivery opens it, and the statuses that come
// later look at the answer, send the request and close it. The answer therefore has no effect
// until the next status arrives.
TEST(Sink, ContinueOrFinishDialog) {
  MACHINE_INFO info = mwtest::machine(4);
  info.set_u8(mi::flag_support_PC_job, 1);
  RecordingHost host;
  PortDisplay d(info, &host);
  send_status(d, 1, 6);
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  ASSERT_EQ(host.calls, std::vector<std::string>{"open 6"});
  EXPECT_TRUE(d.dialog_shown());
  // A second result while it is open opens nothing new.
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  EXPECT_EQ(host.calls.size(), 1u);
  // Unanswered, it stays open while the machine waits in state 6.
  send_status(d, 1, 6);
  EXPECT_EQ(host.calls.size(), 1u);
  // Leaving state 6 without an answer closes the dialog and sends neither request.
  send_status(d, 1, 4);
  EXPECT_EQ(host.calls.back(), "close");
  EXPECT_FALSE(d.dialog_shown());
  // Answered: exactly one request, then closed.
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  *host.answer = 2;
  // Emptied so that the next comparison covers just what the answered status causes. An answer of
  // 2 means finish and 1 means continue, and the request comes before the close.
  host.calls.clear();
  send_status(d, 1, 6);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"finish", "close"}));
  // The answer has been used up: another status in the same state must not send the request again.
  send_status(d, 1, 6);
  EXPECT_EQ(host.calls.size(), 2u);
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  *host.answer = 1;
  host.calls.clear();
  send_status(d, 1, 6);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"continue", "close"}));
  // Any other answer only closes.
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  *host.answer = 7;
  host.calls.clear();
  send_status(d, 1, 6);
  EXPECT_EQ(host.calls, std::vector<std::string>{"close"});
}

// This machine does not get the flag_support_PC_job that ContinueOrFinishDialog sets, so a result
// delivery asks the host for nothing.
TEST(Sink, NoDialogWithoutPcJobs) {
  RecordingHost host;
  PortDisplay d(mwtest::machine(4), &host);
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 0, 1, full_record(5));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(d.dialog_shown());
}

TEST(Sink, DeviceInformationShowsTheTitleAgainAndIsHandedOn) {
  RecordingHost host;
  PortDisplay d(mwtest::machine(4), &host);
  // Function 33 is written straight into the stored status, past the normal status handling, so
  // the title checked below can only come from the device information delivery.
  d.machine_status_mutable()[2] = 33;
  uint8_t info_bytes[32] = {42};
  d.on_machine_message(PORT_DATA_DEVICE_INFO, info_bytes, nullptr);
  EXPECT_EQ(d.job_title(), "GET_ALL_DEVICE_INFO");
  EXPECT_EQ(host.calls, std::vector<std::string>{"device info 42"});
}

TEST(Sink, IgnoredKinds) {
  PortDisplay d(mwtest::machine(4));
  uint8_t junk[64] = {};
  // These kinds arrive with a null PORT_DATA and must leave the lines and the title as they were
  // built.
  for (uint32_t kind : {3u, 4u, 6u, 10u, 20u, 35u, 200u}) d.on_machine_message(kind, junk, nullptr);
  EXPECT_EQ(d.line(0, 0).text, " ");
  EXPECT_EQ(d.job_title(), "JOB");
}

// The byte length limits the announced count: 164 bytes hold one whole record of 114 and 50 bytes
// of the next. Of the five announced records, port 1 gets its own and port 2 stays untouched.
TEST(Sink, DeliveriesAreClippedToTheRecordBytes) {
  PortDisplay d(mwtest::machine(8));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 4;
  std::vector<uint8_t> bytes = full_record(2);
  bytes.resize(114 + 50);  // one record and part of a second
  PORT_DATA pd;
  pd.record_type = 1;
  pd.first_port = 1;
  pd.record_count = 5;
  pd.records = bytes.data();
  pd.record_bytes = uint32_t(bytes.size());
  d.on_machine_message(PORT_DATA_WORKING, pd.records, &pd);
  EXPECT_EQ(d.line(1, 1).text, "Write" "  1536M");
  EXPECT_EQ(d.line(2, 1).text, " ");
  EXPECT_EQ(d.records()[2].usbCardStatus(), 0);
  // No record bytes: nothing is read however many are announced.
  pd.record_bytes = 0;
  pd.first_port = 3;
  d.on_machine_message(PORT_DATA_WORKING, pd.records, &pd);
  EXPECT_EQ(d.records()[3].usbCardStatus(), 0);
}

TEST(Sink, NothingIsWrittenPastTheMachinesPorts) {
  // A machine of 256 ports: a delivery that runs past port 255 stops there.
  PortDisplay d(mwtest::machine(256));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 4;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4; ++i) {
    auto r = full_record(2);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  // Four records from port 254 would reach port 257. Ports 254 and 255 take the first two and the
  // rest are dropped.
  mwtest::deliver(d, PORT_DATA_WORKING, 1, 254, 4, bytes);
  EXPECT_EQ(d.records()[254].usbCardStatus(), 2);
  EXPECT_EQ(d.records()[255].usbCardStatus(), 2);
  EXPECT_EQ(d.line(255, 1).text, "Write" "  1536M");
  mwtest::deliver(d, PORT_DATA_WORKING, 1, 300, 4, bytes);  // nothing at all
  // A small machine: records for ports it does not have are not kept.
  PortDisplay e(mwtest::machine(4));
  e.machine_status_mutable()[3] = 4;
  // Four records from port 2 on a machine with ports 0 to 3: the first two are kept. Slot 4 can
  // still be read, and its 0 shows that the third was not stored.
  mwtest::deliver(e, PORT_DATA_WORKING, 1, 2, 4, bytes);
  EXPECT_EQ(e.records()[3].usbCardStatus(), 2);
  EXPECT_EQ(e.records()[4].usbCardStatus(), 0);
  // Kind 21 from port 0 with no records redraws port 0 from what is stored.
  e.records()[0].set_u8(pr::usbCardStatus, 3);
  mwtest::deliver(e, PORT_DATA_READING_MASTER, 1, 0, 0, {});
  EXPECT_EQ(e.line(0, 1).text, "Reading...");
}

// 300 ports are more than the 256 a window can hold. The sensor and PC job flags are set all the
// same, so the code behind them also runs against a display that has no panel.
TEST(Sink, AWindowWhoseBuildStoppedDrawsNothing) {
  RecordingHost host;
  MACHINE_INFO info = mwtest::machine(300);
  info.set_u8(mi::flag_support_probe_machine_sensor, 1);
  info.set_u8(mi::flag_support_PC_job, 1);
  PortDisplay d(info, &host);
  EXPECT_FALSE(d.built());
  EXPECT_EQ(d.port_count(), 0u);
  EXPECT_FALSE(d.is_machine_standby());
  send_status(d, 0, 0, 0, 0x08);
  send_status(d, 1, 4, 0, 0x00);  // the sensor falls: no snapshot of a panel that is not there
  EXPECT_EQ(d.job_title(), "JOB");
  EXPECT_FALSE(d.job_title_changed());
  mwtest::deliver(d, PORT_DATA_WORKING, 1, 0, 1, full_record(2));
  d.on_machine_message(PORT_DATA_CLEAR, nullptr, nullptr);
  d.on_machine_message(PORT_DATA_POWER_OFF, nullptr, nullptr);
  // Lines can be asked for up to port 255 although port_count() is 0; the changed flags show that
  // none of them was drawn.
  for (uint32_t p = 0; p < 256; ++p) {
    ASSERT_FALSE(d.line(p, 0).changed || d.line(p, 1).changed) << p;
  }
  EXPECT_FALSE(d.state_number_changed());
  for (const std::string& c : host.calls) EXPECT_NE(c, "snapshot");
}

// A line is marked as changed when its text or colour differs from what is stored. Drawing the
// same thing again leaves the flag clear, so a window that copies changed lines has nothing to do.
TEST(Sink, ChangedFlagsAreClearedAfterCopying) {
  PortDisplay d(mwtest::machine(4));
  d.show_port_power_off(2);
  EXPECT_TRUE(d.line(2, 0).changed);
  EXPECT_TRUE(d.line(2, 1).changed);
  d.clear_changed();
  EXPECT_FALSE(d.line(2, 1).changed);
  d.show_port_power_off(2);  // the same again is no change
  EXPECT_FALSE(d.line(2, 1).changed);
}

// The function latch, the stored records, the port count, the width and the title must all start
// afresh, or the new machine would show values of the old one.
TEST(Sink, ResetForgetsTheOldMachine) {
  PortDisplay d(mwtest::machine(4));
  send_status(d, 1, 4);
  d.records()[1].set_u8(pr::usbCardStatus, 9);
  d.reset(mwtest::machine(16, 2));
  EXPECT_EQ(d.current_function(), 0u);
  EXPECT_EQ(d.port_count(), 16u);
  EXPECT_TRUE(d.wide());
  EXPECT_EQ(d.records()[1].usbCardStatus(), 0);
  EXPECT_EQ(d.job_title(), "JOB");
}

// The fields get different values, so two swapped offsets in the widening show up as a wrong
// number below.
TEST(OldRecordForm, NinetyBytesThroughTheEngineWidening) {
  // A 90-byte record as an older machine sends it (big-endian).
  std::vector<uint8_t> in(90, 0);
  put_BE_u32(&in[0], 300 * 2048);    // addr
  put_BE_u32(&in[4], 1000 * 2048);   // capacity
  put_BE_u32(&in[8], 1536 * 2048);   // completeSector
  put_BE_u32(&in[12], 2048);         // sectorsPerMB
  put_BE_u32(&in[16], 500 * 2048);   // dataSize
  put_BE_u32(&in[20], 900 * 2048);   // realCapacity
  put_BE_u32(&in[28], 6);            // loop
  put_BE_u32(&in[40], 20 * 2048);    // speed
  put_BE_u32(&in[48], 30 * 2048);    // rSpeed
  put_BE_u32(&in[52], 10 * 2048);    // wSpeed
  put_BE_u32(&in[56], 0xABCDEF);     // failAddress
  put_BE_u16(&in[70], 512);          // sectorSize
  in[72] = 6;                        // usbCardStatus
  in[75] = 0;                        // chipStatus
  std::vector<uint8_t> wide(114);
  convert_port_record_90_to_114(in.data(), wide.data());
  // The card status moves from byte 72 of the short form to byte 96 of the wide one.
  EXPECT_EQ(wide[96], 6);

  PortDisplay d(mwtest::machine(4));
  // Function 1 and state 6 are set first because the drawing of a delivery depends on the stored
  // status as well as on the record.
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 6;
  mwtest::deliver(d, PORT_DATA_SHOW_RESULT, 1, 1, 1, wide);
  const PORT_RECORD& r = d.records()[1];
  EXPECT_EQ(r.addr(), 300ull * 2048);
  EXPECT_EQ(r.capacity(), 1000ull * 2048);
  EXPECT_EQ(r.completeSector(), 1536ull * 2048);
  EXPECT_EQ(r.dataSize(), 500ull * 2048);
  EXPECT_EQ(r.realCapacity(), 900ull * 2048);
  EXPECT_EQ(r.failAddress(), 0xABCDEFull);
  EXPECT_EQ(r.loop(), 6u);
  EXPECT_EQ(r.speed(), 20u * 2048);
  EXPECT_EQ(r.rSpeed(), 30u * 2048);
  EXPECT_EQ(r.wSpeed(), 10u * 2048);
  EXPECT_EQ(r.sectorsPerMB(), 2048u);
  EXPECT_EQ(r.sectorSize(), 512u);
  EXPECT_EQ(r.usbCardStatus(), 6);
  // A copy target that failed, shown after the job with its failure address.
  EXPECT_EQ(d.line(1, 0).text, "     " "  1000M");
  EXPECT_EQ(d.line(1, 1).text, "FAIL(ABCDEFh)");
  EXPECT_EQ(d.line(1, 1).colour, clRed);
}

TEST(OldRecordForm, FortyEightByteFormat11ThroughTheEngineWidening) {
  std::vector<uint8_t> in(48, 0);
  put_BE_u32(&in[0], 300 * 2048);   // addr
  put_BE_u32(&in[4], 1000 * 2048);  // capacity
  put_BE_u32(&in[8], 1536 * 2048);  // completeSector
  // The order differs from the 90-byte form: here realCapacity is at 12, dataSize at 16 and
  // sectorsPerMB at 20, where the other has sectorsPerMB, dataSize and realCapacity.
  put_BE_u32(&in[12], 900 * 2048);  // realCapacity
  put_BE_u32(&in[16], 500 * 2048);  // dataSize
  put_BE_u32(&in[20], 2048);        // sectorsPerMB
  put_BE_u16(&in[36], 512);
  in[38] = 3;  // usbCardStatus
  std::vector<uint8_t> wide(72);
  convert_port_record_48_to_72(in.data(), wide.data());
  PortDisplay d(mwtest::machine(4));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 4;
  mwtest::deliver(d, PORT_DATA_WORKING, 11, 2, 1, wide);
  EXPECT_EQ(d.records()[2].realCapacity(), 900ull * 2048);
  EXPECT_EQ(d.records()[2].dataSize(), 500ull * 2048);
  EXPECT_EQ(d.line(2, 1).text, "Write" "  1536M");
}

// A status announced with 20 bytes is dropped whole, and the same bytes announced as 28 are taken.
// Nothing is read from a partial status, so the latch stays at 0.
TEST(Sink, AShortStatusIsIgnored) {
  PortDisplay d(mwtest::machine(4));
  auto s = mwtest::status(1, 4);
  PORT_DATA pd;
  pd.data_length = 20;
  d.on_machine_message(PORT_DATA_STATUS, s.data(), &pd);
  EXPECT_EQ(d.current_function(), 0u);
  pd.data_length = 28;
  d.on_machine_message(PORT_DATA_STATUS, s.data(), &pd);
  EXPECT_EQ(d.current_function(), 1u);
}
