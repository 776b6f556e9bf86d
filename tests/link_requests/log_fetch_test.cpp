// The log fetch against the simulated machine: which records are asked for in
// which cycle, the acknowledgements of queue mode, record sizes and checks,
// and what happens to a record the PC could not store.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "common/crc.h"
#include "rig.h"

namespace {

Bytes record_bytes(uint32_t number, size_t size) {
  Bytes r(size);
  for (size_t i = 0; i < size; ++i) r[i] = uint8_t(number * 7 + i);
  return r;
}

void hold_records(Rig& rig, uint32_t first, uint32_t count) {
  size_t size = rig.sim.profile.log_record_256() ? 256 : 128;
  rig.sim.log_records.clear();
  for (uint32_t n = first; n < first + count; ++n) rig.sim.log_records.push_back({n, record_bytes(n, size)});
}

// The W 0x17 numbers and W 0x1C acknowledgements of each cycle, by the
// status polls that separate them.
std::vector<std::vector<int64_t>> log_commands_by_cycle(const Rig& rig) {
  std::vector<std::vector<int64_t>> cycles(1);
  for (const Bytes& f : rig.all_frames()) {
    if (f == status_poll()) {
      if (!cycles.back().empty()) cycles.emplace_back();
      continue;
    }
    if (f.size() >= 10 && f[3] == 'W' && f[4] == 0x17)
      cycles.back().push_back(int64_t(get_BE_u32(f.data() + 5)));
    else if (f.size() == 6 && f[3] == 'W' && f[4] == 0x1C)
      cycles.back().push_back(-1);  // acknowledgement
  }
  if (cycles.back().empty()) cycles.pop_back();
  return cycles;
}

struct FetchCase {
  const char* name;
  const char* profile;
  uint32_t first, count;
  uint32_t last_stored;
  bool any_stored;
  std::vector<std::vector<int64_t>> cycles;  // expected, -1 = W 0x1C
};

class LogFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(LogFetch, AsksForTheMissingRecords) {
  const FetchCase& c = GetParam();
  Rig rig(c.profile);
  rig.start();
  rig.run_cycles(1);
  ASSERT_EQ(rig.engine.log_supported, 1);
  rig.info.set_u32(mi::PC_LOG_lastNo, c.last_stored);
  rig.any_stored = c.any_stored;
  rig.clear_records();
  hold_records(rig, c.first, c.count);
  rig.run_cycles(uint32_t(c.cycles.size()) + 1);
  std::vector<std::vector<int64_t>> got = log_commands_by_cycle(rig);
  if (got.size() > c.cycles.size()) got.resize(c.cycles.size());
  EXPECT_EQ(got, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogFetch,
    ::testing::Values(
        FetchCase{"first_contact", "old16", 1, 100, 0, false, {{1, 2}, {3, 4}, {5, 6}}},
        FetchCase{"all_stored", "old16", 1, 100, 100, true, {}},
        FetchCase{"older_records_gone", "old16", 500, 100, 300, true, {{500, 501}, {502, 503}}},
        FetchCase{"stored_past_the_machine", "old16", 500, 100, 700, true, {{500, 501}, {502, 503}}},
        FetchCase{"one_missing", "old16", 1, 5, 4, true, {{5}}},
        FetchCase{"queue_7_to_9", "queue", 7, 3, 0, false, {{7, -1, 8, -1, 9, -1}}},
        FetchCase{"record_0_first", "old16", 0, 3, 0, false, {{0, 1}, {2}}},
        FetchCase{"record_0_stored", "old16", 0, 3, 0, true, {{1, 2}}}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

TEST(LogFetchRules, NoFetchWhenTheLastStoredIsTheMachinesLast) {
  Rig rig;
  rig.start();
  rig.info.set_u32(mi::PC_LOG_lastNo, 104);
  rig.any_stored = true;
  hold_records(rig, 5, 100);
  rig.clear_records();
  rig.run_cycles(5);
  EXPECT_TRUE(log_commands_by_cycle(rig).empty());
}

TEST(LogFetchRules, ARecordNumberedZeroIsFetchedExactlyOnce) {
  Rig rig;
  rig.start();
  rig.any_stored = false;
  rig.info.set_u32(mi::PC_LOG_lastNo, 0);
  hold_records(rig, 0, 1);
  rig.clear_records();
  rig.run_cycles(8);
  EXPECT_EQ(rig.record_numbers, std::vector<uint32_t>{0});
  EXPECT_EQ(log_commands_by_cycle(rig), (std::vector<std::vector<int64_t>>{{0}}));
}

TEST(LogFetchRules, RecordsGoToTheCallbackWithTheirSize) {
  for (const char* profile : {"old16", "log256"}) {
    Rig rig(profile);
    rig.start();
    size_t size = rig.info.flag_log_record_256() ? 256 : 128;
    ASSERT_EQ(size, rig.sim.profile.log_record_256() ? 256u : 128u);
    hold_records(rig, 1, 2);
    rig.clear_records();
    rig.run_cycles(3);
    ASSERT_EQ(rig.records.size(), 2u) << profile;
    EXPECT_EQ(rig.records[0], record_bytes(1, size)) << profile;
    EXPECT_EQ(rig.records[1], record_bytes(2, size)) << profile;
  }
}

TEST(LogFetchRules, Crc16On256ByteRecordsAndTheSumOn128) {
  struct Case {
    const char* profile;
  };
  for (const Case& c : {Case{"log256"}, Case{"old16"}}) {
    Rig rig(c.profile);
    rig.start();
    hold_records(rig, 1, 1);
    // The first reply is damaged in its last byte: the trailer test fails and
    // the command goes out again; the record is handed over once.
    rig.sim.add_fault(SimFault::DAMAGE_CHECKSUM, 'W');
    rig.clear_records();
    rig.run_cycles(3);
    EXPECT_EQ(rig.record_numbers, std::vector<uint32_t>{1}) << c.profile;
    std::vector<std::vector<int64_t>> cycles = log_commands_by_cycle(rig);
    ASSERT_FALSE(cycles.empty());
    EXPECT_EQ(cycles[0], (std::vector<int64_t>{1, 1})) << c.profile;
    bool crc16 = rig.debug_contains("[Wrong CRC16]");
    bool sum = rig.debug_contains("[Wrong CheckSUM]");
    EXPECT_EQ(crc16, std::string(c.profile) == "log256") << c.profile;
    EXPECT_EQ(sum, std::string(c.profile) == "old16") << c.profile;
  }
}

TEST(LogFetchRules, AShortReplyIsPaddedWithZerosNotOldBytes) {
  Rig rig;
  rig.start();
  hold_records(rig, 1, 2);
  SimFaultEntry cut;
  cut.fault = SimFault::TRUNCATE;
  cut.letter = 'W';
  cut.keep_bytes = 20;
  // Record 1 arrives whole, record 2 cut to 20 bytes.
  rig.clear_records();
  rig.run_until([&] { return rig.record_numbers.size() == 1; });
  rig.sim.add_fault(cut);
  rig.run_cycles(2);
  ASSERT_EQ(rig.records.size(), 2u);
  Bytes expected = record_bytes(2, 128);
  std::fill(expected.begin() + 20, expected.end(), 0);
  EXPECT_EQ(rig.records[1], expected);
}

TEST(LogFetchRules, ARecordNotStoredStopsThePassAndIsFetchedAgainAfterARest) {
  Rig rig;
  rig.start();
  hold_records(rig, 1, 10);
  rig.refuse_store_number = 1;
  rig.clear_records();
  rig.run_cycles(3);
  // Record 1 only, and not again at once; record 2 is never asked for.
  std::vector<std::vector<int64_t>> cycles = log_commands_by_cycle(rig);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0], std::vector<int64_t>{1});
  EXPECT_TRUE(rig.debug_contains("not stored"));
  // The rest over, record 1 is asked for again.
  rig.clock.advance_ms(COMMAND_MACHINE::LOG_REST_FIRST_MS);
  rig.run_cycles(3);
  cycles = log_commands_by_cycle(rig);
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[1], std::vector<int64_t>{1});
  // Once the PC can store again, nothing was lost.
  rig.refuse_store_number = 0xFFFFFFFF;
  rig.records.clear();
  rig.record_numbers.clear();
  rig.clock.advance_ms(2 * COMMAND_MACHINE::LOG_REST_FIRST_MS);
  rig.run_cycles(6);
  ASSERT_GE(rig.record_numbers.size(), 2u);
  EXPECT_EQ(rig.record_numbers[0], 1u);
  EXPECT_EQ(rig.record_numbers[1], 2u);
}

// A record that can never be stored: the fetch rests 10 s, then 20, 40 ... up
// to 5 minutes between tries, one debug line each; the first record stored
// ends the rests, so the next trouble rests 10 s again.
TEST(LogFetchRules, TheRestAfterARecordNotStoredDoublesUpToFiveMinutes) {
  Rig rig;
  rig.start();
  hold_records(rig, 1, 10);
  rig.refuse_store = true;
  rig.clear_records();
  const uint32_t start = rig.clock.tick_ms();
  // 25 minutes in steps of half a second, a few polls in each.
  for (int i = 0; i < 3000; ++i) {
    rig.run_cycles(2);
    rig.clock.advance_ms(500);
  }
  std::vector<uint32_t> seconds;
  for (const SentFrame& f : rig.sent)
    if (f.bytes.size() == 10 && f.bytes[3] == 'W' && f.bytes[4] == 0x17) seconds.push_back((f.tick - start) / 1000);
  ASSERT_GE(seconds.size(), 8u);
  const uint32_t gaps[] = {10, 20, 40, 80, 160, 300, 300};
  for (size_t k = 0; k < std::size(gaps); ++k) {
    const uint32_t gap = seconds[k + 1] - seconds[k];
    EXPECT_GE(gap, gaps[k]) << "try " << k + 1;
    EXPECT_LE(gap, gaps[k] + 1) << "try " << k + 1;
  }
  size_t in_the_first_minute = 0;
  for (uint32_t s : seconds) in_the_first_minute += s < 60;
  EXPECT_LE(in_the_first_minute, 3u);
  size_t rest_lines = 0;
  for (const std::string& line : rig.debug) rest_lines += line.find("not stored") != std::string::npos;
  EXPECT_EQ(rest_lines, seconds.size());

  // Stored at the next try; a later trouble rests only 10 s.
  rig.refuse_store = false;
  rig.clock.advance_ms(COMMAND_MACHINE::LOG_REST_MAX_MS);
  rig.run_cycles(3);
  EXPECT_EQ(rig.engine.log_resting, 0);
  rig.refuse_store = true;
  rig.record_numbers.clear();
  rig.run_cycles(3);
  ASSERT_EQ(rig.record_numbers.size(), 1u);
  const uint32_t failed_at = rig.clock.tick_ms();
  // An idle cycle lasts at least the status pace, so three of them take some 300 ms of the rest.
  rig.clock.advance_ms(COMMAND_MACHINE::LOG_REST_FIRST_MS - 500);
  rig.run_cycles(3);
  EXPECT_EQ(rig.record_numbers.size(), 1u) << "fetched again after " << rig.clock.tick_ms() - failed_at << " ms";
  rig.clock.advance_ms(600);
  rig.run_cycles(3);
  EXPECT_EQ(rig.record_numbers.size(), 2u);
}

TEST(LogFetchRules, QueueModeRecordNotStoredGetsNoAcknowledgement) {
  Rig rig("queue");
  rig.start();
  hold_records(rig, 7, 3);
  rig.refuse_store_number = 8;
  rig.clear_records();
  rig.run_cycles(2);
  std::vector<std::vector<int64_t>> cycles = log_commands_by_cycle(rig);
  ASSERT_FALSE(cycles.empty());
  EXPECT_EQ(cycles[0], (std::vector<int64_t>{7, -1, 8}));
  EXPECT_EQ(rig.sim.requests.log_acknowledged, std::vector<uint32_t>{7});
  // Record 8 stays queued on the machine and comes again.
  ASSERT_EQ(rig.sim.log_records.size(), 2u);
  EXPECT_EQ(rig.sim.log_records.front().number, 8u);
}

TEST(LogFetchRules, NoFetchWhileACopyWorksInState4) {
  Rig rig;
  rig.start();
  hold_records(rig, 1, 4);
  rig.engine.window_open = 1;
  rig.sim.current_status = busy_status(1, 4);
  rig.clear_records();
  rig.run_cycles(6);
  EXPECT_TRUE(log_commands_by_cycle(rig).empty());
  rig.sim.current_status = busy_status(23, 4);
  rig.run_cycles(3);
  EXPECT_FALSE(log_commands_by_cycle(rig).empty());
}

}  // namespace
