// The polling state machine and the port reads against the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/hooks.h"
#include "engine_harness.h"

namespace {

// An identified engine whose machine now plays the given statuses.
struct Polling {
  EngineHarness h;
  // Index of the first frame sent after the identification. commands() starts here, so the
  // expected lists below begin with the first "B" of the polling.
  size_t mark = 0;
  explicit Polling(const SimProfile& p, bool window = true) : h(p) {
    EXPECT_TRUE(h.identify());
    // Set after identify(), and the mark and the emptied deliveries come last, so neither the
    // identification's frames nor its deliveries reach the expectations of a test.
    h.engine.window_open = window ? 1 : 0;
    mark = h.sim.frames.size();
    h.deliveries.clear();
  }
  explicit Polling(const char* name, bool window = true) : Polling(profile_named(name), window) {}
  // Queues all the statuses first, then runs one status cycle for each. The run ends with the next
  // request already out, so the lists expected below hold one "B" more than the statuses played:
  // one status gives {"B", "B"}. An ASSERT that fails in here leaves play() alone; the calling
  // test goes on.
  void play(std::initializer_list<SimStatus> list, int extra_cycles = 0) {
    for (const SimStatus& s : list) h.sim.script_status(s);
    ASSERT_TRUE(h.run_status_cycles(int(list.size()) + extra_cycles));
  }
  std::vector<std::string> commands() const { return h.command_texts(mark); }
};

// With the log on, "W 17" fetches could appear between the statuses. Switching it off lets a test
// compare the whole command list exactly.
SimProfile no_log(const char* name) {
  SimProfile p = profile_named(name);
  p.log_supported = false;
  return p;
}

}  // namespace

// Function codes 0 and 29 both count as idle: even with a window open, no port read may follow the
// status.
TEST(Polling, IdleMachineSendsOnlyStatus) {
  for (uint8_t f : {uint8_t(0), uint8_t(29)}) {
    SCOPED_TRACE(int(f));
    Polling t(no_log("old16"));
    t.h.sim.current_status = sim_status(f, 0);
    ASSERT_TRUE(t.h.run_status_cycles(5));
    const std::vector<std::string> c = t.commands();
    for (const std::string& s : c) EXPECT_EQ(s, "B");
    // Five answered requests and the one that follows the last answer.
    EXPECT_GE(c.size(), 6u);
    // Checks the raw frame as well as its text: the fourth byte is the letter 'B' (42h), and the
    // last is the sum of the four before it, 40h + 00h + 02h + 42h = 84h.
    for (size_t i = 0; i < t.h.sim.frames.size() - t.mark; ++i)
      EXPECT_EQ(t.h.sim.frames[t.mark + i], (Bytes{0x40, 0x00, 0x02, 0x42, 0x84}));
  }
}

TEST(Polling, StatusDeliveredAsReceived) {
  Polling t(no_log("old16"));
  SimStatus s = sim_status(0, 0);
  // Four different bytes, so a counter read in the wrong byte order cannot pass by chance.
  s.counters[0] = 0x01020304;
  s.option_bits = 0x5A;
  t.h.sim.script_status(s);
  ASSERT_TRUE(t.h.run_status_cycles(1));
  ASSERT_GE(t.h.deliveries.size(), 2u);
  // The clear must come before the first status. The status then carries the machine's bytes
  // unchanged, while the engine keeps its own decoded copy in machine_status.
  EXPECT_EQ(t.h.deliveries[0].kind, uint32_t(PORT_DATA_CLEAR));
  const Delivery& d = t.h.deliveries[1];
  EXPECT_EQ(d.kind, uint32_t(PORT_DATA_STATUS));
  EXPECT_EQ(d.records, t.h.sim.status_bytes());
  EXPECT_EQ(t.h.engine.machine_status.counter(0), 0x01020304u);
  EXPECT_EQ(t.h.engine.machine_status.option_bits(), 0x5A);
}

