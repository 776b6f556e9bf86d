// The setup record byte for byte: its accessors, every field shown and taken
// back, the tables of the editor and the table lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_window/setup_values.h"

namespace {

// A record with every byte distinct from its neighbours, so a stray write shows.
MACHINE_SETUP_VALUE patterned() {
  MACHINE_SETUP_VALUE r;
  // 7 is odd, so i * 7 runs through all 256 byte values and no two bytes of the record are alike.
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = uint8_t(0x5A ^ (i * 7));
  return r;
}

// The offsets a taking of the controls may write.
std::vector<size_t> changed_offsets(const MACHINE_SETUP_VALUE& before, const MACHINE_SETUP_VALUE& after) {
  std::vector<size_t> changed;
  // Offsets come out in ascending order, so tests can compare the list directly. A write that
  // stores the value already there is not seen.
  for (size_t i = 0; i < before.bytes.size(); ++i)
    if (before.bytes[i] != after.bytes[i]) changed.push_back(i);
  return changed;
}

// A record holding ordinary values in every field.
MACHINE_SETUP_VALUE ordinary() {
  MACHINE_SETUP_VALUE r = patterned();
  r.set_u8(sv::H3_range, 80);
  r.set_u8(sv::button_beep, 0);
  r.set_u8(sv::copy_area, 1);
  r.set_u8(sv::startup_menu, 2);
  r.set_u8(sv::burn_range, 100);
  r.set_u8(sv::check_before_copy, 1);
  r.set_u8(sv::tolerance, 2);
  r.set_u8(sv::tolerance_plus, 10);
  r.set_u8(sv::tolerance_minus, 5);
  r.set_u8(sv::data_pattern, 1);
  r.set_u8(sv::user_pattern, 0x3C);
  r.set_u8(sv::power_off_burnin, 7);
  r.set_u16(sv::compare_count, 3);
  r.set_u16(sv::read_speed, 123);
  r.set_u16(sv::write_speed, 55);
  r.set_u8(sv::burnin_mode, 0);
  // 150 and the burn time 120 below are exact table rows, 24 and 2. A value between rows would
  // come back as the lower row and spoil the untouched round trip.
  r.set_u32(sv::error_limit, 150);
  r.set_u8(sv::async_mode, 0);
  r.set_u8(sv::working_mode, 3);
  r.set_u16(sv::bad_limit, 12345);
  r.set_u8(sv::power_off, 4);
  // Sets bytes 228 and 229 only; 230 and 231 keep their non-zero pattern, so a test can see them
  // being zeroed.
  r.set_u16(sv::burn_time, 120);
  r.set_u32(sv::burn_loop, 99);
  return r;
}

}  // namespace

TEST(SetupRecord, AccessorsAreBigEndianAtTheirOffsets) {
  MACHINE_SETUP_VALUE r;
  r.set_u16(sv::compare_count, 0x1234);
  r.set_u32(sv::error_limit, 0x01020304);
  r.set_u8(sv::H3_range, 0xAB);
  EXPECT_EQ(r.bytes[156], 0x12);
  EXPECT_EQ(r.bytes[157], 0x34);
  EXPECT_EQ(r.bytes[196], 0x01);
  EXPECT_EQ(r.bytes[197], 0x02);
  EXPECT_EQ(r.bytes[198], 0x03);
  EXPECT_EQ(r.bytes[199], 0x04);
  EXPECT_EQ(r.bytes[65], 0xAB);
  EXPECT_EQ(r.u16(156), 0x1234);
  EXPECT_EQ(r.u32(196), 0x01020304u);
  // 2 + 4 + 1 bytes: no accessor wrote beside its field.
  EXPECT_EQ(changed_offsets(MACHINE_SETUP_VALUE{}, r).size(), 7u);
}

TEST(SetupRecord, OutOfRangeOffsetsReadZeroAndWriteNothing) {
  MACHINE_SETUP_VALUE r = patterned();
  const MACHINE_SETUP_VALUE before = r;
  r.set_u8(256, 1);
  // The whole field has to fit into the 256 bytes. Two bytes at 255 or four at 253 would reach
  // offset 256, so nothing is written, not even the part that would fit.
  r.set_u16(255, 1);
  r.set_u32(253, 1);
  EXPECT_EQ(r.bytes, before.bytes);
  EXPECT_EQ(r.u8(256), 0);
  EXPECT_EQ(r.u16(255), 0);
  EXPECT_EQ(r.u32(253), 0u);
  // 252 is the last offset where four bytes fit.
  EXPECT_EQ(r.u32(252), before.u32(252));
}

