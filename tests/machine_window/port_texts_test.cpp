// Every primitive of the port status view with its narrow and wide texts and
// its colours, from a known record; and the two number texts.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "helpers.h"

namespace {

// Seed colours that none of the expected drawings use. A line that still holds kOld1 or kOld2
// after a draw shows that the primitive left its colour alone.
constexpr PortColour kOld1 = 0x010203, kOld2 = 0x040506;
// Seed texts for the two lines. An expectation of O1 or O2 means the primitive must leave that
// text as it found it, which is a different result from blanking the line to a single space.
constexpr const char* O1 = "old1";
constexpr const char* O2 = "old2";
// Sizes are built as a count times SPM, so the count is the number of megabytes the view should
// print: 1000ull * SPM appears as 1000M.
constexpr uint32_t SPM = 2048;

struct Expect {
  const char* l1;
  PortColour c1;
  const char* l2;
  PortColour c2;
};

// One row of the table. setup runs after base_record, so it only has to change the fields its case
// depends on, and it also receives the machine status bytes, which are not part of the port
// record. draw then makes the single call under test.
struct Case {
  const char* name;
  std::function<void(PORT_RECORD&, uint8_t* status)> setup;
  std::function<void(PortDisplay&, uint32_t port)> draw;
  Expect narrow;
  Expect wide;  // l1 == nullptr: the same as narrow
  // Port 0 is used by the two master rows only. Under function 1 port 0 shows its data size, 500M,
  // where a target would show its capacity, 1000M; under function 11 port 0 shows the capacity
  // too.
  uint32_t port = 1;
};

// The sizes all differ, so a number in an expected text tells which field was read: 1000M is
// capacity, 500M dataSize, 1536M completeSector, 300M addr and 900M realCapacity. Giving two of
// them the same value would let a primitive read the wrong field unnoticed.
void base_record(PORT_RECORD& r) {
  r.set_u32(pr::sectorsPerMB, SPM);
  r.set_u64(pr::capacity, 1000ull * SPM);
  r.set_u64(pr::dataSize, 500ull * SPM);
  r.set_u64(pr::completeSector, 1536ull * SPM);
  // Also printed as a raw sector number in the general test failure: 300 * 2048 = 614400, which is
  // 96000 in hex, hence LBA=96000h.
  r.set_u64(pr::addr, 300ull * SPM);
  r.set_u64(pr::realCapacity, 900ull * SPM);
  // A plain sector number, not a multiple of SPM, because the view prints it in hex as
  // FAIL(1A2Bh).
  r.set_u64(pr::failAddress, 0x1A2B);
  r.set_u32(pr::speed, 20 * SPM);
  // The multiplication comes first, so the half survives integer arithmetic: 61 * 2048 / 2 =
  // 62464, and 62464 / 2048 = 30.5. Writing 61 / 2 * SPM would give 30.0.
  r.set_u32(pr::rSpeed, 61 * SPM / 2);  // 30.5 MB/s
  r.set_u32(pr::wSpeed, 19 * SPM / 2);  // 9.5 MB/s
  // Counted from zero: the burn-in row expects L5 for a stored 4.
  r.set_u32(pr::loop, 4);
  r.set_u8(pr::erasePattern, 0xA5);
}

auto none = [](PORT_RECORD&, uint8_t*) {};
// Takes away the divisor that turns sectors into megabytes. The rows using it pin what each
// primitive does when no size can be computed.
auto spm0 = [](PORT_RECORD& r, uint8_t*) { r.set_u32(pr::sectorsPerMB, 0); };
// Builds a setup that stores a chip status code. The code is captured by value because the
// returned lambda runs long after this call has ended.
auto fc = [](uint8_t code) { return [code](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::chipStatus, code); }; };
// Builds a setup that writes the machine-wide function number to status byte 2 and the state to
// byte 3. The port record is untouched, so it can be combined with fc through both.
auto fn = [](uint8_t function, uint8_t state = 4) {
  return [function, state](PORT_RECORD&, uint8_t* s) { s[2] = function; s[3] = state; };
};
template <typename... F>
auto both(F... f) {
  // The comma fold runs the setups from left to right, so a later one wins if two write the same
  // field. The setups are copied into the lambda, since the arguments are gone by the time the row
  // is run.
  return [=](PORT_RECORD& r, uint8_t* s) { (f(r, s), ...); };
}
// A macro because the member is picked by name. The resulting lambda captures nothing.
#define P(call) [](PortDisplay& d, uint32_t p) { d.call(p); }
// As P, for primitives with a second argument. size is pasted into a lambda without captures, so
// pass a literal such as true; a local variable would not compile.
#define PS(call, size) [](PortDisplay& d, uint32_t p) { d.call(p, size); }