TEST(Polling, CopyJobThroughItsStates) {
  SimProfile eight = no_log("old16");
  // Eight records of 114 bytes fit one page, so each full read gives a single delivery here. The
  // 16-port machine below needs two pages for the same states and delivers 22 and 24 in pairs.
  eight.maxDeviceQty = 8;
  Polling one_page(eight);
  one_page.play({sim_status(1, 1), sim_status(1, 3), sim_status(1, 4), sim_status(1, 4), sim_status(1, 4),
                 sim_status(1, 6), sim_status(0, 0)});
  EXPECT_EQ(one_page.h.kinds(), (std::vector<uint32_t>{21, 22, 22, 23, 23, 24}));

  Polling t(no_log("old16"));
  t.play({sim_status(1, 1), sim_status(1, 3), sim_status(1, 4), sim_status(1, 4), sim_status(1, 4),
          sim_status(1, 6), sim_status(0, 0)});
  // One group per status: master 21, wait 22 22, first working status 22 22, progress 23, 23,
  // result 24 24. The first status in state 4 still reads the full records, because the state has
  // just changed; progress starts with the second.
  EXPECT_EQ(t.h.kinds(), (std::vector<uint32_t>{21, 22, 22, 22, 22, 23, 23, 24, 24}));
  // The numbers after "E" are hexadecimal: record type, first port in two bytes counted from 1,
  // and the count. "E 01 00 09 08" asks for type 1, ports 9 to 16, which are delivered with
  // first_port 8.
  const std::vector<std::string> expected = {
      "B", "E 01 00 01 01",                                       // master
      "B", "E 01 00 01 08", "E 01 00 09 08",                      // wait target
      "B", "E 01 00 01 08", "E 01 00 09 08",                      // into working
      "B", "E 03 00 01 10",                                       // progress
      "B", "E 03 00 01 10",
      "B", "E 01 00 01 08", "E 01 00 09 08",                      // result
      "B", "B"};
  EXPECT_EQ(t.commands(), expected);
  const Delivery master = t.h.described()[0];
  EXPECT_EQ(master.descriptor.record_type, 1u);
  EXPECT_EQ(master.descriptor.first_port, 0u);
  EXPECT_EQ(master.descriptor.record_count, 1u);
  EXPECT_EQ(master.records, SimMachine::default_record(1, 0, 114));
}

// Joining a job already at work: the first status reads both pages but delivers nothing, the
// second reads them again and delivers 22 22, and the third moves on to progress, 23. The repeated
// pair of "E 01" reads is therefore expected.
TEST(Polling, FirstStatusInWorkingReadsWithoutDelivering) {
  Polling t(no_log("old16"));
  t.play({sim_status(1, 4), sim_status(1, 4), sim_status(1, 4)});
  EXPECT_EQ(t.h.kinds(), (std::vector<uint32_t>{22, 22, 23}));
  const std::vector<std::string> expected = {"B", "E 01 00 01 08", "E 01 00 09 08", "B", "E 01 00 01 08",
                                             "E 01 00 09 08", "B", "E 03 00 01 10", "B"};
  EXPECT_EQ(t.commands(), expected);
}

TEST(Polling, PowerOffOncePerChange) {
  Polling t(no_log("old16"));
  t.play({sim_status(1, 4), sim_status(1, 4), sim_status(1, 7), sim_status(1, 7)});
  // The 22 22 come from the second status in state 4. The first status in state 7 gives 12, and
  // the second, with the state unchanged, gives nothing.
  EXPECT_EQ(t.h.kinds(), (std::vector<uint32_t>{22, 22, 12}));
}

// Without a window, this machine's port records are neither read nor delivered, whether a copy (1)
// or another function (11) is running.
TEST(Polling, NoWindowMeansOnlyStatusWhileBusy) {
  Polling t(no_log("old16"), false);
  t.play({sim_status(1, 1), sim_status(1, 3), sim_status(1, 4), sim_status(11, 4)});
  for (const std::string& s : t.commands()) EXPECT_EQ(s, "B");
  EXPECT_TRUE(t.h.kinds().empty());
}

// Asks the rule directly, with no simulated machine: function and state are written into bytes 2
// and 3 of the raw status. Step 40 leads on to the log and 10 passes it by. With the log
// supported, functions 1, 4, 5, 84 and 85 pass it by in their working states; 1 in state 3 or 6,
// and 23 even in state 4, do not. Without log support the answer is 10.
TEST(Polling, EndRuleSkipsLogWhileCopyFamilyWorks) {
  struct Case { uint8_t f, s; uint8_t log; uint32_t next; };
  const Case cases[] = {
      {1, 4, 1, 10},  {4, 13, 1, 10}, {5, 14, 1, 10}, {84, 4, 1, 10}, {85, 14, 1, 10},
      {23, 4, 1, 40}, {1, 3, 1, 40},  {1, 6, 1, 40},  {11, 4, 1, 40}, {1, 6, 0, 10},
  };
  MACHINE_INFO info;
  COMMAND_MACHINE e(&info);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + "/" + std::to_string(c.s));
    e.machine_status.raw[2] = c.f;
    e.machine_status.raw[3] = c.s;
    e.log_supported = c.log;
    EXPECT_EQ(e.end_rule_step(), c.next);
  }
}

