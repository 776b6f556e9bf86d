// Port-information replies: the header's function and state, the records of
// every type letter, and the decision tables of each function, in both byte orders.
#include <gtest/gtest.h>

#include "helpers.h"
#include "table_check.h"

using mwtest::Draw;
using mwtest::NOTHING;
using mwtest::Wire;
using mwtest::kOld2;

namespace {

// These tests send port-information replies to a PortDisplay and check what each port shows
// afterwards. A reply is a header with a type letter, function and state, followed by one record
// per port whose layout depends on the letter. Table rows name the drawing expected for one port,
// and run_rows compares the display with a second one prepared from the same record. The
// parameterised tests run in both byte orders, and the last tests cover replies that are too short
// or carry an unknown letter.
constexpr uint32_t SPM = 2048;
constexpr uint32_t PORTS = 8;

// The values of one port, independent of the record layout. The defaults describe a card that is
// present and idle, so a row sets only what its case depends on. Not every layout carries every
// field: only '6' has wp_bits, and '4' has no fsType.
struct PortState {
  uint8_t st = 0;
  uint8_t fc = 0;
  uint8_t result = 0;
  uint8_t cardExist = 1;
  uint8_t inWorking = 0;
  uint8_t wp_bits = 0;
  uint8_t fsType = 3;
};

// Writes the same port state in the layout of the letter: 28 bytes for 'A', 24 for '6', 44 for '4'
// and 20 for the others, which the rows use as '3'. Sizes are in sectors, so 1000 * SPM shows as
// 1000M. The amounts differ from each other, so a text taken from the wrong field is noticed.
std::vector<uint8_t> info_record(uint8_t letter, const PortState& s, bool same) {
  switch (letter) {
    case 'A': {
      Wire w(28, same);
      w.u32(0, 1000 * SPM).u32(4, 500 * SPM).u32(8, 1536 * SPM).u32(12, 0xC0DE).u16(16, 512);
      w.u8(19, s.st).u8(20, s.fc).u8(21, s.fsType).u8(22, s.cardExist).u8(23, s.inWorking).u8(26, s.result);
      return w.bytes;
    }
    case '6': {
      Wire w(24, same);
      w.u32(8, 1000 * SPM).u32(12, 500 * SPM).u16(20, 512);
      w.u8(1, s.st).u8(2, s.fc).u8(3, s.fsType).u8(4, s.cardExist).u8(5, s.result).u8(7, s.wp_bits);
      return w.bytes;
    }
    case '4': {
      Wire w(44, same);
      w.u16(10, 512).u32(12, 1000 * SPM).u32(16, 1536 * SPM).u32(36, 300 * SPM);
      w.u8(1, s.st).u8(2, s.fc).u8(5, s.cardExist).u8(6, s.inWorking).u8(8, 0x3C).u8(9, s.result);
      return w.bytes;
    }
    default: {
      Wire w(20, same);
      w.u16(12, 512).u32(16, 1000 * SPM);
      w.u8(1, s.st).u8(2, s.fc).u8(5, s.cardExist).u8(6, s.inWorking).u8(9, s.fsType).u8(10, s.result);
      return w.bytes;
    }
  }
}

// The reply data: header, then the same record for every port.
std::vector<uint8_t> reply(uint8_t letter, uint8_t function, uint8_t state, const PortState& s, bool same,
                           uint32_t ports = PORTS) {
  // The header of an 'A' reply is 24 bytes, four more than for the other letters; with the wrong
  // length every record would be read shifted.
  std::vector<uint8_t> d(letter == 'A' ? 24 : 20, 0);
  d[0] = letter;
  d[1] = 0x77;
  d[2] = function;
  d[3] = state;
  for (uint32_t p = 0; p < ports; ++p) {
    auto r = info_record(letter, s, same);
    d.insert(d.end(), r.begin(), r.end());
  }
  return d;
}

// One case: the reply to send, the port to look at and the drawing expected there. Port 0 is the
// master in the copy tables, so the same reply can expect different drawings for port 0 and port
// 1.
struct Row {
  const char* name;
  uint8_t letter;
  uint8_t function;
  uint8_t state;
  PortState port_state;
  uint32_t port;
  Draw expected;
};

// Each row gets a fresh display, so no row depends on the one before. The reply gives all eight
// ports the same record, and the label carries the byte order so that a failure names its run.
void run_rows(const std::vector<Row>& rows, bool same) {
  for (const Row& row : rows) {
    const std::string label = std::string(row.name) + (same ? " [same order]" : " [big-endian]");
    MACHINE_INFO info = mwtest::machine(PORTS, 0, same);
    info.set_u8(mi::flag_log_record_256, 1);
    PortDisplay d(info);
    // Old lines are in place before the reply, so a row that expects no drawing differs visibly
    // from one that redraws or clears the port.
    for (uint32_t p = 0; p < PORTS; ++p) mwtest::set_old_lines(d, p);
    auto data = reply(row.letter, row.function, row.state, row.port_state, same);
    mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
    EXPECT_EQ(d.function(), row.function) << label;
    EXPECT_EQ(d.state(), row.state) << label;

    // The reference display never receives the reply. Its record is merged directly and the
    // function and state are written into its status by hand, so the expected drawing runs on the
    // same inputs without the decision under test.
    PortDisplay ref(info);
    auto rec = info_record(row.letter, row.port_state, same);
    merge_port_info_record(row.letter, rec.data(), same, ref.records()[row.port]);
    ref.machine_status_mutable()[2] = row.function;
    ref.machine_status_mutable()[3] = row.state;
    mwtest::expect_drawn_as(d, ref, row.port, row.expected, label);
  }
}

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

}  // namespace