// Marker for rows whose text does not depend on the width. check looks only at the null l1, so the
// other members are not compared.
const Expect SAME{nullptr, 0, nullptr, 0};

// Adjacent literals show the columns: a label padded to 5 characters, or 7 on a wide machine, then
// a size right-aligned in 7, making 12 or 14 in total. The file system rows stay at 12 in both
// widths, and a long name covers the front of the size: SquashFS takes 8 columns, so of 1234M only
// 234M is left. Keep the spaces exact, as the texts are compared whole.
std::vector<Case> cases() {
  // Without sectors per MB there are several outcomes: the lines stay as they were (ready), only
  // the colour changes (test_pass), or a fixed text replaces the size (PASS !). For
  // show_port_fail, functions 1, 5 and 85 give the completed size in states 4 and 13 but the
  // failing address in state 6, while function 11 gives addr. Codes 39 and 64 turn that failure
  // yellow instead of red.
  return {
      {"clear", none, P(clear_port_display), {" ", clWindowFrame, " ", clWindowFrame}, SAME},
      {"master_ready", none, P(show_port_master_ready),
       {"     " "  1000M", clWindow, "Ready" "   500M", clWindow},
       {"       " "  1000M", clWindow, "Ready  " "   500M", clWindow}},
      {"master_ready no spm", spm0, P(show_port_master_ready), {O1, kOld1, O2, kOld2}, SAME},
      {"ready", none, P(show_port_ready), {" ", clWindow, "Ready" "  1000M", clWindow},
       {" ", clWindow, "Ready  " "  1000M", clWindow}},
      {"ready no spm", spm0, P(show_port_ready), {O1, kOld1, O2, kOld2}, SAME},
      {"power_off", none, P(show_port_power_off), {" ", clSkyBlue, "Power OFF", clSkyBlue}, SAME},
      {"purge", none, P(show_port_purge), {" ", clSkyBlue, "Purge...", clSkyBlue}, SAME},
      {"size_line", none, P(show_port_size_line), {"     " "  1000M", kOld1, O2, kOld2},
       {"       " "  1000M", kOld1, O2, kOld2}},
      {"size_line burn-in", fn(22), P(show_port_size_line), {"L5   " "  1000M", kOld1, O2, kOld2},
       {"L5   " "  " "  1000M", kOld1, O2, kOld2}},
      {"size_line master of a copy", fn(1), P(show_port_size_line), {"     " "   500M", kOld1, O2, kOld2},
       {"       " "   500M", kOld1, O2, kOld2}, 0},
      {"size_line master of an erase", fn(11), P(show_port_size_line), {"     " "  1000M", kOld1, O2, kOld2},
       {"       " "  1000M", kOld1, O2, kOld2}, 0},
      {"size_line target of a copy", fn(85), P(show_port_size_line), {"     " "  1000M", kOld1, O2, kOld2},
       {"       " "  1000M", kOld1, O2, kOld2}},
      {"size_line no spm", spm0, P(show_port_size_line), {O1, kOld1, O2, kOld2}, SAME},
      {"progress writing", none, P(show_port_progress),
       {"     " "  1000M", clSkyBlue, "Write" "  1536M", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Write  " "  1536M", clSkyBlue}},
      {"progress reading", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::readPhase, 1); }, P(show_port_progress),
       {"     " "  1000M", clSkyBlue, "Read " "  1536M", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Read   " "  1536M", clSkyBlue}},
      {"progress comparing",
       [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::readPhase, 1); r.set_u8(pr::comparePhase, 1); },
       P(show_port_progress), {"     " "  1000M", clSkyBlue, "Comp " "  1536M", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Comp   " "  1536M", clSkyBlue}},
      {"progress no spm", spm0, P(show_port_progress), {O1, kOld1, O2, kOld2}, SAME},
      {"erase_progress", none, P(show_port_erase_progress),
       {"Erase" "  1000M", clSkyBlue, "[A5] " "   300M", clSkyBlue},
       {"Erase  " "  1000M", clSkyBlue, "[A5]   " "   300M", clSkyBlue}},
      {"erase_progress no spm", spm0, P(show_port_erase_progress), {O1, kOld1, O2, kOld2}, SAME},
      {"read_speed", none, P(show_port_read_speed), {O1, kOld1, "R20.0" "  1536M", clSkyBlue},
       {O1, kOld1, "R20.0  " "  1536M", clSkyBlue}},
      {"read_speed no spm", spm0, P(show_port_read_speed), {O1, kOld1, O2, kOld2}, SAME},
      {"write_speed", none, P(show_port_write_speed), {"W20.0" "  1536M", clSkyBlue, " ", kOld2},
       {"W20.0  " "  1536M", clSkyBlue, " ", kOld2}},
      {"write_speed no spm", spm0, P(show_port_write_speed), {O1, kOld1, O2, kOld2}, SAME},
      {"test_fail low read", fc(64), P(show_port_test_fail), {"Low R.Speed", clRed, "R30.5 MB/S", clRed}, SAME},
      {"test_fail low write", fc(65), P(show_port_test_fail), {"Low W.Speed", clRed, "W9.50 MB/S", clRed}, SAME},
      {"test_fail over capacity", fc(38), P(show_port_test_fail), {"Over Capacity", clRed, "1000.0 MB", clRed}, SAME},
      {"test_fail low capacity", fc(39), P(show_port_test_fail), {"Low Capacity", clRed, "1000.0 MB", clRed}, SAME},
      {"test_fail usb2", fc(34), P(show_port_test_fail), {" ", clRed, "Bad USB2", clRed}, SAME},
      {"test_fail usb3", fc(35), P(show_port_test_fail), {" ", clRed, "Bad USB3", clRed}, SAME},
      {"test_fail usb2,3", fc(36), P(show_port_test_fail), {" ", clRed, "Bad USB2,3", clRed}, SAME},
      {"test_fail other", fc(0), P(show_port_test_fail), {"Bad !", clRed, "LBA=96000h", clRed}, SAME},
      {"test_fail no spm", both(fc(64), spm0), P(show_port_test_fail), {"Low R.Speed", clRed, " ", clRed}, SAME},
      {"h3_fail", fc(65), P(show_port_h3_fail), {"Low W.Speed", clRed, "W9.50 MB/S", clRed}, SAME},
      {"test_pass", none, P(show_port_test_pass), {"W9.50 MB/S", clGreen, "R30.5 MB/S", clGreen}, SAME},
      {"test_pass no spm", spm0, P(show_port_test_pass), {O1, clGreen, O2, clGreen}, SAME},
      {"h3_pass", none, P(show_port_h3_pass), {O1, kOld1, "R30.5 MB/S", clGreen}, SAME},
      {"h3_pass no spm", spm0, P(show_port_h3_pass), {O1, kOld1, O2, clGreen}, SAME},
      {"pass with size", none, PS(show_port_pass, true),
       {"     " "  1000M", clGreen, "PASS " "  1536M", clGreen},
       {"       " "  1000M", clGreen, "PASS   " "  1536M", clGreen}},
      {"pass without size", none, PS(show_port_pass, false), {"     " "  1000M", clGreen, "PASS !", clGreen},
       {"       " "  1000M", clGreen, "PASS !", clGreen}},
      {"pass no spm", spm0, PS(show_port_pass, true), {O1, clGreen, "PASS !", clGreen}, SAME},
      {"fail copy while writing", fn(1, 4), PS(show_port_fail, true),
       {"     " "  1000M", clRed, "FAIL " "  1536M", clRed},
       {"       " "  1000M", clRed, "FAIL   " "  1536M", clRed}},
      {"fail copy in state 13", fn(5, 13), PS(show_port_fail, true),
       {"     " "  1000M", clRed, "FAIL " "  1536M", clRed},
       {"       " "  1000M", clRed, "FAIL   " "  1536M", clRed}},
      {"fail copy after the job", fn(1, 6), PS(show_port_fail, true),
       {"     " "  1000M", clRed, "FAIL(1A2Bh)", clRed}, {"       " "  1000M", clRed, "FAIL(1A2Bh)", clRed}},
      {"fail compare-wp after the job", fn(85, 6), PS(show_port_fail, true),
       {"     " "  1000M", clRed, "FAIL(1A2Bh)", clRed}, {"       " "  1000M", clRed, "FAIL(1A2Bh)", clRed}},
      {"fail other function", fn(11, 6), PS(show_port_fail, true),
       {"     " "  1000M", clRed, "FAIL " "   300M", clRed},
       {"       " "  1000M", clRed, "FAIL   " "   300M", clRed}},
      {"fail warning code", both(fc(64), fn(11, 6)), PS(show_port_fail, true),
       {"     " "  1000M", clYellow, "FAIL " "   300M", clYellow},
       {"       " "  1000M", clYellow, "FAIL   " "   300M", clYellow}},
      {"fail without size", fc(39), PS(show_port_fail, false), {"     " "  1000M", clYellow, "FAIL !", clYellow},
       {"       " "  1000M", clYellow, "FAIL !", clYellow}},
      {"fail no spm", spm0, PS(show_port_fail, true), {O1, clRed, "FAIL !", clRed}, SAME},
      {"erase_pass", none, P(show_port_erase_pass), {" ", clGreen, "PASS " "  1000M", clGreen},
       {" ", clGreen, "PASS   " "  1000M", clGreen}},
      {"erase_pass no spm", spm0, P(show_port_erase_pass), {" ", clGreen, "PASS !", clGreen}, SAME},
      {"erase_fail", none, P(show_port_erase_fail), {"     " "  1000M", clRed, "FAIL " "   300M", clRed},
       {"       " "  1000M", clRed, "FAIL   " "   300M", clRed}},
      {"erase_fail no spm", spm0, P(show_port_erase_fail), {O1, clRed, "FAIL !", clRed}, SAME},
      {"set_wp_pass", none, P(show_port_set_wp_pass), {"PASS", clGreen, "WriteProtect", clYellow}, SAME},
      {"release_wp_pass", none, P(show_port_release_wp_pass), {"PASS", clGreen, "Writable", clGreen}, SAME},
      {"write_protected", none, P(show_port_write_protected), {" ", clGreen, "WriteProtect", clYellow}, SAME},
      {"writable", none, P(show_port_writable), {" ", clGreen, "Writable", clGreen}, SAME},
      {"size_not_enough", none, P(show_port_size_not_enough), {"     " "  1000M", clRed, "SizeNotEnough", clRed},
       {"       " "  1000M", clRed, "Size NotEnough", clRed}},
      {"size_not_enough no spm", spm0, P(show_port_size_not_enough), {O1, kOld1, O2, kOld2}, SAME},
      {"bad usb3", fc(35), P(show_port_bad), {" ", clRed, "BAD(USB 3)", clRed}, SAME},
      {"bad usb2,3", fc(36), P(show_port_bad), {" ", clRed, "BAD(USB 3)", clRed}, SAME},
      {"bad usb2", fc(34), P(show_port_bad), {" ", clRed, "BAD(USB 2)", clRed}, SAME},
      {"bad status", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::usbCardStatus, 6); }, P(show_port_bad),
       {" ", clRed, "BAD(6)", clRed}, SAME},
      {"bad warning", both(fc(38), [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::usbCardStatus, 200); }),
       P(show_port_bad), {" ", clYellow, "BAD(200)", clYellow}, SAME},
      {"empty", none, P(show_port_empty), {" ", clYellow, "Empty !", clYellow}, SAME},
      {"analyze", none, P(show_port_analyze), {"     " "  1000M", clSkyBlue, "Analyze...", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Analyze...", clSkyBlue}},
      {"analyze no spm", spm0, P(show_port_analyze), {" ", clSkyBlue, "Analyze...", clSkyBlue}, SAME},
      {"preparing", none, P(show_port_preparing), {" ", clSkyBlue, "Preparing...", clSkyBlue}, SAME},
      {"testing", none, P(show_port_testing), {"     " "  1000M", clSkyBlue, "Testing...", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Testing...", clSkyBlue}},
      {"testing no spm", spm0, P(show_port_testing), {O1, clSkyBlue, "Testing...", clSkyBlue}, SAME},
      {"formatting", none, P(show_port_formatting), {"     " "  1000M", clSkyBlue, "Formating...", clSkyBlue},
       {"       " "  1000M", clSkyBlue, "Formating...", clSkyBlue}},
      {"formatting no spm", spm0, P(show_port_formatting), {O1, clSkyBlue, "Formating...", clSkyBlue}, SAME},
      {"capacity_pass", none, P(show_port_capacity_pass), {"     " "  1000M", clGreen, "PASS " "  1000M", clGreen},
       {"       " "  1000M", clGreen, "PASS   " "  1000M", clGreen}},
      {"capacity_pass no spm", spm0, P(show_port_capacity_pass), {O1, clGreen, "PASS", clGreen}, SAME},
      {"capacity_fail", none, P(show_port_capacity_fail), {"     " "  1000M", clRed, "FAIL " "   900M", clRed},
       {"       " "  1000M", clRed, "FAIL   " "   900M", clRed}},
      {"capacity_fail no spm", spm0, P(show_port_capacity_fail), {O1, clRed, "FAIL !", clRed}, SAME},
      {"check_signal", none, P(show_port_check_signal), {" ", clSkyBlue, "Check Signal..", clSkyBlue}, SAME},
      {"signal_pass", none, P(show_port_signal_pass), {" ", clGreen, "PASS !", clGreen}, SAME},
      {"bad_usb usb3", fc(35), P(show_port_bad_usb), {" ", clRed, "Bad USB3", clRed}, SAME},
      {"bad_usb usb2", fc(34), P(show_port_bad_usb), {" ", clRed, "Bad USB2", clRed}, SAME},
      {"bad_usb usb2,3", fc(36), P(show_port_bad_usb), {" ", clRed, "Bad USB2,3", clRed}, SAME},
      {"bad_usb other", fc(0), P(show_port_bad_usb), {" ", clRed, "FAIL !", clRed}, SAME},
      {"device_info FAT32",
       [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 3); r.set_u64(pr::dataSize, 1234ull * SPM); },
       P(show_port_device_info), {"     " "  1000M", clGreen, "FAT32" "  1234M", clGreen}, SAME},
      {"device_info SquashFS",
       [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 10); r.set_u64(pr::dataSize, 1234ull * SPM); },
       P(show_port_device_info), {"     " "  1000M", clGreen, "SquashFS234M", clGreen}, SAME},
      {"device_info WS_POOL", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 12); }, P(show_port_device_info),
       {"     " "  1000M", clGreen, "WS_POOL 500M", clGreen}, SAME},
      {"device_info unknown", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 0); }, P(show_port_device_info),
       {"     " "  1000M", clGreen, "UnknownFormat", clGreen}, SAME},
      {"device_info past the names", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 13); },
       P(show_port_device_info), {"     " "  1000M", clGreen, "UnknownFormat", clGreen}, SAME},
      {"device_info no spm", both(spm0, [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::fsType, 6); }),
       P(show_port_device_info), {" ", clGreen, "exFAT", clGreen}, SAME},
      {"wp_info writable", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::writeProtect, 127); }, P(show_port_wp_info),
       {"     " "  1000M", clGreen, "Writable", clGreen}, SAME},
      {"wp_info protected", [](PORT_RECORD& r, uint8_t*) { r.set_u8(pr::writeProtect, 128); }, P(show_port_wp_info),
       {"     " "  1000M", clGreen, "Write Protect", clYellow}, SAME},
      {"wp_info no spm", spm0, P(show_port_wp_info), {" ", clGreen, "Writable", clGreen}, SAME},
  };
}

