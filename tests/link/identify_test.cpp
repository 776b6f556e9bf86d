// The identification against the simulated machine: old and new forms, the
// firmware rule, boards, texts and the wait of the first step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "engine_harness.h"

// The reference run for the old form: no "a" follows "A", and the command list is exact, so an
// added, missing or reordered step fails here. The engine must end in PHASE_POLL at step 0, ready
// for the status cycle, after a single event.
TEST(Identify, OldOnlyMachine) {
  EngineHarness h("old16");
  ASSERT_TRUE(h.identify());
  const std::vector<std::string> expected = {"A", "W 01", "W 02", "W 03 01 00 01", "W 04", "W 14", "W 16", "W 15"};
  EXPECT_EQ(h.command_texts(), expected);
  // Frames byte for byte: "A" and the board read.
  EXPECT_EQ(h.sim.frames[0], (Bytes{0x40, 0x00, 0x02, 0x41, 0x83}));
  // The sum covers the board request's arguments as well: 40h + 06h + 57h + 03h + 01h + 00h + 01h
  // = A2h.
  EXPECT_EQ(h.sim.frames[3], (Bytes{0x40, 0x00, 0x06, 0x57, 0x03, 0x01, 0x00, 0x01, 0xA2}));
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].code, uint32_t(EVENT_IDENTIFIED));
  EXPECT_EQ(h.events[0].argument, 4u);
  EXPECT_EQ(h.info.machineID(), "SIM0000016");
  EXPECT_EQ(h.info.modelName(), "SIM-DUP16");
  EXPECT_EQ(h.info.version(), "v2.50.1");
  EXPECT_EQ(h.info.controller_version_MAJOR(), 2);
  EXPECT_EQ(h.info.controller_version_SUB(), 50);
  EXPECT_EQ(h.info.controller_version_MINOR(), 1);
  EXPECT_EQ(h.info.maxDeviceQty(), 16u);
  EXPECT_EQ(h.info.deviceType(), 2);
  EXPECT_EQ(h.info.flag_port_record_114(), 1);
  EXPECT_EQ(h.info.flag_controller_little_endian(), 0);
  EXPECT_EQ(h.info.flag_same_byte_order(), 0);
  EXPECT_EQ(h.info.support_LogRecord(), 1);
  EXPECT_EQ(h.info.Machine_LOG_startNo(), 1u);
  EXPECT_EQ(h.info.nickName(), "Bench 1");
  EXPECT_EQ(h.info.u8(mi::record_used), 0);
  EXPECT_TRUE(h.has_line("Device connect ! "));
  EXPECT_TRUE(h.has_line("deviceType  = [2]"));
  EXPECT_TRUE(h.has_line("version     = [v2.50.1]"));
  EXPECT_TRUE(h.has_line("maxDeviceQty             = 16"));
  EXPECT_TRUE(h.has_line("flag_support_HARDWARE_CHECK_HDD_EXIST = 00h"));
  EXPECT_TRUE(h.has_line("flag_support_probe_machine_sensor = 0"));
  EXPECT_TRUE(h.has_line("Machine ID: [SIM0000016]"));
  EXPECT_TRUE(h.has_line("boardQty          = 1"));
  EXPECT_TRUE(h.has_line("Board List:"));
  EXPECT_TRUE(h.has_line("01 BOARD-01,REV1, [FPGA:100], 256MB, totalDeviceQty=16,1 Build[1000]"));
  EXPECT_TRUE(h.has_line("============================="));
  EXPECT_TRUE(h.has_line("nickName = [Bench 1]"));
  EXPECT_TRUE(h.has_line("LOG_startNo=1"));
  EXPECT_TRUE(h.has_line("LOG_qty    =1"));
  EXPECT_EQ(h.engine.board_table[0].FPGA_version, 0x100u);
  EXPECT_EQ(h.engine.board_table[0].build, 1000u);
  EXPECT_EQ(h.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  EXPECT_EQ(h.engine.step, 0u);
}