TEST(SetupRecord, LoadAndStoreCopyAll256Bytes) {
  uint8_t in[256], out[256];
  for (int i = 0; i < 256; ++i) in[i] = uint8_t(255 - i);
  MACHINE_SETUP_VALUE r;
  r.load(in);
  std::memset(out, 0, sizeof out);
  r.store(out);
  EXPECT_EQ(std::memcmp(in, out, 256), 0);
}

TEST(SetupTables, StartupMenuAndWorkingModes) {
  const std::vector<std::string> menu = {"1.Copy",    "2.Compare", "3.Copy+Compare", "4.Capacity Check",
                                         "5.Information", "6.Utility", "7.Setup", "8.Burn-In", "9.Log Manager"};
  ASSERT_EQ(startup_menu_texts().size(), menu.size());
  for (size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(startup_menu_texts()[i], menu[i]);
  const std::vector<std::pair<std::string, uint32_t>> modes = {
      {"Normal Mode", 0}, {"Slower Mode", 2}, {"Slowest Mode", 1}, {"Faster Mode", 3}, {"Fastest Mode", 4}};
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(working_mode_list()[i].text, modes[i].first);
    EXPECT_EQ(working_mode_list()[i].value, modes[i].second);
  }
}

TEST(SetupTables, BurnTimeRows) {
  const auto& t = burn_time_table();
  EXPECT_EQ(t[0].text, "30 min");
  EXPECT_EQ(t[0].value, 30u);
  EXPECT_EQ(t[1].text, " 1 hour ");
  EXPECT_EQ(t[2].text, " 2 hours");
  EXPECT_EQ(t[9].text, " 9 hours");
  EXPECT_EQ(t[10].text, "10 hours");
  EXPECT_EQ(t[23].text, "23 hours");
  EXPECT_EQ(t[23].value, 1380u);
  EXPECT_EQ(t[24].text, " 1 day");
  EXPECT_EQ(t[24].value, 1440u);
  EXPECT_EQ(t[25].text, " 2 days");
  EXPECT_EQ(t[32].text, " 9 days");
  EXPECT_EQ(t[33].text, "10 days");
  EXPECT_EQ(t[53].text, "30 days");
  EXPECT_EQ(t[53].value, 43200u);
  // Row 0 is the half hour, so hour h sits at row h and day d at row 23 + d: 1 + 23 + 30 = 54
  // rows, in minutes.
  for (size_t h = 1; h <= 23; ++h) EXPECT_EQ(t[h].value, 60u * h);
  for (size_t d = 1; d <= 30; ++d) EXPECT_EQ(t[23 + d].value, 1440u * d);
  // The lookup works on a plain array of values, which must stay in step with the rows shown to
  // the user.
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(burn_time_values()[i], t[i].value);
}

TEST(SetupTables, ErrorLimitRows) {
  const std::vector<std::pair<std::string, uint32_t>> rows = {
      {"0", 0},        {"0.01%", 1},    {"0.02%", 2},    {"0.03%", 3},    {"0.04%", 4},    {"0.05%", 5},
      {"0.06%", 6},    {"0.07%", 7},    {"0.08%", 8},    {"0.09%", 9},    {"0.1%", 10},    {"0.2%", 20},
      {"0.3%", 30},    {"0.4%", 40},    {"0.5%", 50},    {"0.6%", 60},    {"0.7%", 70},    {"0.8%", 80},
      {"0.9%", 90},    {"1.0%", 100},   {"1.1%", 110},   {"1.2%", 120},   {"1.3%", 130},   {"1.4%", 140},
      {"1.5%", 150},   {"1.6%", 160},   {"1.7%", 170},   {"1.8%", 180},   {"1.9%", 190},   {"2.0%", 200},
      {"2.1%", 210},   {"2.2%", 220},   {"2.3%", 230},   {"2.4%", 240},   {"2.5%", 250},   {"2.6%", 260},
      {"2.7%", 270},   {"2.8%", 280},   {"2.9%", 290},   {"3.0%", 300},   {"3.5%", 350},   {"4.0%", 400},
      {"4.5%", 450},   {"5.0%", 500},   {"6.0%", 600},   {"7.0%", 700},   {"8.0%", 800},   {"9.0%", 900},
      {"10%", 1000},   {"15%", 1500},   {"20%", 2000},   {"30%", 3000},   {"40%", 4000},   {"50%", 5000}};
  ASSERT_EQ(rows.size(), error_limit_table().size());
  // Values are hundredths of a percent. The steps widen on the way down, so the value cannot be
  // worked out from the row by one formula: row 10 is 10, row 24 is 150 and row 53 is 5000.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(error_limit_table()[i].text, rows[i].first) << i;
    EXPECT_EQ(error_limit_table()[i].value, rows[i].second) << i;
    EXPECT_EQ(error_limit_values()[i], rows[i].second) << i;
  }
}