// Runs one row at one width on a fresh display, so nothing carries over from the row before. The
// label goes into each message because the rows share the same assertions.
void check(const Case& c, bool wide) {
  PortDisplay d(mwtest::machine(8, wide ? 2 : 0));
  PORT_RECORD& r = d.records()[c.port];
  base_record(r);
  // Must follow base_record, which would otherwise overwrite the fields the row has just set.
  c.setup(r, d.machine_status_mutable());
  d.set_line(c.port, 0, O1, kOld1);
  d.set_line(c.port, 1, O2, kOld2);
  // Seeding the lines counts as a change too, so the flags are reset here; what is set afterwards
  // comes from the draw alone.
  d.clear_changed();
  c.draw(d, c.port);
  const Expect& e = (wide && c.wide.l1 != nullptr) ? c.wide : c.narrow;
  const std::string label = std::string(c.name) + (wide ? " (wide)" : " (narrow)");
  EXPECT_EQ(d.line(c.port, 0).text, e.l1) << label;
  EXPECT_EQ(d.line(c.port, 0).colour, e.c1) << label;
  EXPECT_EQ(d.line(c.port, 1).text, e.l2) << label;
  EXPECT_EQ(d.line(c.port, 1).colour, e.c2) << label;
  // The flag must be set exactly when the text or the colour differs from the seed. In the
  // test_pass row without sectors per MB the text stays old1 but turns green, so the line still
  // counts as changed. Wrapping O1 in a std::string makes this compare characters and not
  // pointers.
  EXPECT_EQ(d.line(c.port, 0).changed, e.l1 != std::string(O1) || e.c1 != kOld1) << label;
  EXPECT_EQ(d.line(c.port, 1).changed, e.l2 != std::string(O2) || e.c2 != kOld2) << label;
  // Only the port drawn changes.
  for (uint32_t p = 0; p < 8; ++p) {
    // Catches a primitive that writes to a neighbouring port. The loop bound matches the 8 ports
    // the machine was built with.
    if (p != c.port) {
      EXPECT_FALSE(d.line(p, 0).changed || d.line(p, 1).changed) << label;
    }
  }
}

}  // namespace