// The parameter is true when the machine sends our byte order. It reaches both the machine record
// and the record bytes, which have to agree.
class InfoTables : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, InfoTables, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "SameOrder" : "BigEndian"; });

// The header state picks the table and the port's st is then read within it, so one st can have
// several outcomes: 79 clears the port while waiting in state 3 but changes nothing in the result
// state 6. Port 0 has rows of its own, such as state 18, which draws it as bad but clears a
// target. In state 8 only a port with inWorking set shows the purge. Function 23 in state 19 with
// fc 7 is bad even at st 0, where function 1 passes.
TEST_P(InfoTables, CopyCompare) {
  PortState busy = st(8);
  busy.inWorking = 1;
  run_rows({
               {"reading master", 'A', 1, 1, st(2), 0, P(show_port_progress)},
               {"state 11", 'A', 4, 11, st(2), 1, P(clear_port_display)},
               {"waiting master", 'A', 5, 3, st(80), 0, P(show_port_master_ready)},
               {"waiting target", 'A', 5, 3, st(5), 1, P(show_port_ready)},
               {"waiting st 40", 'A', 1, 3, st(40), 1, P(clear_port_display)},
               {"waiting st 0", 'A', 1, 3, st(0), 1, NOTHING},
               {"waiting st 4", 'A', 1, 3, st(4), 1, NOTHING},
               {"waiting st 79", 'A', 1, 3, st(79), 1, P(clear_port_display)},
               {"waiting st 81", 'A', 1, 3, st(81), 1, P(show_port_size_not_enough)},
               {"waiting other", 'A', 1, 3, st(9), 1, P(show_port_bad)},
               {"state 10", 'A', 1, 10, st(6), 1, NOTHING},
               {"state 5", 'A', 1, 5, st(6), 1, NOTHING},
               {"result pass", 'A', 1, 6, st(0), 1, PS(show_port_pass, true)},
               {"result pass 5", 'A', 54, 6, st(5), 1, PS(show_port_pass, true)},
               {"result st 1", 'A', 1, 6, st(1), 1, P(clear_port_display)},
               {"result st 81", 'A', 1, 6, st(81), 1, P(show_port_size_not_enough)},
               {"result fail", 'A', 1, 6, st(6), 1, PS(show_port_fail, true)},
               {"result st 37", 'A', 1, 6, st(37), 1, NOTHING},
               {"result st 79", 'A', 1, 6, st(79), 1, NOTHING},
               {"result other", 'A', 55, 6, st(9), 1, P(show_port_bad)},
               {"power off", 'A', 1, 7, st(82), 1, P(show_port_power_off)},
               {"power off st 85", 'A', 1, 7, st(85), 1, P(show_port_power_off)},
               {"state 7 other", 'A', 1, 7, st(5), 1, NOTHING},
               {"purge", 'A', 1, 8, busy, 1, P(show_port_purge)},
               {"state 8 idle", 'A', 1, 8, st(8), 1, NOTHING},
               {"working progress", 'A', 1, 4, st(3), 1, P(show_port_progress)},
               {"working power off", 'A', 84, 13, st(84), 1, P(show_port_power_off)},
               {"working removed", 'A', 85, 14, st(50), 1, P(clear_port_display)},
               {"working st 6", 'A', 1, 4, st(6), 1, P(show_port_bad)},
               {"working other", 'A', 1, 4, st(0), 1, NOTHING},
               {"state 18 master", 'A', 1, 18, st(0), 0, P(show_port_bad)},
               {"state 18 target", 'A', 1, 18, st(0), 1, P(clear_port_display)},
               {"burn-in copy bad", 'A', 23, 19, st_fc(0, 7), 1, P(show_port_bad)},
               {"other state", 'A', 1, 19, st(0), 1, PS(show_port_pass, true)},
               {"other state bad", 'A', 1, 19, st(9), 1, P(show_port_bad)},
           },
           GetParam());
}