TEST(Polling, NoLogFetchWhileCopyWorksButDuringBurnIn) {
  for (uint8_t f : {uint8_t(1), uint8_t(23)}) {
    SCOPED_TRACE(int(f));
    // Takes the profile as it is, since no_log() would remove the very fetches counted here.
    Polling t("old16");
    // Records waiting in the machine give the engine something to fetch; without them a count of 0
    // would prove little for function 1.
    for (uint32_t n = 1; n <= 4; ++n) t.h.sim.log_records.push_back({n, Bytes(128, uint8_t(n))});
    t.play({sim_status(f, 4), sim_status(f, 4), sim_status(f, 4)});
    size_t fetches = 0;
    // rfind with position 0 tests whether the text starts with "W 17", whatever parameters follow.
    for (const std::string& s : t.commands())
      if (s.rfind("W 17", 0) == 0) ++fetches;
    if (f == 1)
      EXPECT_EQ(fetches, 0u);
    else
      EXPECT_GT(fetches, 0u);
  }
}

// Machines of this profile are read with "I", window or not, and already at the first status of a
// new function. Two statuses therefore give two deliveries.
TEST(Polling, Log256MachineReadsPortInformationWithoutWindow) {
  Polling t(no_log("log256"), false);
  t.play({sim_status(1, 4), sim_status(1, 4)});
  const std::vector<std::string> expected = {"B", "I 41 00", "B", "I 41 00", "B"};
  EXPECT_EQ(t.commands(), expected);
  ASSERT_EQ(t.h.kinds(), (std::vector<uint32_t>{33, 33}));
  const Delivery d = t.h.described()[1];
  EXPECT_EQ(d.descriptor.record_type, 20u);
  EXPECT_EQ(d.descriptor.first_port, 0u);
  EXPECT_EQ(d.descriptor.record_count, 24u);
  // 24 ports of 16 bytes each, 384 bytes in one reply.
  EXPECT_EQ(d.descriptor.data_length, 24u * 16u);
  EXPECT_EQ(d.records, SimMachine::default_record(0x41, 0, 24 * 16));
}

// One status is enough, as this family does not wait until the function is known: cmds[1] is
// whatever directly follows the first "B". A kind of 0 marks a function with no read, where the
// next "B" follows instead.
TEST(Polling, Log256MachineChoiceByFunction) {
  struct Case { uint8_t f; std::string command; uint32_t kind; };
  const std::vector<Case> cases = {
      {1, "I 41 00", 33},   {9, "I 41 00", 33},  {24, "I 33 00", 33}, {58, "I 33 00", 33},
      {12, "I 34 00", 33},  {89, "I 34 00", 33}, {21, "I 36 00", 33}, {81, "I 36 00", 33},
      {14, "E 06 00 01 18", 25}, {59, "E 01 00 01 08", 26}, {16, "E 05 00 01 18", 28},
      {79, "E 01 00 01 08", 34}, {40, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.f));
    Polling t(no_log("log256"), false);
    t.play({sim_status(c.f, 4)});
    const std::vector<std::string> cmds = t.commands();
    ASSERT_GE(cmds.size(), 2u);
    if (c.kind == 0) {
      EXPECT_EQ(cmds[1], "B");
      EXPECT_TRUE(t.h.kinds().empty());
      continue;
    }
    EXPECT_EQ(cmds[1], c.command);
    ASSERT_FALSE(t.h.kinds().empty());
    EXPECT_EQ(t.h.kinds()[0], c.kind);
  }
}