TEST(SetupTables, FindTableIndex) {
  const uint32_t t[] = {30, 60, 120};
  struct Case {
    uint32_t value;
    uint8_t index;
  };
  // The answer is the last row not above the value, so 90 gives row 1 (60). Values below the first
  // row give row 0 as well, and values above the last give the count, 3, which is no valid row;
  // the caller has to check for that before indexing.
  for (Case c : {Case{30, 0}, Case{60, 1}, Case{90, 1}, Case{120, 2}, Case{10, 0}, Case{0, 0}, Case{121, 3},
                 Case{0xFFFFFFFF, 3}})
    EXPECT_EQ(find_table_index(c.value, 3, t), c.index) << c.value;
  // With no rows the answer is 0, which here equals the count and is again no valid row.
  EXPECT_EQ(find_table_index(5, 0, t), 0);
}

TEST(SetupTexts, NumbersAndSpeeds) {
  // Leading blanks are skipped and reading stops at the first character that is no digit, so the 7
  // behind the x is lost. A sign counts as such a character and gives 0.
  EXPECT_EQ(decimal_number("  42x7"), 42u);
  EXPECT_EQ(decimal_number(""), 0u);
  EXPECT_EQ(decimal_number("ab"), 0u);
  EXPECT_EQ(decimal_number("-5"), 0u);
  uint8_t v = 0x11;
  EXPECT_TRUE(hex_number("A5", v));
  EXPECT_EQ(v, 0xA5);
  EXPECT_TRUE(hex_number("a5", v));
  EXPECT_EQ(v, 0xA5);
  EXPECT_TRUE(hex_number(" 7", v));
  EXPECT_EQ(v, 0x07);
  // A text without hexadecimal digits returns false and leaves the target alone, which the 0x11
  // still standing afterwards shows.
  v = 0x11;
  EXPECT_FALSE(hex_number("zz", v));
  EXPECT_FALSE(hex_number("", v));
  EXPECT_EQ(v, 0x11);
  EXPECT_EQ(speed_text(123), "12.3");
  // Padded to four characters to fit the places of the mask; 1000 needs five and is not cut.
  EXPECT_EQ(speed_text(55), " 5.5");
  EXPECT_EQ(speed_text(0), " 0.0");
  EXPECT_EQ(speed_text(1000), "100.0");
  EXPECT_EQ(speed_value("12.3"), 123);
  EXPECT_EQ(speed_value(" 5.5"), 55);
  EXPECT_EQ(speed_value(" 0.5"), 5);
  // A missing tenth counts as zero: 12 * 10 + 0 = 120.
  EXPECT_EQ(speed_value("12."), 120);
  EXPECT_EQ(speed_value("100.0"), 1000);
}

TEST(SetupShow, EveryFieldInItsControl) {
  SetupControls c;
  show_setup_values(ordinary(), c);
  EXPECT_EQ(c.startup_menu, 2);
  EXPECT_EQ(c.copy_area, 1);
  EXPECT_EQ(c.button_beep, 0);
  EXPECT_EQ(c.tolerance, 2);
  EXPECT_EQ(c.tolerance_plus, "10");
  EXPECT_EQ(c.tolerance_minus, "5");
  EXPECT_EQ(c.async_mode, 0);
  EXPECT_EQ(c.check_before_copy, 1);
  EXPECT_EQ(c.power_off, "4");
  EXPECT_EQ(c.working_mode, 3);
  EXPECT_EQ(c.burnin_mode, 0);
  EXPECT_EQ(c.burn_loop, "99");
  // The combo takes the row, not the minutes: 120 minutes is row 2.
  EXPECT_EQ(c.burn_time, 2);
  EXPECT_EQ(c.burn_range, "100");
  EXPECT_EQ(c.bad_limit, "12345");
  EXPECT_EQ(c.data_pattern, 1);
  EXPECT_EQ(c.user_pattern, "3C");
  EXPECT_EQ(c.compare_count, "3");
  EXPECT_EQ(c.power_off_burnin, "7");
  EXPECT_EQ(c.h3_range, "80");
  // 150 stands for 1.5%, which is row 24 of the limits.
  EXPECT_EQ(c.error_limit, 24);
  EXPECT_EQ(c.read_speed, "12.3");
  EXPECT_EQ(c.write_speed, " 5.5");
}