TEST(PortPrimitives, NarrowAndWide) {
  for (const Case& c : cases()) {
    check(c, false);
    check(c, true);
  }
}

TEST(PortPrimitives, ReadyOnA256ByteLogMachine) {
  for (bool wide : {false, true}) {
    MACHINE_INFO info = mwtest::machine(8, wide ? 2 : 0);
    info.set_u8(mi::flag_log_record_256, 1);
    PortDisplay d(info);
    base_record(d.records()[3]);
    d.show_port_ready(3);
    EXPECT_EQ(d.line(3, 0).text, wide ? "       " "  1000M" : "     " "  1000M");
    // The same three leading spaces at both widths, unlike the size line above it.
    EXPECT_EQ(d.line(3, 1).text, "   Ready");
    EXPECT_EQ(d.line(3, 1).colour, clWindow);
  }
}

TEST(PortPrimitives, ClearAllCoversTheMachinePortsOnly) {
  PortDisplay d(mwtest::machine(5));
  d.clear_all_port_displays();
  for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(d.line(p, 1).colour, clWindowFrame);
  // Line storage reaches past the port count: port 5 can be read on a 5-port machine, and it keeps
  // the initial clWindow because the clearing stops at port 4.
  EXPECT_EQ(d.line(5, 1).colour, clWindow);
  EXPECT_EQ(d.port_count(), 5u);
}