// After "A" the engine asks "a", whose block brings fields the old reply leaves empty, such as the
// product number. The version without its leading "v" shows that the block's text replaced the old
// one. The expected same-order flag holds when the test runs on a little-endian computer.
TEST(Identify, NewMachineWhoseBlockPasses) {
  EngineHarness h("new32");
  ASSERT_TRUE(h.identify());
  const std::vector<std::string> texts = h.command_texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "A");
  EXPECT_EQ(texts[1], "a");
  EXPECT_EQ(h.info.productNumber(), "PN-0032");
  EXPECT_EQ(h.info.version(), "2.50.1");
  EXPECT_EQ(h.info.maxDeviceQty(), 32u);
  EXPECT_EQ(h.info.boardQty(), 2u);
  EXPECT_EQ(h.info.portQty_per_board(), 16u);
  EXPECT_EQ(h.info.deviceType(), 7);
  EXPECT_EQ(h.info.machineType(), 6);
  EXPECT_EQ(h.info.u32(mi::FPGA_Version), 0x1234u);
  EXPECT_EQ(h.info.u16(mi::machine_DNS), 0x0A0B);
  EXPECT_EQ(h.info.u16(mi::machine_DNS + 6), 0x1011);
  EXPECT_EQ(h.info.flag_controller_little_endian(), 1);
  EXPECT_EQ(h.info.flag_same_byte_order(), 1);
  EXPECT_EQ(h.info.machineID(), "SIM0000032");
  EXPECT_EQ(h.events.size(), 1u);
  // The dump arrives as one debug line with many line breaks inside, so it is found by how it
  // starts and then searched for single entries.
  bool dump_seen = false;
  for (const std::string& l : h.lines)
    if (l.rfind("          productNumber: [PN-0032]\n          modelName:     [SIM-DUP32]\n", 0) == 0) {
      dump_seen = true;
      EXPECT_NE(l.find("          Version:       2.50.1\n"), std::string::npos);
      EXPECT_NE(l.find("          machine DNS = 0A0B 0C0D 0E0F 1011\n\n"), std::string::npos);
      EXPECT_NE(l.find("          Controller is Little-Endian Type\n"), std::string::npos);
      EXPECT_NE(l.find("Both Controller and Computer are the same BYTE-Endian Type\n\n\n"), std::string::npos);
    }
  EXPECT_TRUE(dump_seen);
  EXPECT_TRUE(h.has_line("byte_order=12345678h"));
}

// When the block's CRC does not match, identification still completes on the values of the old
// reply: the version keeps its "v", the product number stays empty and the queue flag stays set.
TEST(Identify, NewMachineWhoseBlockFailsKeepsTheOldReply) {
  SimProfile p = profile_named("new32_badcrc");
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  const Bytes block = h.sim.identify_block();
  char expected[64];
  // The value named in the line is the four bytes at FCh of the block, read little-endian.
  std::snprintf(expected, sizeof expected, "ERROR ! crc32 shall be %Xh\r\n", get_LE_u32(block.data() + 0xFC));
  EXPECT_TRUE(h.has_line(expected));
  EXPECT_EQ(h.info.flag_log_queue(), 1);
  EXPECT_EQ(h.info.productNumber(), "");
  EXPECT_EQ(h.info.version(), "v2.50.1");
  EXPECT_EQ(h.info.maxDeviceQty(), 32u);
}

// The counterpart of the failing block: the queue flag is 1 there because the old reply stands,
// and 0 here because the accepted block overrides it.
TEST(Identify, PassingBlockReplacesQueueFlagOfOldReply) {
  SimProfile p = profile_named("new32");
  p.flag_byte3 = 0x09;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  EXPECT_EQ(h.info.flag_log_queue(), 0);
}