TEST(SetupShow, ChoicesFromNonZeroBytesAndOddValues) {
  MACHINE_SETUP_VALUE r;
  for (uint32_t o : {sv::copy_area, sv::button_beep, sv::async_mode, sv::check_before_copy, sv::burnin_mode,
                     sv::data_pattern})
    r.set_u8(o, 0x80);
  // The tolerance has three choices, and a byte above 2 selects the last. The startup menu
  // differs: a position beyond its nine items selects nothing.
  r.set_u8(sv::tolerance, 7);
  r.set_u8(sv::startup_menu, 12);
  r.set_u8(sv::user_pattern, 0x0A);
  r.set_u32(sv::burn_loop, 0xFFFFFFFF);
  SetupControls c;
  show_setup_values(r, c);
  for (int choice : {c.copy_area, c.button_beep, c.async_mode, c.check_before_copy, c.burnin_mode, c.data_pattern})
    EXPECT_EQ(choice, 1);
  EXPECT_EQ(c.tolerance, 2);
  EXPECT_EQ(c.startup_menu, -1);
  // The pattern is written with two digits, leading zero included.
  EXPECT_EQ(c.user_pattern, "0A");
  // The count is shown as a signed 32-bit number, so all ones read -1.
  EXPECT_EQ(c.burn_loop, "-1");
}

TEST(SetupShow, WorkingModeCrosswiseAndOtherValuesLeaveTheControl) {
  // Bytes 1 and 2 change places on the way to the combo; the others keep their number.
  for (auto [byte, position] : {std::pair{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 4}}) {
    MACHINE_SETUP_VALUE r;
    r.set_u8(sv::working_mode, uint8_t(byte));
    SetupControls c;
    show_setup_values(r, c);
    EXPECT_EQ(c.working_mode, position) << byte;
    EXPECT_EQ(working_mode_list()[size_t(position)].value, uint32_t(byte));
  }
  EXPECT_EQ(working_mode_list()[2].text, "Slowest Mode");
  EXPECT_EQ(working_mode_list()[1].text, "Slower Mode");
  MACHINE_SETUP_VALUE r;
  r.set_u8(sv::working_mode, 5);
  SetupControls c;
  // Set beforehand to a position that the unknown byte 5 could not produce by accident. It has to
  // stay, since no row has that value.
  c.working_mode = 3;
  show_setup_values(r, c);
  EXPECT_EQ(c.working_mode, 3);
}

TEST(SetupShow, BurnTimeAndErrorLimitRows) {
  struct Case {
    uint32_t value;
    int row;
    const char* text;
  };
  // 43201 is one minute above the last row and selects nothing, while 0 lies below the first row
  // and still selects it. Both fit the 16-bit field, so the cast below cuts nothing.
  for (Case k : {Case{90, 1, " 1 hour "}, Case{43200, 53, "30 days"}, Case{43201, -1, ""}, Case{30, 0, "30 min"},
                 Case{0, 0, "30 min"}}) {
    MACHINE_SETUP_VALUE r;
    r.set_u16(sv::burn_time, uint16_t(k.value));
    SetupControls c;
    show_setup_values(r, c);
    EXPECT_EQ(c.burn_time, k.row) << k.value;
    if (k.row >= 0) {
      EXPECT_EQ(burn_time_table()[size_t(k.row)].text, k.text);
    }
  }
  // The error limit follows the same rule: 15 falls back to the row for 10, and 5001 is past the
  // last row.
  for (Case k : {Case{0, 0, "0"}, Case{15, 10, "0.1%"}, Case{5000, 53, "50%"}, Case{5001, -1, ""}}) {
    MACHINE_SETUP_VALUE r;
    r.set_u32(sv::error_limit, k.value);
    SetupControls c;
    show_setup_values(r, c);
    EXPECT_EQ(c.error_limit, k.row) << k.value;
    if (k.row >= 0) {
      EXPECT_EQ(error_limit_table()[size_t(k.row)].text, k.text);
    }
  }
}

