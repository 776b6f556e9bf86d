// Start, hand-over and drive search: every outcome of the search and of the
// hand-over, each with the end it must have.
#include <gtest/gtest.h>

#include "sequence_rig.h"

namespace {

// has() compares whole event strings, so this must carry the full "box CAPTION|TEXT" form that the
// sink records for a message box.
const char* const NOTICE = "box Notice|Prepare to switch Master USB back to controller.";

struct SearchCase {
  const char* name;
  // Runs in the test body just before Go. Most scripts therefore only install a hook that acts
  // later, at a numbered disk scan.
  std::function<void(SequenceTest&)> script;
  std::vector<std::string> logs_after_checking;  // log lines after "Checking Master USB ..."
  uint8_t code;
};

class Search : public SequenceTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, EndsWithItsTextAndHandsTheDriveBack) {
  const SearchCase& c = GetParam();
  write_file("a.txt", 10);
  c.script(*this);
  go_and_run(choice(2));
  std::vector<std::string> logs = sink.of("log");
  // An empty list has to stop the test here, because front() and begin() + 1 below are undefined
  // on an empty vector.
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "Checking Master USB ...");
  EXPECT_EQ(std::vector<std::string>(logs.begin() + 1, logs.end()), c.logs_after_checking);
  EXPECT_EQ(seq.prepare_error, c.code);
  // The end of stage 1 with an error: the notice, the drive asked back, the
  // PC's work ended, the window left open with its controls.
  EXPECT_TRUE(sink.has(NOTICE));
  EXPECT_EQ(take_backs(), 1u);
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_FALSE(sink.has("close"));
  EXPECT_EQ(sink.events.back(), "enable 1");
  // No disk was written.
  for (const std::string& line : disks.journal()) EXPECT_EQ(line.find("wipe"), std::string::npos) << line;
}

void two_new_drives(SequenceTest& t) {
  // Scan 1 is the snapshot taken at Go and scan 2 the first search. Plugging both drives at scan 2
  // makes them both new compared with the snapshot, which holds only sdb.
  t.disks.before_scan = [&t](int n, ScriptedDisks& d) {
    if (n != 2) return;
    t.master_drive(4000, "sdc");
    ScriptedDrive other;
    other.entry.kernel_name = "sdd";
    other.entry.size_bytes = uint64_t(4000) << 20;
    d.plug(other);
  };
}

// Searches are scans 2, 3 and 4. A drive plugged at scan 4 is met only after both TRY AGAIN lines,
// which is why new_then_wrong_mark expects them before its own error. too_many and never_new share
// one error code, so only their log lines tell them apart.
std::vector<SearchCase> search_cases() {
  return {
      {"cannot_read",
       [](SequenceTest& t) {
         t.disks.before_scan = [&t](int n, ScriptedDisks&) {
           // master_drive returns the drive already plugged into the scripted disks, so clearing
           // openable here still affects the scan about to run.
           if (n == 2) t.master_drive(4000).openable = false;
         };
       },
       {"USB DRIVE CAN NOT READ"}, PREPARE_CANNOT_READ},
      {"id_not_match", [](SequenceTest& t) { t.plug_master_at(2, 4000, false); }, {"USB DRIVE ID NOT MATCH"},
       PREPARE_ID_NOT_MATCH},
      {"too_many", two_new_drives, {"TOO MANY USB DRIVE !"}, PREPARE_DRIVE_NOT_MATCH},
      {"not_found", [](SequenceTest& t) {
         // Without sdb the search sees no drive at all, and that ends at once without a TRY AGAIN.
         // In never_new the old stick stays, and the search is repeated twice before it gives up.
         t.disks.before_scan = [](int n, ScriptedDisks& d) {
           if (n == 2) d.unplug("sdb");
         };
       },
       {"USB DRIVE NOT FOUND"}, PREPARE_DRIVE_NOT_FOUND},
      // Only the stick of before is there: it is never taken.
      {"never_new", [](SequenceTest&) {}, {"TRY AGAIN [1]", "TRY AGAIN [2]", "USB DRIVE NOT MATCH"},
       PREPARE_DRIVE_NOT_MATCH},
      {"new_then_wrong_mark", [](SequenceTest& t) { t.plug_master_at(4, 4000, false); },
       {"TRY AGAIN [1]", "TRY AGAIN [2]", "USB DRIVE ID NOT MATCH"}, PREPARE_ID_NOT_MATCH},
  };
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Search, ::testing::ValuesIn(search_cases()),
                         [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, StickOfBeforeIsNeverCheckedAndRetriesWaitTheTicksAgain) {
  write_file("a.txt", 10);
  const uint32_t started = rig.clock.tick_ms();
  go_and_run(choice(2));
  for (const std::string& line : disks.journal()) EXPECT_NE(line, "check_mark sdb");
  // three searches, each after five ticks of more than 2 s
  EXPECT_EQ(disks.scans(), 4);
  // Three searches of five ticks, each over 2000 ms, give more than 30000 ms on the fake clock.
  // The unsigned difference stays right even if the tick count wraps.
  EXPECT_GT(rig.clock.tick_ms() - started, 3u * 10000u);
}

TEST_F(SequenceTest, MasterFoundOnTheSecondTryIsPrepared) {
  write_file("a.txt", 10);
  // Scan 3 is the second search, so exactly one TRY AGAIN comes between the checking line at
  // logs[0] and the start of the format.
  plug_master_at(3, 4000);
  go_and_run(choice(2));
  EXPECT_EQ(seq.prepare_error, 0);
  std::vector<std::string> logs = sink.of("log");
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[1], "TRY AGAIN [1]");
  EXPECT_EQ(logs[2], "Start FORMAT FAT32");
  EXPECT_EQ(job_requests(), 1u);
}

