// Whole tables of the engine against the simulated machine: the port read of
// every function code, the states of a copy job, the port range, and the
// identification's debug lines and dumps byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "engine_harness.h"

namespace {

using Texts = std::vector<std::string>;

// The commands after each "B" of the statuses played, one list per status.
struct PlayResult {
  // One entry for each "B", the last one included, which goes out as the run ends. Two statuses
  // thus give three entries, and entry i holds what status i led to.
  std::vector<Texts> after_status;
  std::vector<uint32_t> kinds;
  std::vector<Delivery> described;
};

// Builds and identifies a new engine on every call, so no last function or state carries over from
// one table row to the next: the first status in the list is the first of a new function.
PlayResult play(const SimProfile& p, bool window, std::initializer_list<SimStatus> list) {
  EngineHarness h(p);
  EXPECT_TRUE(h.identify());
  h.engine.window_open = window ? 1 : 0;
  const size_t mark = h.sim.frames.size();
  h.deliveries.clear();
  for (const SimStatus& s : list) h.sim.script_status(s);
  EXPECT_TRUE(h.run_status_cycles(int(list.size())));
  PlayResult r;
  for (const std::string& t : h.command_texts(mark)) {
    if (t == "B") {
      r.after_status.emplace_back();
      continue;
    }
    // A command sent before the first "B" belongs to no status and is dropped; back() on an empty
    // list would be undefined.
    if (!r.after_status.empty()) r.after_status.back().push_back(t);
  }
  r.kinds = h.kinds();
  r.described = h.described();
  return r;
}

bool in(uint8_t f, std::initializer_list<int> set) {
  for (int v : set)
    if (v == f) return true;
  return false;
}

// A 9-port machine of the family whose port range skips port 0.
SimProfile nine_ports(bool log256) {
  // Either profile is given the same type, port count and log setting, so the two tables differ in
  // the family of the machine. Nine ports show both rules at once: all ports need pages of 8 and 1
  // for 114-byte records, while the range without port 0 is exactly 8.
  SimProfile p = profile_named(log256 ? "log256" : "dev15");
  p.deviceType = 15;
  p.machineType = 1;
  p.maxDeviceQty = 9;
  p.portQty_per_board = 9;
  p.log_supported = false;
  return p;
}

struct Expected {
  Texts reads;
  // Doubles as the "no read" mark: a default Expected has empty reads and kind 0, which is what
  // both functions below return for a code they do not list.
  uint32_t kind = 0;  // 0: nothing delivered
};

// What a machine without 256-byte logs reads at a status of function f in
// state 4 once the function is known (9 ports; range from port 1).
Expected window_read(uint8_t f) {
  // The commands count ports from 1: "01 08" and "09 01" cover all nine ports, while "02 08" in
  // the rows below leaves out port 0 and covers ports 1 to 8.
  const Texts all1 = {"E 01 00 01 08", "E 01 00 09 01"};
  // The copy family and functions 6, 9 and 10 take all the ports; the other "E" reads keep to the
  // shorter range.
  if (in(f, {1, 4, 5, 23, 54, 55, 84, 85})) return {all1, 22};
  if (in(f, {6, 9, 10})) return {{"E 04 00 01 09"}, 29};
  if (in(f, {14, 15, 32, 74})) return {{"E 06 00 02 08"}, 25};
  if (in(f, {24, 25, 26, 58, 59})) return {{"E 01 00 02 08"}, 26};
  if (in(f, {11, 12, 13, 45, 46, 47, 48, 70, 89})) return {{"E 07 00 02 08"}, 27};
  if (in(f, {16, 17})) return {{"E 05 00 02 08"}, 28};
  if (f == 21) return {{"I 36 00"}, 33};
  if (f == 80) return {{"E 01 00 02 08"}, 30};
  if (f == 81) return {{"E 01 00 02 08"}, 31};
  if (f == 82) return {{"E 01 00 02 08"}, 32};
  return {};
}

// What a machine with 256-byte logs reads at every busy status of function f.
Expected information_read(uint8_t f) {
  // Most groups of window_read() turn into "I" reads here, several sharing one command. The "E"
  // reads that remain differ in detail: 59 parts from 24, 25, 26 and 58, and 79, which reads
  // nothing in window_read(), has a read of its own.
  if (in(f, {1, 4, 5, 23, 54, 55, 84, 85, 6, 9, 10})) return {{"I 41 00"}, 33};
  if (in(f, {24, 25, 26, 58})) return {{"I 33 00"}, 33};
  if (in(f, {11, 12, 13, 45, 46, 47, 48, 70, 89})) return {{"I 34 00"}, 33};
  if (in(f, {21, 80, 81, 82})) return {{"I 36 00"}, 33};
  if (in(f, {14, 15, 32, 74})) return {{"E 06 00 02 08"}, 25};
  if (f == 59) return {{"E 01 00 02 08"}, 26};
  if (in(f, {16, 17})) return {{"E 05 00 02 08"}, 28};
  if (f == 79) return {{"E 01 00 02 08"}, 34};
  return {};
}

}  // namespace