// While the master is read, the targets' records are zeroed although the reply carries full ones,
// yet their lines stay as they were. Both halves matter, since zeroed records alone could still
// have been drawn as empty ports.
TEST_P(InfoTables, ReadingZeroesTheTargetsWithoutDrawingThem) {
  const bool same = GetParam();
  MACHINE_INFO info = mwtest::machine(PORTS, 0, same);
  PortDisplay d(info);
  for (uint32_t p = 0; p < PORTS; ++p) d.set_line(p, 1, "old2", kOld2);
  auto data = reply('A', 1, 1, st(2), same);
  mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
  for (uint32_t p = 1; p < PORTS; ++p) {
    EXPECT_EQ(d.records()[p].capacity(), 0u) << p;
    EXPECT_EQ(d.records()[p].usbCardStatus(), 0) << p;
    EXPECT_EQ(d.line(p, 1).text, "old2") << p;
  }
  // The master shows the number at offset 8 of the 'A' record, 1536 * 2048 sectors, right-aligned
  // in seven characters after the word.
  EXPECT_EQ(d.line(0, 1).text, "Write" "  1536M");
  // A later reply in state 3 draws them from the new records.
  auto waiting = reply('A', 1, 3, st(80), same);
  mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, waiting);
  // In the same reply the master's ready line takes the 500M stored at offset 4, while a target
  // shows the 1000M stored at offset 0.
  EXPECT_EQ(d.line(0, 1).text, "Ready" "   500M");
  EXPECT_EQ(d.line(3, 1).text, "Ready" "  1000M");
}

// Here a port can finish while the job still runs in state 4. For the finished st values 52, 127
// and 128, fc decides: 0 passes, 17 means the size is not enough and 3 fails. States 15 and 16
// draw the master, but only state 15 also clears the target.
TEST_P(InfoTables, AsyncCopy) {
  run_rows({
               {"state 1 master", 'A', 6, 1, st(9), 0, P(show_port_progress)},
               {"state 2 target", 'A', 6, 2, st(9), 1, NOTHING},
               {"state 16 master", 'A', 9, 16, st(9), 0, P(show_port_analyze)},
               {"state 16 target", 'A', 9, 16, st(9), 1, NOTHING},
               {"state 15 master", 'A', 10, 15, st(9), 0, P(show_port_preparing)},
               {"state 15 target", 'A', 10, 15, st(9), 1, P(clear_port_display)},
               {"state 13", 'A', 6, 13, st(9), 1, NOTHING},
               {"state 14", 'A', 6, 14, st(0), 1, NOTHING},
               {"st 9", 'A', 6, 4, st(9), 1, P(show_port_progress)},
               {"st 12", 'A', 6, 4, st(12), 1, P(show_port_progress)},
               {"finished pass", 'A', 6, 4, st_fc(52, 0), 1, PS(show_port_pass, true)},
               {"finished size", 'A', 6, 4, st_fc(127, 17), 1, P(show_port_size_not_enough)},
               {"finished fail", 'A', 6, 4, st_fc(128, 3), 1, PS(show_port_fail, true)},
               {"power off", 'A', 6, 4, st(86), 1, P(show_port_power_off)},
               {"removed", 'A', 6, 4, st(38), 1, P(clear_port_display)},
               {"st 0", 'A', 6, 4, st(0), 1, PS(show_port_pass, true)},
               {"st 5", 'A', 6, 4, st(5), 1, PS(show_port_pass, true)},
               {"other", 'A', 6, 4, st(3), 1, NOTHING},
           },
           GetParam());
}

