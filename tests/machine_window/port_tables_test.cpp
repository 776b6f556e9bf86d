// The decision tables of every port-data kind, driven through the sink in both
// byte orders: each row names the primitive it must end in (or none), checked
// against that primitive drawn on the same record.
#include <gtest/gtest.h>

#include "helpers.h"
#include "table_check.h"

using mwtest::Draw;
using mwtest::NOTHING;
using mwtest::Wire;
using mwtest::kOld1;
using mwtest::kOld2;

namespace {

// Sends port records through a PortDisplay and checks what appears on the two text lines of each
// port. A Row gives the message kind, the machine's function and state, and the port's record.
// run_rows sets the machine status first, delivers the record in the machine's byte order, and
// compares the result with the expected primitive drawn on a second display holding the same data.
// Ports outside the delivery must keep their old lines. Plain tests at the end check exact texts,
// range limits and messages that redraw from stored records. Sizes are multiples of SPM, so they
// read as whole megabytes.
constexpr uint32_t SPM = 2048;
// Valid ports are 0 to 7. The rows use low numbers, which leaves neighbours to prove that nothing
// else was drawn.
constexpr uint32_t PORTS = 8;

// Holds just the record fields on which the tables branch. The defaults describe a present, idle
// device with no error, and a row changes only what its decision depends on.
struct PortState {
  uint8_t st = 0;
  uint8_t fc = 0;
  // Zero means failed wherever a finished job is judged by result, so rows that expect a pass
  // through this field have to set 1.
  uint8_t result = 0;
  // Present by default, because an absent device clears the port in the write-protect tables
  // before its result counts.
  uint8_t cardExist = 1;
  uint8_t inWorking = 0;
  uint8_t testStep = 0;
  uint8_t life = 0;
  uint8_t readPhase = 0;
  uint8_t writeProtect = 0;
  uint8_t fsType = 3;
  // Zero here takes away the divisor for megabytes, and then no size can be shown.
  uint32_t spm = SPM;
};

// A whole record in the machine's byte order.
std::vector<uint8_t> type1(const PortState& s, bool same) {
  Wire w(114, same);
  // Each size has its own number of megabytes, such as 300 for the address and 1536 for the
  // completed sectors, so a text shows which field it was made from.
  w.u64(pr::addr, 300ull * SPM).u64(pr::capacity, 1000ull * SPM).u64(pr::completeSector, 1536ull * SPM);
  w.u64(pr::dataSize, 500ull * SPM).u64(pr::realCapacity, 900ull * SPM).u64(pr::failAddress, 0xBEEF);
  // Loop 2 is displayed as L3, because the count on screen starts at one.
  w.u32(pr::loop, 2).u32(pr::speed, 20 * SPM).u32(pr::rSpeed, 30 * SPM).u32(pr::wSpeed, 10 * SPM);
  w.u32(pr::sectorsPerMB, s.spm).u16(pr::sectorSize, 512);
  w.u8(pr::usbCardStatus, s.st).u8(pr::chipStatus, s.fc).u8(pr::result, s.result).u8(pr::cardExist, s.cardExist);
  w.u8(pr::inWorking, s.inWorking).u8(pr::testStep, s.testStep).u8(pr::life, s.life).u8(pr::readPhase, s.readPhase);
  w.u8(pr::writeProtect, s.writeProtect).u8(pr::fsType, s.fsType).u8(pr::erasePattern, 0x5A);
  return w.bytes;
}

// function and state are written to machine status 2 and 3. The port also matters, because some
// tables treat port 0 as the master and draw it differently.
struct Row {
  const char* name;
  uint32_t kind;
  uint8_t function;
  uint8_t state;
  PortState port_state;
  uint32_t port;
  Draw expected;
};

// Draws the expectation on a display that holds the same record and status.
void expect_row(const Row& row, PortDisplay& d, const PORT_RECORD& stored_before, const MACHINE_INFO& info,
                const std::string& label) {
  PortDisplay ref(info);
  // The record is placed in the reference directly, so the expected drawing does not depend on the
  // decision table being tested.
  ref.records()[row.port] = stored_before;
  // The status is copied too, so that a primitive which looks at the function or state draws the
  // same on both displays.
  ref.machine_status_mutable()[2] = d.machine_status()[2];
  ref.machine_status_mutable()[3] = d.machine_status()[3];
  mwtest::expect_drawn_as(d, ref, row.port, row.expected, label);
}

// A new display for each row keeps records and lines from leaking into the next. The probe flag is
// a parameter because it changes the outcome of some result codes.
void run_rows(const std::vector<Row>& rows, bool same, uint8_t probe = 0) {
  for (const Row& row : rows) {
    MACHINE_INFO info = mwtest::machine(PORTS, 0, same);
    info.set_u8(mi::flag_support_probe_machine, probe);
    PortDisplay d(info);
    d.machine_status_mutable()[2] = row.function;
    d.machine_status_mutable()[3] = row.state;
    // Known old lines are needed to tell a port that was left alone from one that was redrawn
    // blank.
    for (uint32_t p = 0; p < PORTS; ++p) mwtest::set_old_lines(d, p);
    auto bytes = type1(row.port_state, same);
    PORT_RECORD host;
    // The same bytes are decoded to host order for the reference. This relies on the merge, which
    // has its own tests in port_record_test.cpp.
    merge_port_update(1, bytes.data(), same, host);
    // The arguments are the kind, update format 1, the first port, one record and its bytes.
    // Status 2 and 3 must be set before, because the tables read them on arrival.
    mwtest::deliver(d, row.kind, 1, row.port, 1, bytes);
    const std::string label = std::string(row.name) + (same ? " [same order]" : " [big-endian]");
    expect_row(row, d, host, info, label);
    // No other port is touched.
    for (uint32_t p = 0; p < PORTS; ++p) {
      // The delivered port is compared in expect_row; the other seven must still show the old
      // lines.
      if (p == row.port) continue;
      EXPECT_EQ(d.line(p, 0).text, "old1") << label << " port " << p;
      EXPECT_EQ(d.line(p, 1).colour, kOld2) << label << " port " << p;
    }
  }
}

// Starts the chain of small builders. The variants below add one field each, so a table row stays
// on one line and shows what it turns on.
PortState st(uint8_t s) {
  PortState x;
  x.st = s;
  return x;
}
PortState st_fc(uint8_t s, uint8_t f) {
  PortState x = st(s);
  x.fc = f;
  return x;
}
PortState st_res(uint8_t s, uint8_t r) {
  PortState x = st(s);
  x.result = r;
  return x;
}
PortState st_step(uint8_t s, uint8_t step) {
  PortState x = st(s);
  x.testStep = step;
  return x;
}
// Takes a finished state and removes its sectors per MB, which makes the size unknown while all
// else stays equal.
PortState no_spm(PortState x) {
  x.spm = 0;
  return x;
}

}  // namespace

