// The diagnostic window's texts without a display: names, caption, grid rows of
// every kind of port record and the store it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_window/debug_texts.h"
#include "test_support.h"

namespace {

// Checks how raw port bytes become grid text. make_debug_port_row turns one record into cells,
// while DebugView keeps a record for each port along with the cells, the changed rows and the two
// edit texts. store_port_data counts ports from 0 and grid row 0 holds the headings, so port index
// p appears in row p + 1. on_machine_message is the outer way in: status bytes go to the edits and
// port records to the grid.
struct NameCase {
  uint32_t code;
  const char* text;
};

// A code without a name comes out as its decimal number, while debug_function_name returns null
// for it; 29 is checked both ways.
TEST(DebugNames, FunctionNamesAndNumbers) {
  const NameCase cases[] = {
      {0, "NOTHING"}, {1, "COPY"}, {2, "TEST_COPY"}, {3, "VERIFY"}, {4, "COMPARE"}, {5, "COPY_AND_COMPARE"},
      {6, "ASYNC_COPY"}, {7, "ASYNC_TEST_COPY"}, {8, "ASYNC_VERIFY"}, {9, "ASYNC_COMPARE"},
      {10, "ASYNC_COPY_AND_COMPARE"}, {11, "QUICK_ERASE"}, {12, "FULL_ERASE"}, {13, "DoD_ERASE"},
      {14, "H3_TEST"}, {15, "H5_TEST"}, {16, "CAPACITY_CHECK"}, {17, "A2_FAKE_PICKER"}, {18, "18"}, {19, "19"},
      {20, "MEASURE_SPEED"}, {21, "SHOW_DEVICE_INFO"}, {22, "BURN_IN"}, {23, "BURN_IN_COPY_COMPARE"},
      {24, "FORMAT_AUTO"}, {25, "FORMAT_FAT16"}, {26, "FORMAT_FAT32"}, {27, "VERIFY_AND_FORMAT"},
      {28, "CHECK_VIRUS"}, {29, "29"}, {30, "30"}, {31, "31"}, {32, "H6_TEST"}, {33, "33"}, {70, "70"},
      {71, "COPY(T)"}, {72, "COMPARE(T)"}, {73, "COPY_AND_COMPARE(T)"}, {74, "74"}, {83, "83"},
      {84, "COPY(WP)"}, {85, "COPY_AND_COMPARE(WP)"}, {86, "86"}, {255, "255"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(debug_function_text(c.code), c.text) << c.code;
  EXPECT_EQ(debug_function_name(29), nullptr);
}

// Codes 4, 13 and 14 share one text, and 0 has no name here, unlike function code 0.
TEST(DebugNames, StateNamesAndNumbers) {
  const NameCase cases[] = {
      {0, "0"}, {1, "Reading Master"}, {2, "Compare Master"}, {3, "Wait Target"}, {4, "WORKING"},
      {5, "Work End"}, {6, "Show Result"}, {7, "Power Off"}, {8, "Erase SD"}, {9, "Write Secure Data"},
      {10, "Finish !"}, {11, "11"}, {12, "12"}, {13, "WORKING"}, {14, "WORKING"}, {15, "15"}, {255, "255"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(debug_state_text(c.code), c.text) << c.code;
}

// With 40 ports there are 41 rows, so row 41 is past the end and cell returns an empty text for
// it. The other columns are also empty, not a space, until a record arrives.
TEST(DebugGrid, CaptionRowsAndPortNumbers) {
  const MACHINE_INFO info = debug_machine("LINE 3", 40);
  DebugView v(&info);
  EXPECT_EQ(v.caption(), "LINE 3 (Total 40 Port)");
  EXPECT_EQ(v.row_count(), 41u);
  EXPECT_EQ(v.cell(1, 0), "#001");
  EXPECT_EQ(v.cell(40, 0), "#040");
  EXPECT_EQ(v.cell(41, 0), "");
  EXPECT_EQ(v.job_text(), "");
  EXPECT_EQ(v.status_text(), "");
  for (uint32_t c = 1; c < DEBUG_GRID_COLUMNS; ++c) EXPECT_EQ(v.cell(5, c), "") << c;
}

// The last three columns have no heading, but they do have a width and can be blanked.
TEST(DebugGrid, HeadingsAndWidths) {
  struct Column {
    const char* heading;
    int32_t width;
  };
  const Column columns[DEBUG_GRID_COLUMNS] = {
      {"", 64},          {"usbCardStatus", 40}, {"chipStatus", 40},     {"cardExist", 40},  {"inWorking", 40},
      {"RWC", 40},       {"Asyn(result)", 64},  {"Capacity", 100},      {"addr", 100},      {"completeSector", 100},
      {"Write(Sec)", 64}, {"Comp(Sec)", 64},    {"Real Capacity", 64},  {"Speed", 100},     {"R Speed", 64},
      {"W Speed", 64},   {"subProcess", 64},    {"Loop", 64},           {"R Loop", 64},     {"Life", 64},
      {"", 64},          {"", 64},              {"", 64},
  };
  const MACHINE_INFO info = debug_machine("A", 2);
  DebugView v(&info);
  for (uint32_t c = 0; c < DEBUG_GRID_COLUMNS; ++c) {
    EXPECT_STREQ(debug_column_heading(c), columns[c].heading) << c;
    EXPECT_EQ(v.cell(0, c), columns[c].heading) << c;
    EXPECT_EQ(debug_column_width(c), columns[c].width) << c;
  }
}

// A null machine is allowed and gives an empty name, no ports and the heading row alone.
TEST(DebugGrid, MachineWithoutRecordAndOversizedPortCount) {
  DebugView none(nullptr);
  EXPECT_EQ(none.caption(), " (Total 0 Port)");
  EXPECT_EQ(none.row_count(), 1u);
  // the window keeps 256 ports; the caption still names what the machine said
  const MACHINE_INFO big = debug_machine("BIG", 5000);
  DebugView v(&big);
  EXPECT_EQ(v.caption(), "BIG (Total 5000 Port)");
  EXPECT_EQ(v.row_count(), 257u);
  EXPECT_EQ(v.cell(256, 0), "#256");
}

// A shown port with every number distinct.
PORT_RECORD full_record() {
  PORT_RECORD r;
  r.set_u64(pr::capacity, 2048ull * 7600);
  r.set_u64(pr::addr, 2048ull * 1200);
  // The extra 2047 sectors are one short of a megabyte and must be cut off, leaving 3000MB.
  r.set_u64(pr::completeSector, 2048ull * 3000 + 2047);
  r.set_u64(pr::realCapacity, 2048ull * 7500);
  // Speeds keep one decimal: 1024 of 2048 sectors make the .5 of 25.5MB, and 205 of 2048 the .1 of
  // 30.1MB.
  r.set_u32(pr::speed, 2048 * 25 + 1024);
  r.set_u32(pr::rSpeed, 2048 * 30 + 205);
  r.set_u32(pr::wSpeed, 2048 * 12);
  r.set_u32(pr::sectorsPerMB, 2048);
  r.set_u16(pr::writeSeconds, 61);
  r.set_u16(pr::compareSeconds, 7);
  r.set_u16(pr::rLoop, 3);
  r.set_u32(pr::loop, 9);
  r.set_u8(pr::usbCardStatus, 4);
  r.set_u8(pr::chipStatus, 17);
  r.set_u8(pr::cardExist, 1);
  r.set_u8(pr::inWorking, 1);
  r.set_u8(pr::readPhase, 0);
  r.set_u8(pr::subProcess, 2);
  r.set_u8(pr::life, 5);
  return r;
}

TEST(DebugRow, WorkingPortAllColumns) {
  // Cell 0 belongs to the port number, which the view shows even without a record, so the
  // comparison starts at 1.
  const DebugPortRow row = make_debug_port_row(full_record());
  const char* expected[20] = {"",       "4",      "17",       "1",    "Yes",    "Write", " ",
                              "7600MB", "1200MB", "3000MB",   "61",   "7",      "7500MB", "25.5MB",
                              "30.1MB", "12.0MB", "2",        "9",    "3",      "5"};
  EXPECT_EQ(row.last_column, 19u);
  for (uint32_t c = 1; c <= 19; ++c) EXPECT_EQ(row.cells[c], expected[c]) << c;
}

// readPhase 0 gives Write whatever comparePhase is; with readPhase 1, comparePhase chooses between
// Read and Comp. The result appears only when the port is not working, 0 as FAIL and both 1 and 9
// as PASS. The seconds are the reverse and appear only while it works.
TEST(DebugRow, PhaseResultAndSecondsColumns) {
  struct Case {
    uint8_t in_working, read_phase, compare_phase, result;
    const char *c4, *c5, *c6, *c10, *c11;
  };
  const Case cases[] = {
      {1, 0, 0, 0, "Yes", "Write", " ", "61", "7"},
      {1, 0, 1, 1, "Yes", "Write", " ", "61", "7"},
      {1, 1, 0, 0, "Yes", "Read", " ", "61", "7"},
      {1, 1, 1, 0, "Yes", "Comp", " ", "61", "7"},
      {0, 1, 1, 1, " ", "Comp", "PASS", " ", " "},
      {0, 1, 0, 0, " ", "Read", "FAIL", " ", " "},
      {0, 0, 0, 9, " ", "Write", "PASS", " ", " "},
  };
  for (const Case& c : cases) {
    PORT_RECORD r = full_record();
    r.set_u8(pr::inWorking, c.in_working);
    r.set_u8(pr::readPhase, c.read_phase);
    r.set_u8(pr::comparePhase, c.compare_phase);
    r.set_u8(pr::result, c.result);
    const DebugPortRow row = make_debug_port_row(r);
    EXPECT_EQ(row.cells[4], c.c4);
    EXPECT_EQ(row.cells[5], c.c5);
    EXPECT_EQ(row.cells[6], c.c6);
    EXPECT_EQ(row.cells[10], c.c10);
    EXPECT_EQ(row.cells[11], c.c11);
  }
}

// A port without a card is blanked through column 22, but status 52 keeps its row shown, up to
// column 19. A blanked cell holds one space, which differs from the empty text of a cell never
// written.
TEST(DebugRow, EmptyPortBlankedUnlessStatus52) {
  PORT_RECORD r = full_record();
  r.set_u8(pr::cardExist, 0);
  r.set_u8(pr::usbCardStatus, 5);
  DebugPortRow blank = make_debug_port_row(r);
  EXPECT_EQ(blank.last_column, 22u);
  for (uint32_t c = 1; c <= 22; ++c) EXPECT_EQ(blank.cells[c], " ") << c;

  r.set_u8(pr::usbCardStatus, 52);
  DebugPortRow shown = make_debug_port_row(r);
  EXPECT_EQ(shown.last_column, 19u);
  EXPECT_EQ(shown.cells[1], "52");
  EXPECT_EQ(shown.cells[3], "0");
  EXPECT_EQ(shown.cells[7], "7600MB");
}

// Sizes and speeds are divided by sectorsPerMB, so 0 has to leave those seven cells blank. Columns
// that need no division still show their numbers.
TEST(DebugRow, NoSectorsPerMegabyteLeavesSizesAndRatesBlank) {
  PORT_RECORD r = full_record();
  r.set_u32(pr::sectorsPerMB, 0);
  const DebugPortRow row = make_debug_port_row(r);
  for (uint32_t c : {7u, 8u, 9u, 12u, 13u, 14u, 15u}) EXPECT_EQ(row.cells[c], " ") << c;
  EXPECT_EQ(row.cells[1], "4");
  EXPECT_EQ(row.cells[5], "Write");
  EXPECT_EQ(row.cells[10], "61");
  EXPECT_EQ(row.cells[16], "2");
  EXPECT_EQ(row.cells[19], "5");
}

// At one sector per megabyte the quotient is the sector count itself. 0x100000005 loses its upper
// half and prints 5, and 0xFFFFFFFF reads as -1.
TEST(DebugRow, MegabytesPrintTheirLow32BitsSigned) {
  PORT_RECORD r = full_record();
  r.set_u32(pr::sectorsPerMB, 1);
  r.set_u64(pr::capacity, 0x100000005ull);
  r.set_u64(pr::addr, 0xFFFFFFFFull);
  const DebugPortRow row = make_debug_port_row(r);
  EXPECT_EQ(row.cells[7], "5MB");
  EXPECT_EQ(row.cells[8], "-1MB");
}

TEST(DebugView, StatusFillsBothEdits) {
  const MACHINE_INFO info = debug_machine("A", 4);
  DebugView v(&info);
  std::vector<uint8_t> st(28, 0);
  // Byte 2 is the function code and byte 3 the state code. Neither 29 nor 12 has a name, so both
  // appear as numbers.
  st[2] = 29;
  st[3] = 12;
  v.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  EXPECT_EQ(v.job_text(), "29");
  EXPECT_EQ(v.status_text(), "12");
  EXPECT_TRUE(v.take_edits_changed());
  st[2] = 85;
  st[3] = 10;
  v.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
  EXPECT_EQ(v.job_text(), "COPY_AND_COMPARE(WP)");
  EXPECT_EQ(v.status_text(), "Finish !");
}

TEST(DebugView, RecordsOfKind2AreShownOtherKindsIgnored) {
  const MACHINE_INFO info = debug_machine("A", 4);
  DebugView v(&info);
  PORT_RECORD rec = full_record();
  PORT_DATA pd;
  pd.record_type = 1;
  // Ports count from 0 here, so this record belongs to grid row 3.
  pd.first_port = 2;
  pd.record_count = 1;
  pd.records = rec.raw.data();
  pd.record_bytes = PORT_RECORD::SIZE;
  // Each of these kinds comes with a valid record, so an unwanted store would show in cell (3, 1).
  for (uint32_t kind : {11u, 12u, 21u, 22u, 23u, 24u, 29u, 33u, 34u}) {
    v.on_machine_message(kind, rec.raw.data(), &pd);
    EXPECT_EQ(v.cell(3, 1), "") << kind;
  }
  EXPECT_TRUE(v.take_changed_rows().empty());
  v.on_machine_message(PORT_DATA_RECORDS, rec.raw.data(), &pd);
  EXPECT_EQ(v.cell(3, 1), "4");
  EXPECT_EQ(v.cell(3, 7), "7600MB");
  // A shown record writes columns 1 to 19 only, so column 20 is still empty.
  EXPECT_EQ(v.cell(3, 20), "");
  EXPECT_EQ(v.cell(2, 1), "");
  EXPECT_EQ(v.take_changed_rows(), std::vector<uint32_t>{3});
  EXPECT_EQ(v.job_text(), "");
}

// A fresh PORT_RECORD has no card, so storing it blanks columns 1 to 22. The full record then
// rewrites 1 to 19, and the spaces in 20 to 22 stay.
TEST(DebugView, ColumnsAfter19KeepABlankOnceBlanked) {
  const MACHINE_INFO info = debug_machine("A", 2);
  DebugView v(&info);
  PORT_RECORD empty;
  v.store_port_data(1, 0, empty.raw.data(), 1, PORT_RECORD::SIZE);
  EXPECT_EQ(v.cell(1, 22), " ");
  PORT_RECORD rec = full_record();
  v.store_port_data(1, 0, rec.raw.data(), 1, PORT_RECORD::SIZE);
  EXPECT_EQ(v.cell(1, 19), "5");
  EXPECT_EQ(v.cell(1, 20), " ");
  EXPECT_EQ(v.cell(1, 22), " ");
}

TEST(DebugView, BigEndianMachineIsReordered) {
  // The third argument gives the machine's byte order: 0 means high byte first, and the 1 of the
  // next test matches our own.
  const MACHINE_INFO info = debug_machine("A", 2, 0);
  DebugView v(&info);
  // format 3: u32 completeSector, then the six status bytes
  uint8_t f3[12] = {0x00, 0x00, 0x08, 0x00, 4, 9, 1, 1, 1, 1, 0, 0};
  v.store_port_data(3, 1, f3, 1, sizeof f3);
  EXPECT_EQ(v.records()[1].completeSector(), 0x800u);
  EXPECT_EQ(v.records()[1].chipStatus(), 9);
  EXPECT_EQ(v.cell(2, 5), "Comp");
  // format 2 with 12 34 56 78: capacity 0x12345678
  uint8_t f2[20] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0x08, 0, 0, 0, 0, 0, 0x02, 0x00, 4, 0, 1, 0, 0, 0};
  v.store_port_data(2, 0, f2, 1, sizeof f2);
  EXPECT_EQ(v.records()[0].capacity(), 0x12345678u);
  EXPECT_EQ(v.records()[0].sectorsPerMB(), 2048u);
  // a whole record: its numbers reversed, its bytes 96 to 113 as sent
  std::array<uint8_t, PORT_RECORD::SIZE> whole{};
  // The numbers are written high byte first, as this machine sends them. Once reordered, 2048 * 64
  // sectors at 2048 per megabyte show as 64MB.
  put_BE_u64(whole.data() + pr::capacity, 2048ull * 64);
  put_BE_u32(whole.data() + pr::sectorsPerMB, 2048);
  put_BE_u16(whole.data() + pr::writeSeconds, 300);
  whole[pr::cardExist] = 1;
  whole[pr::inWorking] = 1;
  v.store_port_data(1, 1, whole.data(), 1, PORT_RECORD::SIZE);
  EXPECT_EQ(v.cell(2, 7), "64MB");
  EXPECT_EQ(v.cell(2, 10), "300");
  EXPECT_EQ(v.cell(2, 3), "1");
}

TEST(DebugView, SameByteOrderMachineReordersNothingForEveryType) {
  const MACHINE_INFO info = debug_machine("A", 2, 1);
  // Byte i of each update is 0x11 + 7 i, so its first u32 reads 0x261F1811 in
  // our order and the second 0x423B342D; the sector sizes set sectorsPerMB.
  struct Field {
    size_t offset;
    int width;
    uint64_t value;
  };
  // Where an update brings a sector size, sectorsPerMB is 1048576 divided by it with the remainder
  // dropped: 0x5049 is 20553 and gives 51, 0xA49D is 42141 and gives 24.
  struct Case {
    uint32_t format;
    std::vector<Field> fields;
  } cases[] = {
      {2, {{pr::capacity, 8, 0x261F1811}, {pr::sectorsPerMB, 4, 0x423B342D}, {pr::usbCardStatus, 1, 0x73}}},
      {3, {{pr::completeSector, 8, 0x261F1811}, {pr::usbCardStatus, 1, 0x2D}, {pr::comparePhase, 1, 0x50}}},
      {4, {{pr::capacity, 8, 0x261F1811}, {pr::completeSector, 8, 0x423B342D}, {pr::sectorSize, 2, 0x5049},
           {pr::sectorsPerMB, 4, 51}, {pr::result, 1, 0x81}}},
      {5, {{pr::capacity, 8, 0x261F1811}, {pr::realCapacity, 8, 0x423B342D}, {pr::sectorSize, 2, 0x5049},
           {pr::result, 1, 0x73}}},
      {6, {{pr::completeSector, 8, 0x261F1811}, {pr::capacity, 8, 0x423B342D}, {pr::speed, 4, 0x5E575049},
           {pr::sectorSize, 2, 0xA49D}, {pr::sectorsPerMB, 4, 24}, {pr::reserved109, 1, 0xEA}}},
      {7, {{pr::addr, 8, 0x261F1811}, {pr::capacity, 8, 0x423B342D}, {pr::erasePattern, 1, 0x8F}}},
      {8, {{pr::completeSector, 8, 0x261F1811}, {pr::loop, 4, 0x423B342D}, {pr::rLoop, 2, 0x6C65},
           {pr::life, 1, 0x7A}, {pr::comparePhase, 1, 0xA4}}},
      {9, {{pr::addr, 8, 0x261F1811}, {pr::loop, 4, 0x423B342D}, {pr::sectorSize, 2, 0x7A73},
           {pr::sectorsPerMB, 4, 33}, {pr::subProcess, 1, 0xC0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A new view for each format keeps a field set by one update from passing for another's.
    DebugView v(&info);
    const uint32_t size = port_update_size(c.format);
    std::vector<uint8_t> src(size);
    for (uint32_t i = 0; i < size; ++i) src[i] = uint8_t(0x11 + 7 * i);
    v.store_port_data(c.format, 0, src.data(), 1, size);
    const PORT_RECORD& r = v.records()[0];
    for (const Field& f : c.fields) {
      const uint64_t got = f.width == 1 ? r.u8(f.offset) : f.width == 2 ? r.u16(f.offset)
                           : f.width == 4 ? r.u32(f.offset) : r.u64(f.offset);
      EXPECT_EQ(got, f.value) << "offset " << f.offset;
    }
  }
  // a whole record lands as sent
  DebugView v(&info);
  WireRecord w;
  w.u64(pr::capacity, 0x0102030405060708ull).u32(pr::sectorsPerMB, 2048).u16(pr::writeSeconds, 0x0A0B);
  v.store_port_data(1, 0, w.b.data(), 1, PORT_RECORD::SIZE);
  EXPECT_EQ(v.records()[0].raw, w.b);
}

TEST(DebugView, OtherRecordTypesLeaveTheStoreAndRedrawTheRow) {
  const MACHINE_INFO info = debug_machine("A", 2);
  DebugView v(&info);
  PORT_RECORD rec = full_record();
  v.store_port_data(1, 0, rec.raw.data(), 1, PORT_RECORD::SIZE);
  // Takes the mark left by the store above, so that the marks checked below come from their own
  // formats.
  v.take_changed_rows();
  // If any of these bytes were stored, 0xEE would show in the raw record. The delivery still
  // counts as one record and marks row 1.
  std::vector<uint8_t> f11(72, 0xEE);
  for (uint32_t format : {0u, 10u, 11u, 12u}) {
    EXPECT_EQ(v.store_port_data(format, 0, f11.data(), 1, uint32_t(f11.size())), 1u) << format;
    EXPECT_EQ(v.records()[0].raw, rec.raw) << format;
    EXPECT_EQ(v.take_changed_rows(), std::vector<uint32_t>{1}) << format;
  }
}

TEST(DebugView, NothingIsWrittenAtPort256OrPastTheDelivery) {
  const MACHINE_INFO info = debug_machine("A", 256);
  DebugView v(&info);
  std::vector<uint8_t> three(3 * PORT_RECORD::SIZE, 0);
  for (size_t i = 0; i < 3; ++i) three[i * PORT_RECORD::SIZE + pr::cardExist] = 1;
  // Index 255 is the last port, so only the first of the three records has a place; the other two
  // are dropped and not counted.
  EXPECT_EQ(v.store_port_data(1, 255, three.data(), 3, uint32_t(three.size())), 1u);
  EXPECT_EQ(v.records()[255].cardExist(), 1);
  EXPECT_EQ(v.cell(256, 1), "0");
  EXPECT_EQ(v.store_port_data(1, 256, three.data(), 1, uint32_t(three.size())), 0u);
  // a count beyond the bytes delivered reads only what came
  DebugView w(&info);
  EXPECT_EQ(w.store_port_data(1, 0, three.data(), 9, uint32_t(three.size())), 3u);
  // Without data the count is 0, whatever number was announced.
  EXPECT_EQ(w.store_port_data(1, 0, nullptr, 2, 0), 0u);
}

// The store has room beyond the machine's two ports, so index 5 keeps its record. It would belong
// to row 6, which a grid of two ports lacks, so no row is marked.
TEST(DebugView, RowsPastTheGridAreStoredButNotDrawn) {
  const MACHINE_INFO info = debug_machine("A", 2);
  DebugView v(&info);
  PORT_RECORD rec = full_record();
  EXPECT_EQ(v.store_port_data(1, 5, rec.raw.data(), 1, PORT_RECORD::SIZE), 1u);
  EXPECT_EQ(v.records()[5].chipStatus(), 17);
  EXPECT_TRUE(v.take_changed_rows().empty());
}

}  // namespace