// Starts at 1 and leaves out 29, the two idle codes. Each other code is played twice in state 4:
// the first status makes the function known, the second gives the read listed in window_read().
TEST(PortReadTable, EveryFunctionCodeWithWindow) {
  for (int code = 1; code < 256; ++code) {
    const uint8_t f = uint8_t(code);
    if (f == 29) continue;  // idle
    SCOPED_TRACE(code);
    const PlayResult r = play(nine_ports(false), true, {sim_status(f, 4), sim_status(f, 4)});
    ASSERT_EQ(r.after_status.size(), 3u);
    // The first status of a new function reads the copy family's records
    // without delivering them, and nothing for the others.
    const bool copy_family = in(f, {1, 4, 5, 23, 54, 55, 84, 85});
    const Texts first_reads = copy_family ? Texts{"E 01 00 01 08", "E 01 00 09 01"} : Texts{};
    EXPECT_EQ(r.after_status[0], first_reads);
    const Expected e = window_read(f);
    EXPECT_EQ(r.after_status[1], e.reads);
    if (e.kind) {
      ASSERT_FALSE(r.kinds.empty());
      // The kind of the copy family is still 22 at the second status in state 4, because the
      // records read at the first were not delivered. Progress, 23, would need a third.
      for (uint32_t k : r.kinds) EXPECT_EQ(k, e.kind);
      const Delivery& d = r.described.front();
      const bool all_ports = copy_family || in(f, {6, 9, 10, 21});
      EXPECT_EQ(d.descriptor.first_port, all_ports ? 0u : 1u);
      // The record type is taken from the command: characters 2 and 3 of "E 07 00 02 08" are "07",
      // hexadecimal 7. Function 21 uses "I", whose deliveries are described as type 20.
      const uint32_t type = f == 21 ? 20u : uint32_t(std::stoul(e.reads[0].substr(2, 2), nullptr, 16));
      EXPECT_EQ(d.descriptor.record_type, type);
    } else {
      EXPECT_TRUE(r.kinds.empty());
    }
  }
}

// The same table must hold with and without a window, and entry 0 must already equal entry 1:
// these machines need no first status to make the function known, and repeat the read at each busy
// status.
TEST(PortReadTable, EveryFunctionCodeOfLog256Machines) {
  for (bool window : {false, true}) {
    for (int code = 1; code < 256; ++code) {
      const uint8_t f = uint8_t(code);
      if (f == 29) continue;
      SCOPED_TRACE(std::to_string(code) + (window ? " window" : " no window"));
      const PlayResult r = play(nine_ports(true), window, {sim_status(f, 4), sim_status(f, 4)});
      ASSERT_EQ(r.after_status.size(), 3u);
      const Expected e = information_read(f);
      EXPECT_EQ(r.after_status[0], e.reads);
      EXPECT_EQ(r.after_status[1], e.reads);
      if (e.kind) {
        // One delivery per status, since every read in this table fits one page.
        EXPECT_EQ(r.kinds, (std::vector<uint32_t>{e.kind, e.kind}));
        const Delivery& d = r.described.front();
        if (e.kind == PORT_DATA_PORT_INFO) {
          EXPECT_EQ(d.descriptor.record_type, 20u);
          EXPECT_EQ(d.descriptor.first_port, 0u);
          EXPECT_EQ(d.descriptor.record_count, 9u);
        } else {
          // The reads that stay with "E" keep the range without port 0, while an "I" reply covers
          // all nine ports.
          EXPECT_EQ(d.descriptor.first_port, 1u);
          EXPECT_EQ(d.descriptor.record_count, 8u);
        }
      } else {
        EXPECT_TRUE(r.kinds.empty());
      }
    }
  }
}