// Before any draw a line holds one space, not an empty string, in clWindow. The state number text
// starts as a space as well.
TEST(PortPrimitives, TheFirstLinesAfterABuild) {
  PortDisplay d(mwtest::machine(5));
  EXPECT_EQ(d.line(0, 0).text, " ");
  EXPECT_EQ(d.line(0, 0).colour, clWindow);
  EXPECT_EQ(d.line(4, 1).text, " ");
  EXPECT_EQ(d.state_number_text(), " ");
}

// Two decimals below 10 and one from 10 up, so 9.994 gives 9.99 and 10.0 gives 10.0. The last
// digit is rounded: 123.46 becomes 123.5.
TEST(NumberTexts, SpeedText) {
  EXPECT_EQ(speed_text(9.994f), "9.99");
  EXPECT_EQ(speed_text(10.0f), "10.0");
  EXPECT_EQ(speed_text(0.5f), "0.50");
  EXPECT_EQ(speed_text(123.46f), "123.5");
}

TEST(NumberTexts, SizeText) {
  PORT_RECORD r;
  r.set_u32(pr::sectorsPerMB, 2048);
  r.set_u64(pr::completeSector, 150000ull * 2048);
  // 150000 / 1024 = 146.48, cut to one decimal; rounding would give 146.5G.
  EXPECT_EQ(size_text(r), "146.4G");
  r.set_u64(pr::completeSector, 12000ull * 2048);
  // 12000 / 1024 = 11.718, cut to two decimals where rounding would give 11.72G. The smaller whole
  // part leaves room for the extra digit.
  EXPECT_EQ(size_text(r), "11.71G");
  r.set_u32(pr::sectorsPerMB, 10);
  // Just under 10000 MB the text stays in megabytes, and the fraction is dropped rather than
  // rounded up to a fifth digit.
  r.set_u64(pr::completeSector, 99999);  // 9999.9 MB
  EXPECT_EQ(size_text(r), "9999M");
  // With a zero here size_text falls back to 2048 sectors per MB, so 2048 * 7 sectors still read
  // as 7M. The display primitives treat the same zero as no size at all.
  r.set_u32(pr::sectorsPerMB, 0);
  r.set_u64(pr::completeSector, 2048ull * 7);
  EXPECT_EQ(size_text(r), "7M");
}