TEST(SetupRead, UntouchedControlsGiveBackTheRecordByteForByte) {
  const MACHINE_SETUP_VALUE shown = ordinary();
  SetupControls c;
  show_setup_values(shown, c);
  MACHINE_SETUP_VALUE r = shown;
  // Showing and taking back must be neutral for a record with ordinary values, or each OK would
  // alter the machine's settings unasked.
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes, shown.bytes);
}

TEST(SetupRead, EveryFieldWrittenAtItsOffset) {
  const MACHINE_SETUP_VALUE before = ordinary();
  SetupControls c;
  // Starting from the shown record means that a control left out below keeps a valid text.
  show_setup_values(before, c);
  c.startup_menu = 8;
  c.copy_area = 0;
  c.button_beep = 1;
  // The two percentages below are stored only while the choice is 2.
  c.tolerance = 2;
  c.tolerance_plus = "51";
  c.tolerance_minus = "49";
  c.async_mode = 1;
  c.check_before_copy = 0;
  c.power_off = "15";
  // The second row of the modes, whose value is 2, so byte 220 is expected to be 2.
  c.working_mode = 1;
  c.burnin_mode = 0;
  c.burn_loop = "65537";
  // Numbers wider than their field lose the high part: 300 becomes 300 - 256 = 44, and the 70000
  // below becomes 70000 - 65536 = 4464, or 0x1170.
  c.burn_range = "300";
  c.bad_limit = "70000";
  c.data_pattern = 1;
  c.user_pattern = "A5";
  // 513 is 0x0201, which checks both bytes and their order.
  c.compare_count = "513";
  c.power_off_burnin = "9";
  // Row 53 stands for 5000, stored in four bytes as 00 00 13 88.
  c.error_limit = 53;
  c.h3_range = "1";
  c.read_speed = "12.3";
  c.write_speed = " 0.7";
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  struct Expect {
    size_t offset;
    uint8_t byte;
  };
  const std::vector<Expect> expected = {
      {65, 1},     {102, 1},    {104, 0},    {105, 8},    {133, 44},   {146, 0},    {149, 2},
      {150, 51},   {151, 49},   {153, 1},    {154, 0xA5}, {155, 9},    {156, 0x02}, {157, 0x01},
      {158, 0x00}, {159, 0x7B}, {160, 0x00}, {161, 0x07}, {162, 0},    {196, 0x00}, {197, 0x00},
      {198, 0x13}, {199, 0x88}, {209, 1},    {220, 2},    {222, 0x11}, {223, 0x70}, {226, 15},
      {236, 0x00}, {237, 0x01}, {238, 0x00}, {239, 0x01}};
  for (const Expect& e : expected) EXPECT_EQ(r.bytes[e.offset], e.byte) << e.offset;
  // nothing else moved, the burn time included (mode by loop count)
  for (size_t i : changed_offsets(before, r)) {
    // The list above checks the values; this search catches a change at an offset that is not in
    // it.
    bool listed = false;
    for (const Expect& e : expected) listed = listed || e.offset == i;
    EXPECT_TRUE(listed) << i;
  }
  for (size_t i = 228; i < 232; ++i) EXPECT_EQ(r.bytes[i], before.bytes[i]);
}

TEST(SetupRead, BurnTimeModeWritesTheRowAndTwoZeroBytesButNotTheLoopCount) {
  MACHINE_SETUP_VALUE before = ordinary();
  SetupControls c;
  show_setup_values(before, c);
  c.burnin_mode = 1;
  c.burn_time = 53;
  c.burn_loop = "12";
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes[162], 1);
  EXPECT_EQ(r.bytes[228], 0xA8);  // 43200
  EXPECT_EQ(r.bytes[229], 0xC0);
  EXPECT_EQ(r.bytes[230], 0);
  EXPECT_EQ(r.bytes[231], 0);
  // In burn-time mode the typed loop count of 12 is ignored, and the count of the other mode stays
  // in the record.
  for (size_t i = 236; i < 240; ++i) EXPECT_EQ(r.bytes[i], before.bytes[i]);
  // All four bytes of the burn time change: 120 becomes 43200, and the two pattern bytes behind it
  // become zero.
  EXPECT_EQ(changed_offsets(before, r), (std::vector<size_t>{162, 228, 229, 230, 231}));
}