// What the very first status after the identification leads to. States 1 and 2 read and deliver
// the master's record (21) for functions 1, 11 and 24 alike; in the other states listed, the copy
// family reads all ports without delivering, and other functions read nothing.
TEST(PortReadTable, FirstStatusOfANewFunction) {
  struct Case { uint8_t f, s; Texts reads; std::vector<uint32_t> kinds; };
  const std::vector<Case> cases = {
      {1, 1, {"E 01 00 01 01"}, {21}},  {1, 2, {"E 01 00 01 01"}, {21}},
      {24, 1, {"E 01 00 01 01"}, {21}}, {11, 2, {"E 01 00 01 01"}, {21}},
      {1, 11, {"E 01 00 01 08", "E 01 00 09 01"}, {}},  // read, not delivered
      {85, 3, {"E 01 00 01 08", "E 01 00 09 01"}, {}},
      {5, 6, {"E 01 00 01 08", "E 01 00 09 01"}, {}},
      {24, 4, {}, {}},  {6, 4, {}, {}},  {21, 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + "/" + std::to_string(c.s));
    const PlayResult r = play(nine_ports(false), true, {sim_status(c.f, c.s)});
    ASSERT_EQ(r.after_status.size(), 2u);
    EXPECT_EQ(r.after_status[0], c.reads);
    EXPECT_EQ(r.kinds, c.kinds);
  }
}

// The leading state 5 makes the function known, so the undelivered first read does not disturb the
// rows. Each row then shows what entering a state does and what staying in it does.
TEST(PortReadTable, StatesOfTheCopyFamily) {
  // After a first status in state 5 (function known, last state forgotten),
  // two statuses in state s.
  struct Case { uint8_t s; std::vector<uint32_t> kinds; std::vector<size_t> reads_per_status; };
  // States 1, 2, 11 and 3 read again at each status. States 4, 13 and 14 read all records on entry
  // (two pages, 22 22) and then progress in one page (23). States 6 and 12 read the result on
  // entry and nothing while it lasts; 7 delivers 12 once without a read.
  const std::vector<Case> cases = {
      {1, {21, 21}, {1, 1}},         {2, {21, 21}, {1, 1}},    {11, {21, 21}, {1, 1}},
      {3, {22, 22, 22, 22}, {2, 2}}, {4, {22, 22, 23}, {2, 1}}, {13, {22, 22, 23}, {2, 1}},
      {14, {22, 22, 23}, {2, 1}},    {6, {24, 24}, {2, 0}},    {12, {24, 24}, {2, 0}},
      {7, {12}, {0, 0}},             {5, {}, {0, 0}},          {8, {}, {0, 0}},
      {9, {}, {0, 0}},               {10, {}, {0, 0}},         {15, {}, {0, 0}},
      {0, {}, {0, 0}},
  };
  for (uint8_t f : {uint8_t(1), uint8_t(23), uint8_t(55), uint8_t(85)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(f) + "/" + std::to_string(c.s));
      const PlayResult r = play(nine_ports(false), true, {sim_status(f, 5), sim_status(f, c.s), sim_status(f, c.s)});
      ASSERT_EQ(r.after_status.size(), 4u);
      // Entry 0 belongs to the leading state 5 and is left out; entries 1 and 2 are the two
      // statuses in state s.
      EXPECT_EQ(r.after_status[1].size(), c.reads_per_status[0]);
      EXPECT_EQ(r.after_status[2].size(), c.reads_per_status[1]);
      std::vector<uint32_t> kinds;
      // Empty notices are filtered out, so the row compares just the deliveries that carry a
      // meaning.
      for (uint32_t k : r.kinds)
        if (k != PORT_DATA_NONE) kinds.push_back(k);
      EXPECT_EQ(kinds, c.kinds);
    }
  }
}