// The kind depends on the function and not just on the records read: 24, 80, 81 and 82 send the
// same two "E 01" pages, yet deliver 26, 30, 31 and 32.
TEST(Polling, PortReadChoiceByFunction) {
  struct Case { uint8_t f; std::vector<std::string> reads; uint32_t kind; };
  const std::vector<Case> cases = {
      {6, {"E 04 00 01 10"}, 29},
      {14, {"E 06 00 01 10"}, 25},
      {24, {"E 01 00 01 08", "E 01 00 09 08"}, 26},
      {59, {"E 01 00 01 08", "E 01 00 09 08"}, 26},
      {11, {"E 07 00 01 10"}, 27},
      {16, {"E 05 00 01 10"}, 28},
      {21, {"I 36 00"}, 33},
      {80, {"E 01 00 01 08", "E 01 00 09 08"}, 30},
      {81, {"E 01 00 01 08", "E 01 00 09 08"}, 31},
      {82, {"E 01 00 01 08", "E 01 00 09 08"}, 32},
      {20, {}, 0},
      {40, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.f));
    Polling t(no_log("old16"));
    t.play({sim_status(c.f, 4), sim_status(c.f, 4)});
    // The first status of these functions only makes the function known, so the reads come after
    // the second "B".
    std::vector<std::string> expected = {"B", "B"};
    expected.insert(expected.end(), c.reads.begin(), c.reads.end());
    expected.push_back("B");
    EXPECT_EQ(t.commands(), expected);
    if (c.kind) {
      ASSERT_FALSE(t.h.kinds().empty());
      EXPECT_EQ(t.h.kinds()[0], c.kind);
    } else {
      EXPECT_TRUE(t.h.kinds().empty());
    }
  }
}