// The parameter is the byte order: each row is sent once in host order and once big-endian and
// must end in the same drawing.
class Tables : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, Tables, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "SameOrder" : "BigEndian"; });

TEST_P(Tables, ReadingMasterAndWaitTarget) {
  const bool same = GetParam();
  // The size is the data size of 500 MB, not the capacity of 1000 MB.
  const Draw source = [](PortDisplay& d, uint32_t p) {
    d.set_line(p, 0, "Source  500M", clSkyBlue);
    d.set_line(p, 1, " ", clSkyBlue);
  };
  const Draw reading = [](PortDisplay& d, uint32_t p) {
    d.set_line(p, 0, " ", clSkyBlue);
    d.set_line(p, 1, "Reading...", clSkyBlue);
  };
  // Without sectors per MB there is no size to print, so the old texts stay and just the colour
  // changes.
  const Draw blue_only = [](PortDisplay& d, uint32_t p) {
    d.set_line(p, 0, "old1", clSkyBlue);
    d.set_line(p, 1, "old2", clSkyBlue);
  };
  // Texts are blanked but the colours remain, which is why both old colours are named here.
  const Draw blanks = [](PortDisplay& d, uint32_t p) {
    d.set_line(p, 0, " ", kOld1);
    d.set_line(p, 1, " ", kOld2);
  };
  // Kind 21 draws for port 0 alone; the same record from port 3 does nothing. Kind 22 shows port 0
  // as the source and lets the status decide for a target port. Both treat status 5 like 80 on
  // port 0.
  run_rows({
               {"21 st 80", PORT_DATA_READING_MASTER, 1, 1, st(80), 0, source},
               {"21 st 5", PORT_DATA_READING_MASTER, 1, 2, st(5), 0, source},
               {"21 st 80 no spm", PORT_DATA_READING_MASTER, 1, 1, no_spm(st(80)), 0, blue_only},
               {"21 other st", PORT_DATA_READING_MASTER, 1, 1, st(3), 0, reading},
               {"21 not from port 0", PORT_DATA_READING_MASTER, 1, 1, st(3), 3, NOTHING},
               {"22 port 0", PORT_DATA_WAIT_TARGET, 1, 3, st(5), 0, source},
               {"22 st 80", PORT_DATA_WAIT_TARGET, 1, 3, st(80), 2, P(show_port_ready)},
               {"22 st 81", PORT_DATA_WAIT_TARGET, 1, 3, st(81), 2, P(show_port_size_not_enough)},
               {"22 other st", PORT_DATA_WAIT_TARGET, 1, 3, st(7), 2, blanks},
           },
           same);
}