// Of the pairs tried, port 0 is left out for device type 15 with machine types 1, 2, 5 and 6.
// Types 3 and 4 of the same device, and the neighbouring device types 14 and 16, start at port 0,
// so both numbers take part in the rule.
TEST(PortReadTable, PortRangeRule) {
  struct Case { uint8_t deviceType, machineType; const char* read; uint32_t first, count; };
  const Case cases[] = {
      {15, 1, "E 07 00 02 08", 1, 8}, {15, 2, "E 07 00 02 08", 1, 8}, {15, 3, "E 07 00 01 09", 0, 9},
      {15, 4, "E 07 00 01 09", 0, 9}, {15, 5, "E 07 00 02 08", 1, 8}, {15, 6, "E 07 00 02 08", 1, 8},
      {14, 1, "E 07 00 01 09", 0, 9}, {16, 1, "E 07 00 01 09", 0, 9}, {2, 5, "E 07 00 01 09", 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deviceType) + "/" + std::to_string(c.machineType));
    SimProfile p = nine_ports(false);
    p.deviceType = c.deviceType;
    p.machineType = c.machineType;
    // Function 12 reads type 7, whose 20-byte records fit one page for either range, so start and
    // count show in a single command.
    const PlayResult r = play(p, true, {sim_status(12, 4), sim_status(12, 4)});
    ASSERT_EQ(r.after_status.size(), 3u);
    EXPECT_EQ(r.after_status[1], Texts{c.read});
    ASSERT_EQ(r.described.size(), 1u);
    EXPECT_EQ(r.described[0].kind, uint32_t(PORT_DATA_ERASE));
    EXPECT_EQ(r.described[0].descriptor.record_type, 7u);
    EXPECT_EQ(r.described[0].descriptor.first_port, c.first);
    EXPECT_EQ(r.described[0].descriptor.record_count, c.count);
    // 160 bytes for 8 records, 180 for 9.
    EXPECT_EQ(r.described[0].records.size(), c.count * 20u);
  }
}

TEST(PortReadTable, PageSizesOfEveryType) {
  // 256 ports: the count of each page is 1010 bytes over the record size.
  struct Case { uint8_t f; bool records_114; uint32_t per_page; uint8_t type; };
  // Integer division drops the part record: 1010 / 114 = 8, 1010 / 90 = 11, 1010 / 20 = 50, 1010 /
  // 16 = 63 and 1010 / 32 = 31.
  const Case cases[] = {
      {24, true, 8, 1}, {24, false, 11, 1}, {6, true, 50, 4}, {11, true, 50, 7}, {16, true, 63, 5}, {14, true, 31, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + (c.records_114 ? " 114" : " 90"));
    SimProfile p = profile_named("old16");
    // No page size listed divides 256 except 8, so most rows also end in a short page.
    p.maxDeviceQty = 256;
    p.log_supported = false;
    p.flag_byte2 = c.records_114 ? 0x01 : 0x00;
    p.version_text = "v2.40.7";  // the firmware rule does not widen the records
    const PlayResult r = play(p, true, {sim_status(c.f, 4), sim_status(c.f, 4)});
    ASSERT_EQ(r.after_status.size(), 3u);
    const Texts& pages = r.after_status[1];
    // Rounded up to count the short last page: 11 to a page gives (256 + 10) / 11 = 24.
    ASSERT_EQ(pages.size(), (256 + c.per_page - 1) / c.per_page);
    uint32_t first = 1;
    for (size_t i = 0; i < pages.size(); ++i) {
      // The last page takes what is left. At 11 to a page the 24th starts at 1 + 23 * 11 = 254,
      // and min(11, 257 - 254) leaves 3.
      const uint32_t n = std::min<uint32_t>(c.per_page, 256 + 1 - first);
      char text[32];
      std::snprintf(text, sizeof text, "E %02X %02X %02X %02X", c.type, first >> 8, first & 0xFF, n);
      EXPECT_EQ(pages[i], text);
      // first follows the command and counts from 1; the delivery counts from 0.
      EXPECT_EQ(r.described[i].descriptor.first_port, first - 1);
      EXPECT_EQ(r.described[i].descriptor.record_count, n);
      // Type 1 records are delivered as 114 bytes even when the machine sends 90, so the size on
      // the wire cannot be used here. The other types are delivered as sent.
      const uint32_t delivered_size = c.type == 1 ? 114 : SimMachine(p).record_size(c.type);
      EXPECT_EQ(r.described[i].records.size(), n * delivered_size);
      first += n;
    }
  }
}