TEST(SetupRead, BurnTimeWithoutARowLeavesItsBytes) {
  MACHINE_SETUP_VALUE before = ordinary();
  // Above the last row, 43200, but within 16 bits. The combo then has no selection and there is no
  // value to store.
  before.set_u16(sv::burn_time, 50000);
  SetupControls c;
  show_setup_values(before, c);
  ASSERT_EQ(c.burn_time, -1);
  c.burnin_mode = 1;
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  // The mode itself is still taken; only the time is left as it was.
  EXPECT_EQ(changed_offsets(before, r), (std::vector<size_t>{162}));
}

TEST(SetupRead, ErrorLimitWithoutARowLeavesItsBytes) {
  MACHINE_SETUP_VALUE before = ordinary();
  // Above the last limit, 5000, so no row is selected. Taking the controls must not replace the
  // value by zero or by the nearest row.
  before.set_u32(sv::error_limit, 7777);
  SetupControls c;
  show_setup_values(before, c);
  ASSERT_EQ(c.error_limit, -1);
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes, before.bytes);
}

TEST(SetupRead, ToleranceEditsTakenOnlyWithAllowTolerance) {
  // Neither "No Limit" (0) nor "100% Same" (1) uses the percentages, so the typed 33 and 44 are
  // dropped and the stored 10 and 5 survive for a later change of the choice.
  for (int choice : {0, 1}) {
    MACHINE_SETUP_VALUE before = ordinary();
    SetupControls c;
    show_setup_values(before, c);
    c.tolerance = choice;
    c.tolerance_plus = "33";
    c.tolerance_minus = "44";
    MACHINE_SETUP_VALUE r = before;
    read_setup_controls(c, r);
    EXPECT_EQ(r.bytes[149], choice);
    EXPECT_EQ(r.bytes[150], before.bytes[150]);
    EXPECT_EQ(r.bytes[151], before.bytes[151]);
  }
}

TEST(SetupRead, ToleranceByteSevenIsStoredAsTwo) {
  MACHINE_SETUP_VALUE before = ordinary();
  before.set_u8(sv::tolerance, 7);
  SetupControls c;
  show_setup_values(before, c);
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  // Showing 7 selected the third choice, and taking it back stores that choice. Here a pass
  // without edits does change the record.
  EXPECT_EQ(r.bytes[149], 2);
}

TEST(SetupRead, UserPatternOnlyWhenUserDefinedAndHexadecimal) {
  MACHINE_SETUP_VALUE before = ordinary();
  SetupControls c;
  show_setup_values(before, c);
  // User-defined is chosen in this record, so the text alone is the reason for refusing it.
  c.user_pattern = "zz";
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes[154], before.bytes[154]);
  // Now the other way round: the text is valid, but the automatic pattern is chosen.
  c.data_pattern = 0;
  c.user_pattern = "A5";
  r = before;
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes[153], 0);
  EXPECT_EQ(r.bytes[154], before.bytes[154]);
}

TEST(SetupRead, NoWorkingModeOrStartupChoice) {
  MACHINE_SETUP_VALUE before = ordinary();
  before.set_u8(sv::startup_menu, 12);
  SetupControls c;
  show_setup_values(before, c);
  c.working_mode = -1;
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  // The two combos treat a missing selection differently: the working mode keeps its byte, while
  // the startup menu stores -1 as 255.
  EXPECT_EQ(r.bytes[220], before.bytes[220]);
  EXPECT_EQ(r.bytes[105], 255);
}

TEST(SetupRead, ValuesTheirTextsCannotCarryBackSurviveUntouched) {
  MACHINE_SETUP_VALUE before = ordinary();
  // Shown as "100.0", one character longer than the edit's mask. The other speed reads "6553.5"
  // and the loop count "-1", neither of which could be typed. Reading them back as numbers would
  // damage the fields.
  before.set_u16(sv::read_speed, 1000);
  before.set_u16(sv::write_speed, 65535);
  before.set_u32(sv::burn_loop, 0xFFFFFFFF);
  SetupControls c;
  show_setup_values(before, c);
  MACHINE_SETUP_VALUE r = before;
  read_setup_controls(c, r);
  EXPECT_EQ(r.bytes, before.bytes);
  // typed over, they are taken as typed
  c.read_speed = "99.9";
  c.burn_loop = "5";
  read_setup_controls(c, r);
  EXPECT_EQ(r.u16(sv::read_speed), 999);
  EXPECT_EQ(r.u32(sv::burn_loop), 5u);
}