// The format and erase rows draw nothing in state 6, while setting and releasing protection do
// show their result there. For a finished port the result byte decides, 1 for pass and 0 for fail,
// but st 34 draws nothing even with result 1. The information functions go by cardExist alone, so
// an absent card is cleared whatever its result says.
TEST_P(InfoTables, FormatEraseDeviceAndProtection) {
  PortState absent = st_res(52, 1);
  absent.cardExist = 0;
  PortState wp = st_res(52, 1);
  wp.wp_bits = 1;
  run_rows({
               {"format not working", '3', 24, 6, st(20), 1, NOTHING},
               {"format removed", '3', 25, 4, st(50), 1, P(clear_port_display)},
               {"format formatting", '3', 26, 4, st(20), 1, P(show_port_formatting)},
               {"format failed", '3', 58, 4, st_res(52, 0), 1, PS(show_port_fail, false)},
               {"format passed", '3', 24, 13, st_res(127, 1), 1, PS(show_port_pass, false)},
               {"format st 34 changes nothing", '3', 24, 4, st_res(34, 1), 1, NOTHING},
               {"erase not working", '4', 11, 6, st(13), 1, NOTHING},
               {"erase progress", '4', 45, 4, st(13), 1, P(show_port_erase_progress)},
               {"erase removed", '4', 89, 4, st(38), 1, P(clear_port_display)},
               {"erase failed", '4', 70, 4, st_res(52, 0), 1, P(show_port_erase_fail)},
               {"erase passed", '4', 12, 4, st_res(128, 1), 1, P(show_port_erase_pass)},
               {"device present", '6', 21, 4, st(0), 1, P(show_port_device_info)},
               {"device absent", '6', 21, 4, absent, 1, P(clear_port_display)},
               {"protection present", '6', 82, 4, wp, 1, P(show_port_wp_info)},
               {"protection absent", '6', 82, 4, absent, 1, P(clear_port_display)},
               {"set protection", '6', 80, 6, st_res(52, 1), 1, P(show_port_set_wp_pass)},
               {"release protection", '6', 81, 6, st_res(52, 1), 1, P(show_port_release_wp_pass)},
               {"another function", 'A', 14, 4, st(52), 1, NOTHING},
           },
           GetParam());
}

// The '6' layout keeps its sizes at offsets 8 and 12, which give the 1000M and 500M lines, and
// fsType 3 is shown as FAT32.
TEST_P(InfoTables, DeviceInfoTextsFromA6Reply) {
  const bool same = GetParam();
  PortDisplay d(mwtest::machine(PORTS, 0, same));
  PortState s = st(0);
  s.fsType = 3;
  auto data = reply('6', 21, 4, s, same);
  mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
  EXPECT_EQ(d.line(2, 0).text, "     " "  1000M");
  EXPECT_EQ(d.line(2, 1).text, "FAT32" "   500M");
  EXPECT_EQ(d.line(2, 1).colour, clGreen);
  // Sectors of 512 bytes make 2048 to the megabyte, the same factor info_record used to write the
  // sizes.
  EXPECT_EQ(d.records()[2].sectorsPerMB(), 2048u);
}

// The announced count is only an upper limit. Three records give 24 + 3 * 28 = 108 bytes, so ports
// 0 to 2 are drawn and port 3 keeps its blank line and zero capacity.
TEST(InfoReplies, ShortRepliesAreClippedToWhatArrived) {
  PortDisplay d(mwtest::machine(PORTS));
  auto data = reply('A', 1, 3, st(80), false, 3);  // three records where eight are announced
  mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
  EXPECT_EQ(d.line(2, 1).text, "Ready" "  1000M");
  EXPECT_EQ(d.line(3, 1).text, " ");
  EXPECT_EQ(d.records()[3].capacity(), 0u);
  // A half record is not read either.
  data.resize(data.size() - 1);
  // With 107 bytes only (107 - 24) / 28 = 2 whole records remain, so port 2 is now left alone as
  // well. A second display is used because the first has already drawn that port.
  PortDisplay e(mwtest::machine(PORTS));
  mwtest::deliver(e, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
  EXPECT_EQ(e.line(1, 1).text, "Ready" "  1000M");
  EXPECT_EQ(e.line(2, 1).text, " ");
  // No header at all: nothing changes, not even the function.
  std::vector<uint8_t> tiny = {'A', 0, 1};
  mwtest::deliver(e, PORT_DATA_PORT_INFO, 20, 0, PORTS, tiny);
  EXPECT_EQ(e.function(), 1);
  EXPECT_EQ(e.state(), 3);
}

// The reply is a bare 20-byte header, but its function and state still count. Port 1 is therefore
// drawn from the record it already held, which must survive unchanged.
TEST(InfoReplies, UnknownLetterStoresNothingButDraws) {
  PortDisplay d(mwtest::machine(PORTS));
  d.records()[1].set_u8(pr::usbCardStatus, 50);
  std::vector<uint8_t> data(20, 0);
  data[0] = 'Z';
  data[2] = 1;
  data[3] = 4;
  mwtest::deliver(d, PORT_DATA_PORT_INFO, 20, 0, PORTS, data);
  EXPECT_EQ(d.records()[1].usbCardStatus(), 50);
  EXPECT_EQ(d.line(1, 0).colour, clWindowFrame);  // st 50 in a working state clears
}