// With no flag bits set, type 2 gets the 114-byte record up to v2.40.6 and not from v2.40.7, while
// type 3 does not get it even at v2.40.6. Bit 01h grants it whatever the version, as for type 3 at
// v2.40.7. Bit 80h selects 256-byte log records; 40h does neither.
TEST(Identify, RecordSizeByFirmwareRule) {
  struct Case { const char* version; uint8_t deviceType; uint8_t flag2; uint8_t expected114; uint8_t log256; };
  const Case cases[] = {
      {"v2.40.6", 2, 0x00, 1, 0}, {"v2.40.7", 2, 0x00, 0, 0}, {"v2.40.6", 3, 0x00, 0, 0},
      {"v1.99.9", 15, 0x00, 1, 0}, {"v2.39.9", 16, 0x00, 1, 0}, {"v3.00.0", 2, 0x00, 0, 0},
      {"v2.40.7", 3, 0x01, 1, 0}, {"v2.50.0", 2, 0x40, 0, 0}, {"v2.50.0", 2, 0x80, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " type " + std::to_string(c.deviceType));
    // Each case starts from a fresh profile, so no flag carries over from the one before.
    SimProfile p = profile_named("old16");
    p.version_text = c.version;
    p.deviceType = c.deviceType;
    p.flag_byte2 = c.flag2;
    EngineHarness h(p);
    ASSERT_TRUE(h.identify());
    EXPECT_EQ(h.info.flag_port_record_114(), c.expected114);
    EXPECT_EQ(h.info.flag_log_record_256(), c.log256);
  }
}

// The machine sends its mark in its own byte order: 78 56 34 12 means little-endian, 12 34 56 78
// big-endian. The same-order flag also depends on the computer running the test, and these
// expectations are for a little-endian one.
TEST(Identify, ByteOrderMarks) {
  struct Case { uint8_t mark[4]; uint8_t little; uint8_t same; };
  const Case cases[] = {{{0x78, 0x56, 0x34, 0x12}, 1, 1}, {{0x12, 0x34, 0x56, 0x78}, 0, 0}};
  for (const Case& c : cases) {
    SimProfile p = profile_named("new32");
    std::memcpy(p.byte_order_mark, c.mark, 4);
    EngineHarness h(p);
    ASSERT_TRUE(h.identify());
    EXPECT_EQ(h.info.flag_controller_little_endian(), c.little);
    EXPECT_EQ(h.info.flag_same_byte_order(), c.same);
  }
}

// For machine type 3 the stored layout is forced to 8 and 8, although the machine reports 6 and
// 12. The debug lines still show the reported numbers, so the log and MACHINE_INFO differ on
// purpose here.
TEST(Identify, SmallLayoutTypesGetEightPerRowAndBoard) {
  SimProfile p = profile_named("old16");
  p.machineType = 3;
  p.portQty_per_Row = 6;
  p.portQty_per_board = 12;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  EXPECT_EQ(h.info.portQty_per_Row(), 8);
  EXPECT_EQ(h.info.portQty_per_board(), 8u);
  EXPECT_TRUE(h.has_line("portQty_per_board = 12"));
  EXPECT_TRUE(h.has_line("portQty_per_Row   = 6"));
}

// Thirty boards take two requests: 25 (19h) from board 1, then 5 from board 26 (1Ah). Boards count
// from 1 but board_table from 0, so board 30 is entry 29, with build 1000 + 29 and FPGA 100h +
// 1Dh.
TEST(Identify, BoardListInPagesOfTwentyFive) {
  SimProfile p = profile_named("old16");
  p.boardQty = 30;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  std::vector<std::string> boards;
  for (const std::string& t : h.command_texts())
    if (t.rfind("W 03", 0) == 0) boards.push_back(t);
  EXPECT_EQ(boards, (std::vector<std::string>{"W 03 01 00 19", "W 03 1A 00 05"}));
  EXPECT_EQ(h.engine.board_table[29].build, 1029u);
  EXPECT_TRUE(h.has_line("30 BOARD-30,REV1, [FPGA:11D], 256MB, totalDeviceQty=16,1 Build[1029]"));
}

// A quantity of 0 still sends one request, with a count of 0, and identification goes on from
// there.
TEST(Identify, NoBoardsStillAsksOnce) {
  SimProfile p = profile_named("old16");
  p.boardQty = 0;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  size_t n = 0;
  for (const std::string& t : h.command_texts())
    if (t.rfind("W 03", 0) == 0) {
      ++n;
      EXPECT_EQ(t, "W 03 01 00 00");
    }
  EXPECT_EQ(n, 1u);
}