TEST(SetupRead, TextsTheirMasksRefuseAreNotStored) {
  const MACHINE_SETUP_VALUE before = ordinary();
  struct Case {
    // A pointer to member lets one loop put the text into whichever edit the row names.
    std::string SetupControls::*edit;
    const char* text;
    uint32_t offset;
    int width;
    int64_t stored;  // -1: the field keeps its bytes
  } cases[] = {
      {&SetupControls::read_speed, "1234", sv::read_speed, 2, -1},
      {&SetupControls::read_speed, "9999", sv::read_speed, 2, -1},
      {&SetupControls::read_speed, "55", sv::read_speed, 2, -1},
      {&SetupControls::read_speed, "-1.0", sv::read_speed, 2, -1},
      {&SetupControls::read_speed, "55. ", sv::read_speed, 2, 550},
      {&SetupControls::read_speed, " 5.5", sv::read_speed, 2, 55},
      {&SetupControls::write_speed, "99.9", sv::write_speed, 2, 999},
      {&SetupControls::write_speed, "5.55", sv::write_speed, 2, -1},
      {&SetupControls::burn_loop, "-1234", sv::burn_loop, 4, -1},
      {&SetupControls::burn_loop, "123456", sv::burn_loop, 4, -1},
      {&SetupControls::burn_loop, "1234 ", sv::burn_loop, 4, 1234},
      {&SetupControls::power_off, "155", sv::power_off, 1, -1},
      {&SetupControls::power_off, "7 ", sv::power_off, 1, 7},
      {&SetupControls::h3_range, "300", sv::H3_range, 1, 44},
      {&SetupControls::h3_range, "1e2", sv::H3_range, 1, -1},
      {&SetupControls::bad_limit, "+5", sv::bad_limit, 2, -1},
      {&SetupControls::user_pattern, "A5B", sv::user_pattern, 1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    SetupControls c;
    show_setup_values(before, c);
    // The loop count and the user pattern are read only in loop mode and with a user-defined
    // pattern. Without these two choices the rows for them would pass or fail whatever their text.
    c.burnin_mode = 0;
    c.data_pattern = 1;
    c.*(k.edit) = k.text;
    MACHINE_SETUP_VALUE r = before;
    r.set_u8(sv::burnin_mode, 0);
    r.set_u8(sv::data_pattern, 1);
    // Taken after the two choices are set in the record, so it holds exactly what a refused text
    // must leave behind.
    const MACHINE_SETUP_VALUE kept = r;
    read_setup_controls(c, r);
    // The width picks the accessor: one, two or four bytes.
    const uint32_t got = k.width == 1 ? r.u8(k.offset) : k.width == 2 ? r.u16(k.offset) : r.u32(k.offset);
    const uint32_t had = k.width == 1 ? kept.u8(k.offset) : k.width == 2 ? kept.u16(k.offset) : kept.u32(k.offset);
    // Refused texts keep the old number. Accepted ones are cut to the field: "300" fits the three
    // places of its edit and is stored as 44, while "155" is too long for its two places and is
    // refused. "55. " counts as 550, but "55" without its point is refused.
    EXPECT_EQ(got, k.stored < 0 ? had : uint32_t(k.stored));
  }
}

TEST(SetupEnablesRules, FollowTheChoices) {
  SetupControls c;
  c.tolerance = 2;
  c.burnin_mode = 0;
  c.data_pattern = 0;
  SetupEnables e = setup_enables(c);
  EXPECT_TRUE(e.tolerance_edits);
  EXPECT_TRUE(e.burn_loop);
  EXPECT_FALSE(e.burn_time);
  EXPECT_FALSE(e.user_pattern);
  // Each of the three choices is turned round, so every flag is seen both true and false. Loop
  // count and burn time exclude each other: one of them is enabled in either mode.
  c.tolerance = 1;
  c.burnin_mode = 1;
  c.data_pattern = 1;
  e = setup_enables(c);
  EXPECT_FALSE(e.tolerance_edits);
  EXPECT_FALSE(e.burn_loop);
  EXPECT_TRUE(e.burn_time);
  EXPECT_TRUE(e.user_pattern);
}