// A page holds as many whole records as fit in 1010 bytes: 8 of 114 bytes, or 11 of 90 bytes,
// which splits 16 ports into 11 (0Bh) and 5. On dev15 the range leaves out port 0, so the command
// starts at 2 and the delivery at 1.
TEST(Polling, PageSplits) {
  struct Case { const char* profile; uint8_t f; std::vector<std::string> reads; std::vector<uint32_t> firsts;
                std::vector<uint32_t> counts; };
  const std::vector<Case> cases = {
      {"old16", 24, {"E 01 00 01 08", "E 01 00 09 08"}, {0, 8}, {8, 8}},
      {"old16_90", 24, {"E 01 00 01 0B", "E 01 00 0C 05"}, {0, 11}, {11, 5}},
      {"dev15", 11, {"E 07 00 02 08"}, {1}, {8}},
      {"new32", 6, {"E 04 00 01 20"}, {0}, {32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Polling t(no_log(c.profile));
    t.play({sim_status(c.f, 4), sim_status(c.f, 4)});
    std::vector<std::string> expected = {"B", "B"};
    expected.insert(expected.end(), c.reads.begin(), c.reads.end());
    expected.push_back("B");
    EXPECT_EQ(t.commands(), expected);
    const std::vector<uint32_t> k = t.h.kinds();
    ASSERT_EQ(k.size(), c.firsts.size());
    size_t i = 0;
    for (const Delivery& d : t.h.described()) {
      EXPECT_EQ(d.descriptor.first_port, c.firsts[i]);
      EXPECT_EQ(d.descriptor.record_count, c.counts[i]);
      ++i;
    }
  }
}

TEST(Polling, ProgressOfThirtyTwoPortsInOnePage) {
  Polling t(no_log("new32"));
  t.play({sim_status(1, 4), sim_status(1, 4), sim_status(1, 4)});
  const std::vector<std::string> c = t.commands();
  // The last command is the "B" that ends the run, so the last read is the one before it.
  EXPECT_EQ(c[c.size() - 2], "E 03 00 01 20");
  const Delivery d = t.h.described().back();
  EXPECT_EQ(d.kind, uint32_t(PORT_DATA_WORKING));
  EXPECT_EQ(d.descriptor.record_count, 32u);
  EXPECT_EQ(d.records.size(), 32u * 12u);
  // Compares the record of the last port, 31, at offset 12 * 31 = 372; a page cut short or shifted
  // would show there.
  EXPECT_EQ(Bytes(d.records.begin() + 12 * 31, d.records.end()), SimMachine::default_record(3, 31, 12));
}

// Records of 90 bytes on the wire reach the window widened to 114.
TEST(Polling, OldRecordsDeliveredAs114) {
  Polling t(no_log("old16_90"));
  t.play({sim_status(24, 4), sim_status(24, 4)});
  ASSERT_EQ(t.h.kinds().size(), 2u);
  const Delivery d = t.h.described()[1];
  ASSERT_EQ(d.kind, uint32_t(PORT_DATA_FORMAT));
  ASSERT_EQ(d.records.size(), 5u * 114u);
  uint8_t expected[114];
  // The second page starts at port 11, so its second record, bytes 114 to 227 of the delivery,
  // belongs to port 12.
  const Bytes raw = SimMachine::default_record(1, 12, 90);
  convert_port_record_90_to_114(raw.data(), expected);
  EXPECT_EQ(Bytes(d.records.begin() + 114, d.records.begin() + 228), Bytes(expected, expected + 114));
}

// With no ports the engine still asks once, with a count of 0, and delivers an empty description,
// so a receiver must cope with record_count 0.
TEST(Polling, EmptyPortRangeStillSendsOnePage) {
  SimProfile p = no_log("old16");
  p.maxDeviceQty = 0;
  Polling t(p);
  t.play({sim_status(24, 4), sim_status(24, 4)});
  EXPECT_EQ(t.commands(), (std::vector<std::string>{"B", "B", "E 01 00 01 00", "B"}));
  ASSERT_EQ(t.h.kinds(), (std::vector<uint32_t>{26}));
  EXPECT_EQ(t.h.described()[0].descriptor.record_count, 0u);
}

TEST(Polling, ShortReplyDeliversTheRecordsItHolds) {
  Polling t(no_log("old16"));
  SimFaultEntry f;
  f.fault = SimFault::TRUNCATE;
  f.letter = 'E';
  // 392 bytes: three whole records and 50 bytes of a fourth. record_count counts the whole ones,
  // while the delivered bytes keep the rest.
  f.keep_bytes = 3 * 114 + 50;
  t.h.sim.add_fault(f);
  t.play({sim_status(24, 4), sim_status(24, 4)});
  ASSERT_EQ(t.h.kinds().size(), 2u);
  const std::vector<Delivery> d = t.h.described();
  EXPECT_EQ(d[0].descriptor.record_count, 3u);
  EXPECT_EQ(d[0].records.size(), 3u * 114u + 50u);  // the bytes it held
  EXPECT_EQ(d[1].descriptor.record_count, 8u);
  // Pages still advance by the count asked for.
  EXPECT_EQ(d[1].descriptor.first_port, 8u);
}

// A reply that never comes is waited for 6 seconds, then the same page is asked for again. The
// lost page is delivered once, so two deliveries remain.
TEST(Polling, LostReplyRepeatedAfterSixSeconds) {
  Polling t(no_log("old16"));
  t.h.sim.add_fault(SimFault::DROP, 'E');
  const uint32_t start = t.h.clock.tick_ms();
  t.play({sim_status(24, 4), sim_status(24, 4)});
  const std::vector<std::string> expected = {"B", "B", "E 01 00 01 08", "E 01 00 01 08", "E 01 00 09 08", "B"};
  EXPECT_EQ(t.commands(), expected);
  EXPECT_EQ(t.h.engine.count_time_out, 1u);
  EXPECT_GE(t.h.clock.tick_ms() - start, 6000u);
  EXPECT_EQ(t.h.kinds().size(), 2u);
}

// Unlike a lost reply, a damaged one has arrived, so the page is asked for again without the 6
// second wait.
TEST(Polling, DamagedReplyRepeatedAtOnce) {
  Polling t(no_log("old16"));
  t.h.sim.add_fault(SimFault::DAMAGE_CHECKSUM, 'E');
  const uint32_t start = t.h.clock.tick_ms();
  t.play({sim_status(24, 4), sim_status(24, 4)});
  const std::vector<std::string> expected = {"B", "B", "E 01 00 01 08", "E 01 00 01 08", "E 01 00 09 08", "B"};
  EXPECT_EQ(t.commands(), expected);
  EXPECT_LT(t.h.clock.tick_ms() - start, 100u);
  EXPECT_EQ(t.h.kinds().size(), 2u);
  bool logged = false;
  // Length 917 is 8 records of 114 bytes, 912, and 5 bytes of frame around them. cmd[4] and cmd[5]
  // are the record type and the high byte of the first port.
  for (const std::string& l : t.h.lines)
    if (l.find("[Wrong CheckSUM] CMD:E,cmd[4]=1,cmd[5]=0, length=917") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

TEST(Polling, LateReplyTakenWhenItComes) {
  Polling t(no_log("old16"));
  SimFaultEntry f;
  f.fault = SimFault::LATE;
  f.letter = 'B';
  // Below the 6 second time-out, so the engine must keep waiting: a second "B" sent too early
  // would show as an extra command and in count_time_out.
  f.late_ms = 3000;
  t.h.sim.add_fault(f);
  t.play({sim_status(0, 0)});
  EXPECT_EQ(t.h.engine.count_time_out, 0u);
  EXPECT_EQ(t.commands(), (std::vector<std::string>{"B", "B"}));
}

// Function 1 in state 4 with a window open leads to port reads on the other machines here; this
// type gets none.
TEST(Polling, BusyDeviceType51ReturnsToHead) {
  Polling t(no_log("dev51"));
  t.play({sim_status(1, 4), sim_status(1, 4)});
  for (const std::string& s : t.commands()) EXPECT_EQ(s, "B");
  EXPECT_EQ(t.h.engine.step, 11u);
}

TEST(Polling, ClearDeliveredOncePerProgram) {
  EngineHarness a("old16");
  ASSERT_TRUE(a.identify());
  EngineHarness b("new32");  // its set-up resets the flag; both engines share it
  ASSERT_TRUE(b.identify());
  a.engine.window_open = 1;
  b.engine.window_open = 1;
  // The clock hook is shared by the whole program, so it must point at the clock of the harness
  // about to run.
  hooks().clock.set(returning(&a.clock));
  ASSERT_TRUE(a.run_status_cycles(2));
  hooks().clock.set(returning(&b.clock));
  ASSERT_TRUE(b.run_status_cycles(2));
  size_t clears_a = 0, clears_b = 0;
  for (const Delivery& d : a.deliveries) clears_a += d.kind == PORT_DATA_CLEAR;
  for (const Delivery& d : b.deliveries) clears_b += d.kind == PORT_DATA_CLEAR;
  // Engine a runs first and uses up the shared flag, so b gets no clear of its own. Running b
  // first would turn the counts round.
  EXPECT_EQ(clears_a, 1u);
  EXPECT_EQ(clears_b, 0u);
  EXPECT_EQ(a.deliveries.front().kind, uint32_t(PORT_DATA_CLEAR));
  hooks().clock.set(returning(&b.clock));
}

TEST(Polling, DisconnectStopsAtOnce) {
  Polling t(no_log("old16"));
  t.play({sim_status(0, 0)});
  t.h.engine.disconnect();
  const size_t frames = t.h.sim.frames.size();
  // 20 seconds at 1 ms a tick, well past the 6 second time-out, so a late repeat would show as
  // well as a new status.
  t.h.tick(20000);
  EXPECT_EQ(t.h.sim.frames.size(), frames);
  EXPECT_TRUE(t.h.has_line("Device disconnect ! "));
}

TEST(Polling, PortInformationTrailerByteOrderOfOldMachines) {
  // deviceType 16 reads the I trailer big-endian, every other old machine little-endian.
  for (const char* name : {"dev16", "old16"}) {
    SCOPED_TRACE(name);
    Polling t(no_log(name));
    // The first status only makes function 21 known; the other two read and deliver, hence two
    // deliveries.
    t.play({sim_status(21, 4), sim_status(21, 4), sim_status(21, 4)});
    // A trailer read in the wrong byte order would count as a CRC error. The last check makes sure
    // the simulated machine really uses a different order for each profile.
    EXPECT_EQ(t.h.engine.count_crc_error, 0u);
    EXPECT_EQ(t.h.kinds(), (std::vector<uint32_t>{33, 33}));
    EXPECT_EQ(t.h.sim.i_trailer_little_endian(), std::string(name) != "dev16");
  }
}

TEST(Polling, ReconnectIdentifiesAgain) {
  Polling t(no_log("old16"));
  t.play({sim_status(0, 0)});
  t.h.engine.disconnect();
  const size_t mark = t.h.sim.frames.size();
  // The loop below stops at the first event, so those of the first identification must go.
  t.h.events.clear();
  t.h.connect();
  for (int i = 0; i < 20000 && t.h.events.empty(); ++i) t.h.tick();
  ASSERT_EQ(t.h.events.size(), 1u);
  EXPECT_EQ(t.h.command_texts(mark).front(), "A");
  // The window was open before the disconnect; identifying again leaves it closed, and it has to
  // be opened anew.
  EXPECT_EQ(t.h.engine.window_open, 0);
}