TEST(NumberTexts, CLocaleWhateverTheProcessLocale) {
  // A locale with a decimal comma, when the system has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the string setlocale returns may be overwritten by the next call to
  // it.
  std::string saved = previous ? previous : "C";
  // The second locale is tried only if the first is not available. A failed setlocale changes
  // nothing, so skipping here leaves no locale to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // EXPECT and not ASSERT, so that a mismatch still reaches the line that restores the locale.
  EXPECT_EQ(speed_text(0.5f), "0.50");
  PORT_RECORD r;
  r.set_u32(pr::sectorsPerMB, 2048);
  r.set_u64(pr::completeSector, 12000ull * 2048);
  EXPECT_EQ(size_text(r), "11.71G");
  // The locale belongs to the whole process; left changed, it would affect the tests that run
  // later.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// 1024 MB is still printed in megabytes and not as 1.00G. The record is filled by hand, with only
// the fields this view needs.
TEST(PortPrimitives, PassOf1024MegabytesNarrowAndWide) {
  for (bool wide : {false, true}) {
    PortDisplay d(mwtest::machine(8, wide ? 2 : 0));
    PORT_RECORD& r = d.records()[2];
    r.set_u32(pr::sectorsPerMB, SPM);
    r.set_u64(pr::capacity, 2000ull * SPM);
    r.set_u64(pr::completeSector, 1024ull * SPM);
    d.show_port_pass(2, true);
    // Four letters, the gap and five characters of size again make 12 columns, or 14 when wide: 4
    // + 3 + 5 and 4 + 5 + 5.
    EXPECT_EQ(d.line(2, 1).text, wide ? "PASS" "     " "1024M" : "PASS" "   " "1024M");
    EXPECT_EQ(d.line(2, 1).colour, clGreen);
  }
}