TEST(TablesWide, SourceLineOnALayoutType2Window) {
  // Layout type 2 pads the size two characters wider than type 0, so the same record gives a
  // longer source line.
  PortDisplay d(mwtest::machine(PORTS, 2));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 1;
  PortState s = st(80);
  mwtest::deliver(d, PORT_DATA_READING_MASTER, 1, 0, 1, type1(s, false));
  EXPECT_EQ(d.line(0, 0).text, "Source    500M");
  EXPECT_EQ(d.line(0, 1).text, " ");
  EXPECT_EQ(d.line(0, 1).colour, clSkyBlue);
}

TEST_P(Tables, Working) {
  // State 7 is decided first and accepts status 85 and 5 for power off. Elsewhere status 5 means a
  // pass, except in state 13 with function 5 or 85: there the compare half belongs to the same
  // job, so progress stays on screen. With function 1 the same status and state is a pass.
  run_rows({
               {"state 7 st 85", PORT_DATA_WORKING, 1, 7, st(85), 1, P(show_port_power_off)},
               {"state 7 st 5", PORT_DATA_WORKING, 1, 7, st(5), 1, P(show_port_power_off)},
               {"state 7 other", PORT_DATA_WORKING, 1, 7, st(2), 1, NOTHING},
               {"st 2", PORT_DATA_WORKING, 1, 4, st(2), 1, P(show_port_progress)},
               {"st 3", PORT_DATA_WORKING, 1, 4, st(3), 1, P(show_port_progress)},
               {"st 4", PORT_DATA_WORKING, 1, 14, st(4), 1, P(show_port_progress)},
               {"st 5 state 13 copy+compare", PORT_DATA_WORKING, 5, 13, st(5), 1, P(show_port_progress)},
               {"st 5 state 13 copy+compare wp", PORT_DATA_WORKING, 85, 13, st(5), 1, P(show_port_progress)},
               {"st 5 state 13 copy", PORT_DATA_WORKING, 1, 13, st(5), 1, PS(show_port_pass, true)},
               {"st 5 state 4", PORT_DATA_WORKING, 5, 4, st(5), 1, PS(show_port_pass, true)},
               {"st 6", PORT_DATA_WORKING, 1, 4, st(6), 1, PS(show_port_fail, true)},
               {"other st", PORT_DATA_WORKING, 1, 4, st(9), 1, NOTHING},
           },
           GetParam());
}

// The probe flag matters for status 1 and 79 alone: they draw nothing without it and show an empty
// port with it. Those two rows therefore run again with the flag set.
TEST_P(Tables, Result) {
  const std::vector<Row> rows = {
      {"st 0", PORT_DATA_SHOW_RESULT, 1, 6, st(0), 1, PS(show_port_pass, true)},
      {"st 5", PORT_DATA_SHOW_RESULT, 1, 6, st(5), 1, PS(show_port_pass, true)},
      {"st 6", PORT_DATA_SHOW_RESULT, 1, 6, st(6), 1, PS(show_port_fail, true)},
      {"st 1 no probe", PORT_DATA_SHOW_RESULT, 1, 6, st(1), 1, NOTHING},
      {"st 79 no probe", PORT_DATA_SHOW_RESULT, 1, 6, st(79), 1, NOTHING},
      {"st 81", PORT_DATA_SHOW_RESULT, 1, 6, st(81), 1, P(show_port_size_not_enough)},
      {"other st", PORT_DATA_SHOW_RESULT, 1, 6, st(9), 1, P(show_port_bad)},
  };
  run_rows(rows, GetParam());
  run_rows({
               {"st 1 probe", PORT_DATA_SHOW_RESULT, 1, 6, st(1), 1, P(show_port_empty)},
               {"st 79 probe", PORT_DATA_SHOW_RESULT, 1, 6, st(79), 1, P(show_port_empty)},
           },
           GetParam(), 1);
}