// Ten full pages cover boards 1 to 250 and an eleventh asks for the last 6, starting at 251 (FBh).
// boardQty keeps the reported 300, so it cannot serve as the bound for a loop over board_table.
TEST(Identify, MoreThan256BoardsKeepsAtMost256) {
  SimProfile p = profile_named("old16");
  p.boardQty = 300;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify(100000));
  std::vector<std::string> boards;
  for (const std::string& t : h.command_texts())
    if (t.rfind("W 03", 0) == 0) boards.push_back(t);
  ASSERT_EQ(boards.size(), 11u);
  EXPECT_EQ(boards.back(), "W 03 FB 00 06");  // boards 251..256
  EXPECT_EQ(h.engine.board_table[255].build, 1255u);
  EXPECT_EQ(h.info.boardQty(), 300u);
}

// The field's 64 bytes include the closing zero, so 63 characters fit and entry 63 must be 0. The
// engine's own copy of the text is cut the same way.
TEST(Identify, LongMachineIdIsCutTo63) {
  SimProfile p = profile_named("old16");
  p.machine_id = std::string(70, 'M');
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  EXPECT_EQ(h.info.machineID(), std::string(63, 'M'));
  EXPECT_EQ(h.info.u8(mi::machineID + 63), 0);
  EXPECT_EQ(std::string(h.engine.machine_id_text), std::string(63, 'M'));
}

// A name that fills all 20 bytes has no closing zero of its own, so the stored field needs one at
// offset 20, or reading it would run on into what follows.
TEST(Identify, TextFieldsKeptByteForByte) {
  SimProfile p = profile_named("old16");
  p.model_name = "ABCDEFGHIJKLMNOPQRST";  // all 20 bytes used
  p.nickname = std::string(56, 'n');
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  EXPECT_EQ(h.info.modelName(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(h.info.nickName(), std::string(56, 'n'));
  EXPECT_EQ(h.info.u8(mi::modelName + 20), 0);
}

// Without log support the sequence stops after W 14; the W 16 and W 15 that end the reference run
// are not sent.
TEST(Identify, NoLogSupportSkipsLogNumbers) {
  SimProfile p = profile_named("old16");
  p.log_supported = false;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  const std::vector<std::string> t = h.command_texts();
  EXPECT_EQ(t.back(), "W 14");
  EXPECT_EQ(h.info.support_LogRecord(), 0);
  EXPECT_EQ(h.engine.log_supported, 0);
}

// The wait looks at the seconds field of the local time, not at ticks, so it has to work across
// the minute: from 59 the second step lands on 1. A plain "start + 2 or more" comparison would
// wait for 61 and never finish.
TEST(Identify, WaitsForTheSecondsFieldToAdvanceByTwo) {
  struct Case { int start_second; int end_second; };
  const Case cases[] = {{10, 12}, {59, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_second);
    EngineHarness h(*find_sim_profile("old16"), LocalTime{2024, 5, 17, 10, 20, c.start_second, 0, 5});
    h.connect();
    int second_at_A = -1;
    // No frame is sent during the wait, so the first one to appear marks its end. One tick is 1
    // ms, which lets 5000 ticks cover the two seconds with room to spare.
    for (int i = 0; i < 5000 && second_at_A < 0; ++i) {
      h.tick();
      if (!h.sim.frames.empty()) second_at_A = h.clock.local_time().second;
    }
    EXPECT_EQ(second_at_A, c.end_second);
    // Not before the second came: ~2 s after the start.
    EXPECT_GE(h.clock.tick_ms(), 1000u + 2000u);
    // The tick count is 1000 at the start; 10 ms of slack is left for the steps around the wait.
    EXPECT_LE(h.clock.tick_ms(), 1000u + 2010u);
  }
}

// The first W command loses its reply, so W 01 appears twice in a row and the ID then comes from
// the repeat. The larger tick limit leaves room for the 6000 ticks spent waiting.
TEST(Identify, LostReplyRepeatedAfterSixSeconds) {
  EngineHarness h("old16");
  h.sim.add_fault(SimFault::DROP, 'W');
  ASSERT_TRUE(h.identify(40000));
  const std::vector<std::string> t = h.command_texts();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[1], "W 01");
  EXPECT_EQ(t[2], "W 01");
  EXPECT_EQ(h.engine.count_time_out, 1u);
  EXPECT_EQ(h.info.machineID(), "SIM0000016");
}