TEST(IdentifyLines, OldMachineByteForByte) {
  SimProfile p = profile_named("old16");
  // 23h is 0010 0011 in binary: bits 0, 1 and 5. The first two have lines in the text below; bit 5
  // has none and is checked in the info after it.
  p.flag_byte1 = 0x23;  // asynchronous erase, image bank, bit 5
  p.flag_byte2 = 0x07;  // 114-byte records, probe, sensor
  // 258 in the right byte order; swapped, it would read 0201h, 513.
  p.systemTotalBufferSize = 0x0102;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  // The whole list is compared, so the order of the lines, the padding before each "=" and the
  // absence of any extra line are all part of what is kept.
  const Texts expected = {
      "Device connect ! ",
      "deviceType  = [2]",
      "machineType = [5]",
      "modelName   = [SIM-DUP16]",
      "version     = [v2.50.1]",
      "controller_version_MAJOR = [2]",
      "controller_version_SUB   = [50]",
      "controller_version_MINOR = [1]",
      "maxDeviceQty             = 16",
      "systemTotalBufferSize    = 258",
      "flag_support_asynchronous_erase       = 01h",
      "flag_support_one_Tarvik_Device        = 01h",
      "flag_support_asynchronous_TarvikCopy  = 00h",
      "flag_support_batch_Command            = 00h",
      "flag_support_RUN_ACTION_Command       = 00h",
      "flag_support_TARVIK_FORMAT            = 00h",
      "flag_support_HARDWARE_CHECK_HDD_EXIST = 00h",
      "flag_support_probe_machine        = 1",
      "flag_support_probe_machine_sensor = 1",
      "Machine ID: [SIM0000016]",
      "boardQty          = 1",
      "portQty_per_board = 16",
      "portQty_per_Row   = 8",
      "Board List:",
      "01 BOARD-01,REV1, [FPGA:100], 256MB, totalDeviceQty=16,1 Build[1000]",
      "=============================",
      "nickName = [Bench 1]",
      "LOG_startNo=1",
      "LOG_qty    =1",
  };
  EXPECT_EQ(h.lines, expected);
  EXPECT_EQ(h.info.u8(mi::flag_capability_bit5), 1);
  EXPECT_EQ(h.info.systemTotalBufferSize(), 258u);
  // Walks the info byte by byte between the two offsets, both included, so the check relies on
  // these flags lying next to each other.
  for (size_t off = mi::flag_support_asynchronous_TarvikCopy; off <= mi::flag_support_HARDWARE_CHECK_HDD_EXIST; ++off)
    EXPECT_EQ(h.info.u8(off), 0) << off;
}