TEST_P(Tables, AsyncCopy) {
  const uint32_t K = PORT_DATA_ASYNC_COPY;
  // States 4, 13 and 14 count as working. State 1 draws progress for port 0, and a target in state
  // 2 stays as it is. At the closing codes 52, 127 and 128 result decides, but chip status 17 is
  // reported as too small a device. Status 77 passes without looking at result.
  run_rows({
               {"state 1 master", K, 6, 1, st(9), 0, P(show_port_progress)},
               {"state 2 target", K, 6, 2, st(9), 1, NOTHING},
               {"not working", K, 6, 6, st(77), 1, NOTHING},
               {"st 50", K, 6, 4, st(50), 1, P(clear_port_display)},
               {"st 38", K, 9, 13, st(38), 1, P(clear_port_display)},
               {"st 77", K, 10, 14, st(77), 1, PS(show_port_pass, true)},
               {"st 9", K, 6, 4, st(9), 1, P(show_port_progress)},
               {"st 12", K, 6, 4, st(12), 1, P(show_port_progress)},
               {"st 52 result", K, 6, 4, st_res(52, 1), 1, PS(show_port_pass, true)},
               {"st 127 fc 17", K, 6, 4, st_fc(127, 17), 1, P(show_port_size_not_enough)},
               {"st 128 fail", K, 6, 4, st_fc(128, 3), 1, PS(show_port_fail, true)},
               {"other st", K, 6, 4, st(3), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, Erase) {
  const uint32_t K = PORT_DATA_ERASE;
  // Status 13, 14, 15 and 98 show progress, 50 and 38 clear the port, and 52, 127 and 128 close
  // the job with result choosing pass or fail. State 6 is not a working state, so even a progress
  // code is ignored there.
  run_rows({
               {"not working", K, 11, 6, st(13), 1, NOTHING},
               {"st 13", K, 11, 4, st(13), 1, P(show_port_erase_progress)},
               {"st 14", K, 12, 4, st(14), 1, P(show_port_erase_progress)},
               {"st 15", K, 13, 13, st(15), 1, P(show_port_erase_progress)},
               {"st 98", K, 11, 14, st(98), 1, P(show_port_erase_progress)},
               {"st 50", K, 11, 4, st(50), 1, P(clear_port_display)},
               {"st 38", K, 11, 4, st(38), 1, P(clear_port_display)},
               {"st 52 failed", K, 11, 4, st_res(52, 0), 1, P(show_port_erase_fail)},
               {"st 127 passed", K, 11, 4, st_res(127, 1), 1, P(show_port_erase_pass)},
               {"st 128 passed", K, 11, 4, st_res(128, 1), 1, P(show_port_erase_pass)},
               {"other st", K, 11, 4, st(2), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, HTest) {
  const uint32_t K = PORT_DATA_H_TEST;
  // While the test runs, the step picks the drawing: 9 and 13 formatting, 5 write speed, 6 and 7
  // read speed. An unlisted step draws nothing although its status is a running one. When the job
  // closes, function 14 has its own pass and fail drawings, while the others share one pair.
  run_rows({
               {"not working", K, 15, 3, st_step(16, 9), 1, NOTHING},
               {"st 16 step 9", K, 15, 4, st_step(16, 9), 1, P(show_port_formatting)},
               {"st 17 step 13", K, 15, 4, st_step(17, 13), 1, P(show_port_formatting)},
               {"st 94 step 5", K, 15, 4, st_step(94, 5), 1, P(show_port_write_speed)},
               {"st 133 step 6", K, 15, 4, st_step(133, 6), 1, P(show_port_read_speed)},
               {"st 134 step 7", K, 74, 4, st_step(134, 7), 1, P(show_port_read_speed)},
               {"st 16 other step", K, 15, 4, st_step(16, 2), 1, NOTHING},
               {"st 50", K, 15, 4, st(50), 1, P(clear_port_display)},
               {"st 38", K, 15, 4, st(38), 1, P(clear_port_display)},
               {"H5 failed", K, 15, 4, st_res(52, 0), 1, P(show_port_test_fail)},
               {"H6 failed", K, 32, 4, st_res(127, 0), 1, P(show_port_test_fail)},
               {"H2 passed", K, 74, 4, st_res(52, 1), 1, P(show_port_test_pass)},
               {"H2 write passed", K, 75, 4, st_res(128, 1), 1, P(show_port_test_pass)},
               {"H2 compare passed", K, 86, 4, st_res(52, 1), 1, P(show_port_test_pass)},
               {"H3 failed", K, 14, 4, st_res(52, 0), 1, P(show_port_h3_fail)},
               {"H3 passed", K, 14, 4, st_res(52, 1), 1, P(show_port_h3_pass)},
               {"other st", K, 14, 4, st(3), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, CapacityCheckAndFormat) {
  // Both kinds need a working state and clear the port on 50 or 38. Formatting also closes on 34
  // and 35, and it uses the general pass and fail drawings with false, unlike copying, which
  // passes true.
  run_rows({
               {"cap not working", PORT_DATA_CAPACITY_CHECK, 16, 6, st(19), 1, NOTHING},
               {"cap st 50", PORT_DATA_CAPACITY_CHECK, 16, 4, st(50), 1, P(clear_port_display)},
               {"cap st 19", PORT_DATA_CAPACITY_CHECK, 16, 4, st(19), 1, P(show_port_testing)},
               {"cap st 89", PORT_DATA_CAPACITY_CHECK, 17, 4, st(89), 1, P(show_port_testing)},
               {"cap failed", PORT_DATA_CAPACITY_CHECK, 16, 4, st_res(52, 0), 1, P(show_port_capacity_fail)},
               {"cap passed", PORT_DATA_CAPACITY_CHECK, 16, 4, st_res(128, 1), 1, P(show_port_capacity_pass)},
               {"cap other", PORT_DATA_CAPACITY_CHECK, 16, 4, st(3), 1, NOTHING},
               {"fmt not working", PORT_DATA_FORMAT, 24, 6, st(20), 1, NOTHING},
               {"fmt st 38", PORT_DATA_FORMAT, 24, 4, st(38), 1, P(clear_port_display)},
               {"fmt st 20", PORT_DATA_FORMAT, 25, 4, st(20), 1, P(show_port_formatting)},
               {"fmt st 34 failed", PORT_DATA_FORMAT, 26, 4, st_res(34, 0), 1, PS(show_port_fail, false)},
               {"fmt st 35 passed", PORT_DATA_FORMAT, 26, 4, st_res(35, 1), 1, PS(show_port_pass, false)},
               {"fmt st 127 passed", PORT_DATA_FORMAT, 24, 4, st_res(127, 1), 1, PS(show_port_pass, false)},
               {"fmt other", PORT_DATA_FORMAT, 24, 4, st(3), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, WriteProtectKinds) {
  // result is 1 on purpose: the device is gone, and that has to clear the port before the good
  // result can be shown as a pass.
  auto gone = [](uint8_t s) {
    PortState x = st_res(s, 1);
    x.cardExist = 0;
    return x;
  };
  PortState protected_ = st_res(52, 1);
  // 200 counts as protected, while the default of 0 in the last info row counts as writable.
  protected_.writeProtect = 200;
  // Order matters. The pass is drawn first and the protection text after it, so the second call
  // has the last word on whatever both of them write.
  const Draw info_protected = [](PortDisplay& d, uint32_t p) {
    d.show_port_pass(p, false);
    d.show_port_write_protected(p);
  };
  const Draw info_writable = [](PortDisplay& d, uint32_t p) {
    d.show_port_pass(p, false);
    d.show_port_writable(p);
  };
  const uint32_t S = PORT_DATA_SET_WRITE_PROTECT, R = PORT_DATA_RELEASE_WRITE_PROTECT,
                 I = PORT_DATA_SHOW_PROTECT_INFO;
  // Each kind knows its own testing code: 136 to set, 137 to release, 138 for information. Code
  // 137 during a set draws nothing. Unlike the copy and erase tables, these do not wait for a
  // working state; testing is drawn in state 0 too, and results are drawn in state 6.
  run_rows({
               {"set st 50", S, 80, 6, st(50), 1, P(clear_port_display)},
               {"set testing", S, 80, 0, st(136), 1, P(show_port_testing)},
               {"set other testing code", S, 80, 0, st(137), 1, NOTHING},
               {"set no device", S, 80, 6, gone(52), 1, P(clear_port_display)},
               {"set failed", S, 80, 6, st_res(135, 0), 1, PS(show_port_fail, false)},
               {"set passed", S, 80, 6, st_res(34, 1), 1, P(show_port_set_wp_pass)},
               {"release st 38", R, 81, 6, st(38), 1, P(clear_port_display)},
               {"release testing", R, 81, 4, st(137), 1, P(show_port_testing)},
               {"release no device", R, 81, 6, gone(127), 1, P(clear_port_display)},
               {"release failed", R, 81, 6, st_res(128, 0), 1, PS(show_port_fail, false)},
               {"release passed", R, 81, 6, st_res(35, 1), 1, P(show_port_release_wp_pass)},
               {"info testing", I, 82, 4, st(138), 1, P(show_port_testing)},
               {"info no device", I, 82, 6, gone(52), 1, P(clear_port_display)},
               {"info failed", I, 82, 6, st_res(52, 0), 1, PS(show_port_fail, false)},
               {"info protected", I, 82, 6, protected_, 1, info_protected},
               {"info writable", I, 82, 6, st_res(52, 1), 1, info_writable},
               {"info other", I, 82, 6, st(2), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, UsbSignal) {
  const uint32_t K = PORT_DATA_USB_SIGNAL;
  // Here the chip status judges the signal, not result: the passing row has result 0 and chip
  // status 0, and chip status 36 means a bad one. While status is 141, step 14 clears the port and
  // step 15 shows the check.
  run_rows({
               {"st 50", K, 79, 4, st(50), 1, P(clear_port_display)},
               {"st 141 step 14", K, 79, 4, st_step(141, 14), 1, P(clear_port_display)},
               {"st 141 step 15", K, 79, 4, st_step(141, 15), 1, P(show_port_check_signal)},
               {"st 141 other step", K, 79, 4, st_step(141, 3), 1, NOTHING},
               {"passed", K, 79, 6, st_fc(52, 0), 1, P(show_port_signal_pass)},
               {"bad", K, 79, 6, st_fc(127, 36), 1, P(show_port_bad_usb)},
               {"other", K, 79, 6, st(9), 1, NOTHING},
           },
           GetParam());
}

TEST_P(Tables, RecordsByFunction) {
  const uint32_t K = PORT_DATA_RECORDS;
  // Status is fixed at 3 so that differences between the burn-in rows can come from life and chip
  // status alone.
  auto life = [](uint8_t l, uint8_t f = 0) {
    PortState x;
    x.life = l;
    x.fc = f;
    x.st = 3;
    return x;
  };
  // The purge drawing needs the port to be marked as working. The idle row below has the same
  // state and status and draws nothing.
  PortState working = st(8);
  working.inWorking = 1;
  // During burn-in writing the address is the measure of progress, so it is copied into the
  // completed sectors before drawing. The 1536 MB in the record would otherwise appear.
  const Draw burn_progress = [](PortDisplay& d, uint32_t p) {
    d.records()[p].set_u64(pr::completeSector, d.records()[p].addr());
    d.show_port_progress(p);
  };
  // This kind carries no job type, so the machine's function picks the table and the others are
  // reached through it. Copy rows then go by state. Some codes differ from the separate result
  // message: status 1 clears the port here but draws nothing there. Function 23 turns a good
  // status 0 into bad when chip status is 7. Function 22 goes by life, where 7 ends the run and
  // chip status tells pass from fail.
  run_rows({
               // the dispatch
               {"standby", K, 0, 4, st(2), 1, NOTHING},
               {"show device info", K, 21, 4, st(2), 1, NOTHING},
               {"standby 29", K, 29, 4, st(2), 1, NOTHING},
               {"unknown function", K, 30, 4, st(2), 1, NOTHING},
               {"async", K, 9, 4, st(9), 1, P(show_port_progress)},
               {"erase", K, 12, 4, st(13), 1, P(show_port_erase_progress)},
               {"h test", K, 86, 4, st_step(16, 5), 1, P(show_port_write_speed)},
               {"capacity", K, 17, 4, st(19), 1, P(show_port_testing)},
               {"measure speed", K, 20, 4, st(2), 1, NOTHING},
               {"format", K, 26, 4, st(20), 1, P(show_port_formatting)},
               {"usb signal", K, 79, 4, st_step(141, 15), 1, P(show_port_check_signal)},
               {"set wp", K, 80, 6, st_res(52, 1), 1, P(show_port_set_wp_pass)},
               {"release wp", K, 81, 6, st_res(52, 1), 1, P(show_port_release_wp_pass)},
               {"wp info", K, 82, 6, st(138), 1, P(show_port_testing)},
               // copy and compare
               {"reading target", K, 1, 1, st(80), 1, NOTHING},
               {"reading master ready", K, 4, 2, st(80), 0, P(show_port_ready)},
               {"reading master st 5", K, 5, 15, st(5), 0, P(show_port_ready)},
               {"reading master st 37", K, 23, 16, st(37), 0, P(clear_port_display)},
               {"reading master st 44", K, 84, 17, st(44), 0, P(clear_port_display)},
               {"reading master st 3", K, 1, 1, st(3), 0, NOTHING},
               {"reading master st 79", K, 1, 1, st(79), 0, P(clear_port_display)},
               {"reading master st 81", K, 1, 1, st(81), 0, P(show_port_size_not_enough)},
               {"reading master other", K, 1, 1, st(9), 0, P(show_port_bad)},
               {"state 11", K, 1, 11, st(5), 1, P(clear_port_display)},
               {"state 10", K, 1, 10, st(5), 1, P(clear_port_display)},
               {"waiting target", K, 1, 3, st(80), 1, P(show_port_ready)},
               {"waiting target st 1", K, 1, 3, st(1), 1, NOTHING},
               {"state 5", K, 1, 5, st(6), 1, NOTHING},
               {"result pass", K, 1, 6, st(0), 1, PS(show_port_pass, true)},
               {"result pass 5", K, 1, 6, st(5), 1, PS(show_port_pass, true)},
               {"result st 1", K, 1, 6, st(1), 1, P(clear_port_display)},
               {"result st 81", K, 1, 6, st(81), 1, P(show_port_size_not_enough)},
               {"result fail", K, 1, 6, st(6), 1, PS(show_port_fail, true)},
               {"result st 37", K, 1, 6, st(37), 1, NOTHING},
               {"result st 79", K, 1, 6, st(79), 1, NOTHING},
               {"result other", K, 1, 6, st(9), 1, P(show_port_bad)},
               {"burn-in copy bad", K, 23, 6, st_fc(0, 7), 1, P(show_port_bad)},
               {"power off", K, 1, 7, st(85), 1, P(show_port_power_off)},
               {"power off other st", K, 1, 7, st(2), 1, NOTHING},
               {"purge", K, 1, 8, working, 1, P(show_port_purge)},
               {"state 8 idle port", K, 1, 8, st(8), 1, NOTHING},
               {"working progress", K, 1, 4, st(2), 1, P(show_port_progress)},
               {"working power st", K, 1, 13, st(83), 1, NOTHING},
               {"working result", K, 5, 14, st(0), 1, PS(show_port_pass, true)},
               {"working fail", K, 85, 4, st(6), 1, PS(show_port_fail, true)},
               {"unnamed state", K, 1, 9, st(6), 1, NOTHING},
               // burn-in
               {"burn-in not working", K, 22, 6, life(2), 1, NOTHING},
               {"burn-in writing", K, 22, 4, life(3), 1, burn_progress},
               {"burn-in erasing", K, 22, 4, life(1), 1, P(show_port_erase_progress)},
               {"burn-in ready", K, 22, 4, life(6), 1, P(show_port_ready)},
               {"burn-in power off", K, 22, 4, life(5), 1, P(show_port_power_off)},
               {"burn-in passed", K, 22, 13, life(7), 1, PS(show_port_pass, false)},
               {"burn-in failed", K, 22, 14, life(7, 9), 1, PS(show_port_fail, false)},
               {"burn-in other", K, 22, 4, life(0), 1, NOTHING},
           },
           GetParam());
}

// The parameterised cases are registered under Both/Tables, so this plain suite named Tables can
// exist beside them without mixing two fixtures.
TEST(Tables, BurnInShowsTheAddressAsProgress) {
  PortDisplay d(mwtest::machine(PORTS));
  d.machine_status_mutable()[2] = 22;
  d.machine_status_mutable()[3] = 4;
  PortState s;
  s.life = 2;
  mwtest::deliver(d, PORT_DATA_RECORDS, 1, 1, 1, type1(s, false));
  // The stored record itself has changed: 300 MB from the address has replaced the delivered 1536
  // MB, so later redraws use it as well.
  EXPECT_EQ(d.records()[1].completeSector(), 300ull * SPM);
  EXPECT_EQ(d.line(1, 1).text, "Write" "   300M");
  // The label and the padded number are written as two literals, which the language joins, so the
  // padding can be counted. Loop 2 appears as L3.
  EXPECT_EQ(d.line(1, 0).text, "L3   " "  1000M");
}

TEST(Tables, CopyCompareShowsTheStateNumber) {
  PortDisplay d(mwtest::machine(PORTS));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 13;
  mwtest::deliver(d, PORT_DATA_RECORDS, 1, 1, 1, type1(st(2), false));
  // The number is the machine state from status 3. The changed flag has to be raised along with
  // the text.
  EXPECT_EQ(d.state_number_text(), "13");
  EXPECT_TRUE(d.state_number_changed());
}

TEST(Tables, RecordsBeyondTheMachineAreDroppedWhole) {
  PortDisplay d(mwtest::machine(PORTS));
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 4;
  std::vector<uint8_t> two = type1(st(2), false);
  const auto more = type1(st(2), false);
  two.insert(two.end(), more.begin(), more.end());
  // Two records from port 7 would end at port 8, one past the last. Even the record that fits is
  // dropped, so a delivery is taken whole or not at all.
  mwtest::deliver(d, PORT_DATA_RECORDS, 1, 7, 2, two);
  EXPECT_EQ(d.records()[7].usbCardStatus(), 0);
  EXPECT_EQ(d.line(7, 1).text, " ");
  // From port 6 the same two records end exactly at the last port and are accepted.
  mwtest::deliver(d, PORT_DATA_RECORDS, 1, 6, 2, two);
  EXPECT_EQ(d.records()[7].usbCardStatus(), 2);
  EXPECT_EQ(d.line(7, 1).text, "Write" "  1536M");
}

TEST(Tables, PowerOffRedrawsAllButTheMaster) {
  PortDisplay d(mwtest::machine(PORTS));
  for (uint32_t p = 0; p < PORTS; ++p) d.records()[p].set_u8(pr::usbCardStatus, 85);
  d.machine_status_mutable()[3] = 7;
  // No data comes with this message. The redraw works from the stored records, which is why status
  // 85 is put in beforehand.
  d.on_machine_message(PORT_DATA_POWER_OFF, nullptr, nullptr);
  // Port 0 holds status 85 as well, so it is its place as the master that keeps it blank.
  EXPECT_EQ(d.line(0, 1).text, " ");
  for (uint32_t p = 1; p < PORTS; ++p) EXPECT_EQ(d.line(p, 1).text, "Power OFF") << p;
}

TEST(Tables, ClearZeroesEveryRecordAndBlanksThePorts) {
  PortDisplay d(mwtest::machine(PORTS));
  // Port 255 lies far beyond the eight ports of this machine. The store has room for it, and
  // clearing has to reach that far and not stop at the port count.
  d.records()[255].set_u8(pr::usbCardStatus, 9);
  d.records()[3].set_u64(pr::capacity, 9);
  d.on_machine_message(PORT_DATA_CLEAR, nullptr, nullptr);
  EXPECT_EQ(d.records()[255].usbCardStatus(), 0);
  EXPECT_EQ(d.records()[3].capacity(), 0u);
  for (uint32_t p = 0; p < PORTS; ++p) EXPECT_EQ(d.line(p, 0).colour, clWindowFrame);
}

TEST(Tables, ShortUpdateRecordsThroughTheSink) {
  // A working delivery of format-3 records in both byte orders.
  for (bool same : {false, true}) {
    PortDisplay d(mwtest::machine(PORTS, 0, same));
    // Format 3 brings progress and status bytes but no capacity or sectors per MB. Both must be
    // stored first, or the megabytes below could not be worked out.
    d.records()[2].set_u32(pr::sectorsPerMB, SPM);
    d.records()[2].set_u64(pr::capacity, 1000ull * SPM);
    d.machine_status_mutable()[2] = 1;
    d.machine_status_mutable()[3] = 4;
    Wire w(12, same);
    // Byte 4 is the status and byte 8 the read phase. With the read phase set, status 2 is
    // labelled Read; without it the label is Write.
    w.u32(0, 1536 * SPM).u8(4, 2).u8(8, 1);
    mwtest::deliver(d, PORT_DATA_WORKING, 3, 2, 1, w.bytes);
    EXPECT_EQ(d.line(2, 0).text, "     " "  1000M") << same;
    EXPECT_EQ(d.line(2, 1).text, "Read " "  1536M") << same;
  }
}

TEST(Tables, WaitTargetOverFivePorts) {
  for (bool same : {false, true}) {
    PortDisplay d(mwtest::machine(PORTS, 0, same));
    d.machine_status_mutable()[2] = 1;
    d.machine_status_mutable()[3] = 3;
    std::vector<uint8_t> bytes;
    // One status per port, from 0 to 4, gives every branch of the wait-target table in a single
    // delivery.
    const uint8_t statuses[] = {5, 80, 81, 80, 7};
    for (uint8_t s : statuses) {
      auto r = type1(st(s), same);
      // The records follow each other without gaps, 114 bytes each, so port 3 is read from offset
      // 342. A wrong step would shift all later ports.
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    // Port 4 gets an old text and colour, because its status 7 must blank the text and leave the
    // colour alone.
    d.set_line(4, 0, "old1", kOld1);
    mwtest::deliver(d, PORT_DATA_WAIT_TARGET, 1, 0, 5, bytes);
    EXPECT_EQ(d.line(0, 0).text, "Source  500M");
    EXPECT_EQ(d.line(0, 1).colour, clSkyBlue);
    EXPECT_EQ(d.line(1, 1).text, "Ready" "  1000M");
    EXPECT_EQ(d.line(1, 1).colour, clWindow);
    EXPECT_EQ(d.line(2, 1).text, "SizeNotEnough");
    EXPECT_EQ(d.line(3, 1).text, "Ready" "  1000M");
    EXPECT_EQ(d.line(4, 0).text, " ");
    EXPECT_EQ(d.line(4, 0).colour, kOld1);
    EXPECT_EQ(d.line(5, 1).text, " ");  // not delivered
  }
}