struct HandOverCase {
  const char* name;
  std::function<void(SequenceTest&)> script;
  const char* box;
};

class HandOver : public SequenceTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, RefusalEndsWithItsBoxAndAsksNothingMore) {
  write_file("a.txt", 10);
  // A good master is ready for scan 2, so a search would find it. The scan count of 1 below then
  // shows that the refusal stopped the preparation before searching, not that a drive was lacking.
  plug_master_at(2, 4000);
  GetParam().script(*this);
  go_and_run(choice(2));
  EXPECT_EQ(sink.of("box"), std::vector<std::string>{GetParam().box});
  EXPECT_EQ(take_backs(), 0u);
  EXPECT_EQ(end_of_pc_requests(), 0u);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_EQ(disks.scans(), 1);  // the snapshot only
  EXPECT_FALSE(sink.has("close"));
  EXPECT_EQ(sink.events.back(), "enable 1");
  EXPECT_NE(seq.prepare_error, 0);
}

std::vector<HandOverCase> hand_over_cases() {
  return {
      {"no_master", [](SequenceTest& t) { t.rig.sim.requests.x1a_byte = 0; }, "Warning|Master USB doesn't exist !"},
      {"bad_master", [](SequenceTest& t) { t.rig.sim.requests.x1b_byte = 1; }, "Warning|Bad Master USB !"},
      {"master_fail", [](SequenceTest& t) { t.rig.sim.requests.x19_result = 1; }, "Warning|Master USB Fail !"},
      {"not_idle",
       [](SequenceTest& t) {
         // The busy status is set and the machine run for two cycles before Go, so the refusal
         // comes from a state already in force. Clearing the records keeps the frames of these
         // cycles out of the request counts.
         t.rig.sim.current_status = busy_status(1, 4);
         t.rig.run_cycles(2);
         t.rig.clear_records();
       },
       "Warning|Unable to access Master USB !"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, HandOver, ::testing::ValuesIn(hand_over_cases()),
                         [](const ::testing::TestParamInfo<HandOverCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, HandOverWithoutAnswerAsksTheDriveBack) {
  // The request may have reached the machine: it is asked to take its drive
  // back and told the PC's work is over.
  write_file("a.txt", 10);
  // The shift binds tighter than the |, so the entry is 0x5819: the letter X in the high byte and
  // the request code in the low byte. No master is plugged in this test, as the preparation must
  // end before it needs one.
  rig.sim.requests.mute.push_back('X' << 8 | 0x19);
  go_and_run(choice(2));
  EXPECT_EQ(seq.prepare_error, PREPARE_HAND_OVER_LOST);
  EXPECT_TRUE(sink.has(NOTICE));
  EXPECT_FALSE(sink.has("box Warning|Unable to access Master USB !"));
  EXPECT_EQ(take_backs(), 1u);
  EXPECT_EQ(end_of_pc_requests(), 1u);
  EXPECT_EQ(job_requests(), 0u);
}

TEST_F(SequenceTest, TheMarkSentIsTheCalendarSecondsLittleEndian) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  go_and_run(choice(2));
  // Read after the run, so it cannot be earlier than the moment the mark was made.
  const LocalTime t = rig.clock.local_time();
  ASSERT_EQ(rig.sim.requests.master_id.size(), 4u);
  // The low byte comes first: 78 56 34 12 gives 0x12345678. Each byte is widened before its shift
  // so that a high bit in the last one does not overflow a signed int.
  uint32_t sent = uint32_t(rig.sim.requests.master_id[0]) | uint32_t(rig.sim.requests.master_id[1]) << 8 |
                  uint32_t(rig.sim.requests.master_id[2]) << 16 | uint32_t(rig.sim.requests.master_id[3]) << 24;
  uint32_t now = uint32_t(days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
  // The 120 s cover the fake time that passes between sending the mark and the end of the run. A
  // mark later than now would wrap to a huge unsigned difference and fail as well.
  EXPECT_LE(now - sent, 120u);
}

}  // namespace