TEST(IdentifyLines, IdentificationBlockDumpByteForByte) {
  struct Case { uint8_t mark[4]; const char* controller; const char* same; };
  // The mark is 12345678h as the controller stores it: 78 56 34 12 is little-endian, 12 34 56 78
  // big-endian. The text about the computer assumes that this test runs on a little-endian one.
  const Case cases[] = {
      {{0x78, 0x56, 0x34, 0x12}, "          Controller is Little-Endian Type\n",
       "          Both Controller and Computer are the same BYTE-Endian Type\n"},
      {{0x12, 0x34, 0x56, 0x78}, "          Controller is Big-Endian Type\n",
       "          Controller and Computer are diffferent BYTE-Endian Type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    SimProfile p = profile_named("new32");
    std::memcpy(p.byte_order_mark, c.mark, 4);
    // A single digit, to show the difference between the two texts: the dump prints 2.5.1, while
    // info.version() pads the middle number and gives 2.05.1.
    p.fw_sub = 5;
    p.systemTotalBufferSize = 0x0102;
    p.FPGA_Version = 0xABC12;
    p.build_code = 4321;
    p.build_code_secondBoard = 99;
    EngineHarness h(p);
    ASSERT_TRUE(h.identify());
    const Bytes block = h.sim.identify_block();
    char crc_line[32], order_line[32];
    // The CRC covers the first FCh bytes, which include the byte-order mark at F8h but not the
    // last four bytes of the block.
    std::snprintf(crc_line, sizeof crc_line, "crc32=%Xh", CRC_C32(block.data(), 0xFC));
    // The mark is printed as a little-endian number whatever the controller is, so the big-endian
    // case shows 78563412h.
    std::snprintf(order_line, sizeof order_line, "byte_order=%Xh", get_LE_u32(block.data() + 0xF8));
    const std::string dump = std::string("          productNumber: [PN-0032]\n") +
                             "          modelName:     [SIM-DUP32]\n"
                             "          Version:       2.5.1\n"
                             "          maxDeviceQty      = 32\n"
                             "          portQty_per_Row   = 8\n"
                             "          portQty_per_board = 16\n"
                             "          System BufferSize = 258 MB\n"
                             "          deviceType        = 7\n"
                             "          machineType       = 6\n"
                             "          FPGA_Version           = ABC12h\n"
                             "          build_code             = 4321\n"
                             "          build_code_secondBoard = 99\n"
                             "          machine DNS = 0A0B 0C0D 0E0F 1011\n\n" +
                             c.controller + c.same + "\n\n";
    // The lines of the old reply come first, then the block's three.
    ASSERT_GE(h.lines.size(), 23u);
    EXPECT_EQ(h.lines[18], "flag_support_probe_machine_sensor = 0");
    EXPECT_EQ(h.lines[19], crc_line);
    EXPECT_EQ(h.lines[20], order_line);
    EXPECT_EQ(h.lines[21], dump);
    EXPECT_EQ(h.lines[22], "Machine ID: [SIM0000032]");
    EXPECT_EQ(h.info.version(), "2.05.1");
    EXPECT_EQ(h.info.controller_version_SUB(), 5);
    // The same 258 for both marks: the mark changes the text and flags, not how this field is
    // read.
    EXPECT_EQ(h.info.systemTotalBufferSize(), 258u);
  }
}

// Calls the parser directly on a block made by hand, so each field can have a value of its own and
// a field read from the wrong offset shows up.
TEST(IdentifyBlock, EveryFieldAndTheZeroing) {
  uint8_t block[256] = {};
  for (int i = 0; i < 256; ++i) block[i] = uint8_t(0xA0 + i);  // nothing left 0 by chance
  // The text fills its field and leaves no room for a closing 0 in the block. The parser has to
  // add one in the info, which is checked at productNumber + 16.
  std::memcpy(block + 0x00, "PRODUCT-NUMBER-X", 16);            // all 16 used
  block[0x10] = 3; block[0x11] = 7; block[0x12] = 2;
  put_LE_u32(block + 0x18, 0x11223344);
  put_LE_u32(block + 0x1C, 0x01020304);
  put_LE_u32(block + 0x20, 0x00000005);
  put_LE_u32(block + 0x24, 0x00000140);
  put_LE_u16(block + 0x28, 0x0011);
  put_LE_u16(block + 0x2A, 0x0000);  // so the word at 0x28 counts
  put_LE_u32(block + 0x2C, 0x0A0B0C0D);
  for (int i = 0; i < 4; ++i) put_LE_u16(block + 0x40 + 2 * i, uint16_t(0x1111 * (i + 1)));
  block[0x4A] = 12;
  std::memcpy(block + 0x64, "MODEL-NAME-TWENTY-20", 20);
  // The one number in this block stored big-endian; its neighbours are little-endian.
  put_BE_u16(block + 0x78, 0x0203);
  block[0x7A] = 9;
  block[0x7B] = 0x23;
  block[0x7D] = 4;
  // In binary 1001 1111, which accounts for the six flags set from this byte.
  block[0x7E] = 0x9F;  // bits 0-4 and 7; 5 and 6 unused
  block[0xF8] = 0x78; block[0xF9] = 0x56; block[0xFA] = 0x34; block[0xFB] = 0x12;

  MACHINE_INFO info;
  // A parser that skipped a byte would leave EEh behind, so both the zero flags and the sweep at
  // the end can tell zeroed from untouched.
  info.raw.fill(0xEE);
  COMMAND_MACHINE engine(&info);
  engine.parse_identify_block(block, &info);
  EXPECT_EQ(info.productNumber(), "PRODUCT-NUMBER-X");
  EXPECT_EQ(info.u8(mi::productNumber + 16), 0);
  EXPECT_EQ(info.modelName(), "MODEL-NAME-TWENTY-20");
  EXPECT_EQ(info.version(), "3.07.2");
  EXPECT_EQ(info.controller_version_MAJOR(), 3);
  EXPECT_EQ(info.controller_version_SUB(), 7);
  EXPECT_EQ(info.controller_version_MINOR(), 2);
  EXPECT_EQ(info.u32(mi::FPGA_Version), 0x11223344u);
  EXPECT_EQ(info.u32(mi::build_code), 0x01020304u);
  EXPECT_EQ(info.boardQty(), 5u);
  EXPECT_EQ(info.maxDeviceQty(), 0x140u);
  EXPECT_EQ(info.portQty_per_board(), 0x11u);
  EXPECT_EQ(info.u32(mi::build_code_secondBoard), 0x0A0B0C0Du);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(info.u16(mi::machine_DNS + 2 * size_t(i)), 0x1111 * (i + 1));
  EXPECT_EQ(info.portQty_per_Row(), 12);
  EXPECT_EQ(info.systemTotalBufferSize(), 0x0203u);
  EXPECT_EQ(info.deviceType(), 9);
  EXPECT_EQ(info.machineType(), 4);
  // The flags set to 1 come first; the last four must be 0 after the parse, although the info was
  // filled with EEh.
  const struct { size_t off; uint8_t v; } flags[] = {
      {mi::flag_support_asynchronous_erase, 1}, {mi::flag_support_one_Tarvik_Device, 1},
      {mi::flag_capability_bit5, 1},            {mi::flag_port_record_114, 1},
      {mi::flag_support_probe_machine, 1},      {mi::flag_support_probe_machine_sensor, 1},
      {mi::flag_support_PC_job, 1},             {mi::flag_support_WP_job, 1},
      {mi::flag_log_record_256, 1},             {mi::flag_controller_little_endian, 1},
      {mi::flag_same_byte_order, 1},            {mi::flag_log_queue, 0},
      {mi::flag_support_asynchronous_TarvikCopy, 0}, {mi::support_LogRecord, 0},
      {mi::record_used, 0},
  };
  for (const auto& f : flags) EXPECT_EQ(info.u8(f.off), f.v) << f.off;
  // Everything not named above was zeroed.
  std::set<size_t> named;
  // Collects the offsets that hold parsed values, so the sweep below can leave them out.
  // Neighbouring fields are marked as one stretch, such as 12 bytes from controller_version_MAJOR
  // on. A new field in the parser needs an entry here, or the sweep reports it.
  auto mark = [&](size_t off, size_t n) {
    for (size_t i = 0; i < n; ++i) named.insert(off + i);
  };
  mark(mi::productNumber, 16); mark(mi::modelName, 20); mark(mi::version, 6);
  mark(mi::controller_version_MAJOR, 12); mark(mi::FPGA_Version, 12); mark(mi::boardQty, 16);
  mark(mi::machine_DNS, 8); mark(mi::portQty_per_Row, 1); mark(mi::deviceType, 1); mark(mi::machineType, 1);
  mark(4, 2); mark(11, 1); mark(608, 4); mark(613, 4);
  for (size_t i = 0; i < MACHINE_INFO::SIZE; ++i) {
    if (!named.count(i)) {
      EXPECT_EQ(info.raw[i], 0) << i;
    }
  }

  // The word at 0x2A wins when it is not 0.
  put_LE_u16(block + 0x2A, 0x0022);
  // Parses into the info already filled, so the earlier 11h must be replaced and not kept.
  engine.parse_identify_block(block, &info);
  EXPECT_EQ(info.portQty_per_board(), 0x22u);
}

TEST(Polling, LogFetchedOnceABusyMachineWithoutWindowIsIdle) {
  EngineHarness h("old16");
  ASSERT_TRUE(h.identify());
  h.engine.window_open = 0;
  for (uint32_t n = 1; n <= 3; ++n) h.sim.log_records.push_back({n, Bytes(128, uint8_t(n))});
  const size_t mark = h.sim.frames.size();
  for (const SimStatus& s : {sim_status(1, 3), sim_status(1, 4), sim_status(11, 4), sim_status(0, 0)})
    h.sim.script_status(s);
  // Two cycles more than the four statuses scripted, which leaves the engine room to start on the
  // log after the idle one.
  ASSERT_TRUE(h.run_status_cycles(6));
  const Texts t = h.command_texts(mark);
  // Only "B" while busy; the log fetch starts after the idle status.
  size_t b_seen = 0;
  bool fetched = false;
  for (const std::string& s : t) {
    if (s == "B") {
      ++b_seen;
      continue;
    }
    // The idle status answers the fourth "B", so a command other than "B" seen before that went
    // out while the machine was still busy.
    EXPECT_GE(b_seen, 4u) << s;
    if (s.rfind("W 17", 0) == 0) fetched = true;
  }
  // Without this the loop would also pass if nothing but "B" had been sent.
  EXPECT_TRUE(fetched);
}
