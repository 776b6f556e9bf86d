// The waiting entry points end on a disconnect, after 30 s without progress of
// their sequence, or on a refusal; they withdraw their request, abandon their
// sequence and leave one debug line naming the wait.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace {

// Each helper below switches over this enum, so a sixth entry point needs a case in every one of
// them and a place in the list of all_cases.
enum class Entry { CLOCK, SETUP, HAND_OVER, TAKE_BACK, UPLOAD };

const char* entry_name(Entry e) {
  switch (e) {
    case Entry::CLOCK: return "get_machine_clock";
    case Entry::SETUP: return "read_setup_values";
    case Entry::HAND_OVER: return "hand_master_USB_to_PC";
    case Entry::TAKE_BACK: return "take_back_master_USB";
    case Entry::UPLOAD: return "send_file_to_controller";
  }
  return "";
}

// The command whose answer never comes, as (letter << 8 | sub-command).
uint16_t first_command(Entry e) {
  // The letter sits in the high byte: 'W' is 0x57, so CLOCK gives 0x570A. commands_of builds the
  // same value from a sent frame, and the simulator's mute list takes it too.
  switch (e) {
    case Entry::CLOCK: return 'W' << 8 | 0x0A;
    case Entry::SETUP: return 'W' << 8 | 0x1E;
    case Entry::HAND_OVER: return 'X' << 8 | 0x1a;
    case Entry::TAKE_BACK: return 'X' << 8 | 0x1c;
    case Entry::UPLOAD: return 'W' << 8 | 'G';
  }
  return 0;
}

// Returns a reference to the engine's own flag. The line after the switch exists because a
// reference must be bound to something on every path.
uint8_t& request_flag(COMMAND_MACHINE& m, Entry e) {
  switch (e) {
    case Entry::CLOCK: return m.flag_request_get_clock;
    case Entry::SETUP: return m.flag_request_read_setup;
    case Entry::HAND_OVER: return m.flag_request_master_USB_to_PC;
    case Entry::TAKE_BACK: return m.flag_request_master_USB_back;
    case Entry::UPLOAD: return m.flag_request_upload_wait;
  }
  return m.flag_request_get_clock;
}

COMMAND_MACHINE::WaitKind wait_kind(Entry e) {
  switch (e) {
    case Entry::CLOCK: return COMMAND_MACHINE::WAIT_CLOCK;
    case Entry::SETUP: return COMMAND_MACHINE::WAIT_SETUP;
    case Entry::HAND_OVER: return COMMAND_MACHINE::WAIT_HAND_OVER;
    case Entry::TAKE_BACK: return COMMAND_MACHINE::WAIT_TAKE_BACK;
    case Entry::UPLOAD: return COMMAND_MACHINE::WAIT_UPLOAD;
  }
  return COMMAND_MACHINE::WAIT_CLOCK;
}

const uint8_t kUpload[40] = {1, 2, 3};

// Only HAND_OVER passes result on, so for the other entries the caller's value stays as it was by
// construction.
bool call(Rig& rig, Entry e, uint32_t* result) {
  uint8_t out[256];
  static const uint8_t id[4] = {1, 2, 3, 4};
  switch (e) {
    case Entry::CLOCK: return rig.engine.get_machine_clock(out);
    case Entry::SETUP: return rig.engine.read_setup_values(out);
    case Entry::HAND_OVER: return rig.engine.hand_master_USB_to_PC(id, result);
    case Entry::TAKE_BACK: return rig.engine.take_back_master_USB();
    case Entry::UPLOAD: return rig.engine.send_file_to_controller(sizeof kUpload, kUpload, 0);
  }
  return false;
}

// Counts the sent command frames that carry the given letter and sub-command. The letter is byte 3
// and the sub-command byte 4; the size test comes first so that neither index runs past a short
// frame.
size_t commands_of(const Rig& rig, uint16_t which) {
  size_t n = 0;
  for (const Bytes& f : rig.request_frames())
    if (f.size() > 5 && f[0] == 0x40 && uint16_t(f[3] << 8 | f[4]) == which) ++n;
  return n;
}

// The order must match the causes array in case_name, which is indexed with the enum's integer
// value.
enum class Cause { DISCONNECT, SILENT, BUSY };

struct WaitCase {
  Entry entry;
  Cause cause;
};

// Builds names such as get_machine_clock_disconnect. GoogleTest accepts only letters, digits and
// underscores here and wants each name once, which the pairing of entry and cause gives.
std::string case_name(const ::testing::TestParamInfo<WaitCase>& info) {
  static const char* causes[] = {"disconnect", "silent", "busy"};
  return std::string(entry_name(info.param.entry)) + "_" + causes[int(info.param.cause)];
}

class BoundedWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(BoundedWait, EndsWithdrawsAndAbandons) {
  const WaitCase& c = GetParam();
  Rig rig;
  rig.start();
  // One cycle lets the engine learn the idle status; without it the call could be turned down at
  // once instead of waiting.
  rig.run_cycles(1);
  if (c.cause == Cause::BUSY) {
    // A job starts: the engine still holds the idle status when the call
    // comes, the answer on its way says busy, so the request is never taken.
    rig.sim.current_status = busy_status(1, 4);
    rig.run_cycles(1);
  }
  rig.clear_records();
  const uint32_t started = rig.clock.tick_ms();
  const char* reason = "";
  switch (c.cause) {
    case Cause::DISCONNECT:
      // The machine stops answering and is unplugged a second later.
      rig.sim.requests.mute.push_back(first_command(c.entry));
      // The hook compares for equality, so disconnect runs when exactly 1000 ms have passed and
      // not on later ticks. It captures rig by reference and is used only while this test's rig
      // lives.
      rig.on_pending = [&rig, started] {
        if (rig.clock.tick_ms() - started == 1000) rig.engine.disconnect();
      };
      reason = "the machine was disconnected";
      break;
    case Cause::SILENT:
      rig.sim.requests.mute.push_back(first_command(c.entry));
      reason = "no progress for 30 s";
      break;
    case Cause::BUSY:
      reason = "no progress for 30 s";
      break;
  }
  // A marker value: a wait that fails must leave the caller's result untouched, which is checked
  // after the call.
  uint32_t result = 4242;
  EXPECT_FALSE(call(rig, c.entry, &result));
  const uint32_t waited = rig.clock.tick_ms() - started;
  if (c.cause == Cause::DISCONNECT) {
    // The unplugging comes at 1000 ms, so the call has less than 100 ms to notice it. Waiting out
    // the 30 s limit would fail here.
    EXPECT_LT(waited, 1100u);
  } else {
    // The limit may not strike early, and it may be noticed at most one second late.
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 31000u);
  }
  EXPECT_EQ(result, 4242u);
  EXPECT_EQ(rig.engine.wait_end[wait_kind(c.entry)], c.cause == Cause::DISCONNECT
                                                         ? COMMAND_MACHINE::WAIT_END_DISCONNECTED
                                                         : COMMAND_MACHINE::WAIT_END_NO_PROGRESS);
  // The flag must be down after the call. A request left standing would be taken up in a later
  // cycle, when nobody waits for it any more.
  EXPECT_EQ(request_flag(rig.engine, c.entry), 0);
  EXPECT_EQ(rig.engine.master_to_PC_busy, 0);
  EXPECT_EQ(rig.engine.master_back_busy, 0);
  EXPECT_TRUE(rig.debug_contains(std::string(entry_name(c.entry)) + ": wait given up, " + reason))
      << entry_name(c.entry);
  size_t lines = 0;
  // Each comparison adds 0 or 1, so this counts the lines. Exactly one is wanted, which catches a
  // wait that reports its end twice.
  for (const std::string& l : rig.debug) lines += l.find("wait given up") != std::string::npos;
  EXPECT_EQ(lines, 1u);

  // Nothing of the abandoned sequence runs later, with no caller.
  size_t sent_before = commands_of(rig, first_command(c.entry));
  // The cycles below need a connected machine, so the disconnect cases end here.
  if (c.cause == Cause::DISCONNECT) return;
  // The machine now answers again and is idle, the very conditions under which a request or
  // sequence left behind would go on. The command count must stay the same over four cycles, and
  // the last frame must be a plain status poll.
  rig.sim.requests.mute.clear();
  rig.sim.current_status = idle_status();
  rig.run_cycles(4);
  EXPECT_EQ(commands_of(rig, first_command(c.entry)), sent_before);
  std::vector<Bytes> f = rig.all_frames();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back(), status_poll());
}

std::vector<WaitCase> all_cases() {
  std::vector<WaitCase> out;
  // Five entries times three causes give 15 cases.
  for (Entry e : {Entry::CLOCK, Entry::SETUP, Entry::HAND_OVER, Entry::TAKE_BACK, Entry::UPLOAD})
    for (Cause c : {Cause::DISCONNECT, Cause::SILENT, Cause::BUSY}) out.push_back({e, c});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, BoundedWait, ::testing::ValuesIn(all_cases()), case_name);

// A refusal is an answer, so the wait must end within 100 ms and not after 30 s. The engine also
// notes that the clock is unsupported, and the single W 0x0A frame shows that it did not ask
// twice.
TEST(BoundedWaits, ClockRefusedAtW0AEndsTheWait) {
  SimProfile p = *find_sim_profile("old16");
  p.clock_supported = false;
  Rig rig(p);
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  uint8_t out[14];
  const uint32_t started = rig.clock.tick_ms();
  EXPECT_FALSE(rig.engine.get_machine_clock(out));
  EXPECT_LT(rig.clock.tick_ms() - started, 100u);
  EXPECT_EQ(rig.engine.clock_supported, 0);
  EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{W({0x0A})});
  EXPECT_TRUE(rig.debug_contains("get_machine_clock: wait given up, the machine refused"));
  EXPECT_EQ(rig.engine.wait_end[COMMAND_MACHINE::WAIT_CLOCK], COMMAND_MACHINE::WAIT_END_REFUSED);
}

TEST(BoundedWaits, EachEndOfTheMasterWaitsIsTold) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  uint32_t result = 7;
  const uint8_t id[4] = {1, 2, 3, 4};
  EXPECT_TRUE(rig.engine.hand_master_USB_to_PC(id, &result));
  EXPECT_EQ(rig.engine.wait_end[COMMAND_MACHINE::WAIT_HAND_OVER], COMMAND_MACHINE::WAIT_END_DONE);
  EXPECT_TRUE(rig.engine.take_back_master_USB());
  EXPECT_EQ(rig.engine.wait_end[COMMAND_MACHINE::WAIT_TAKE_BACK], COMMAND_MACHINE::WAIT_END_DONE);
  // A job starts: the next calls are refused at once, nothing is asked.
  rig.sim.current_status = busy_status(1, 4);
  // Two cycles bring the busy status into the engine before the calls. The BUSY cases above run
  // only one, so there the engine still believes in an idle machine and starts to wait.
  rig.run_cycles(2);
  rig.clear_records();
  EXPECT_FALSE(rig.engine.hand_master_USB_to_PC(id, &result));
  EXPECT_EQ(rig.engine.wait_end[COMMAND_MACHINE::WAIT_HAND_OVER], COMMAND_MACHINE::WAIT_END_NOT_IDLE);
  EXPECT_FALSE(rig.engine.take_back_master_USB());
  EXPECT_EQ(rig.engine.wait_end[COMMAND_MACHINE::WAIT_TAKE_BACK], COMMAND_MACHINE::WAIT_END_NOT_IDLE);
  EXPECT_TRUE(rig.request_frames().empty());
}

TEST(BoundedWaits, AnswersThatKeepComingAreProgress) {
  // A slow but answering machine: each reply arrives 5 s late, the whole
  // hand-over takes about 15 s and ends normally.
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  // One late entry for each of three replies to letter 'X': 3 times 5000 ms is the 15000 ms that
  // the test expects as the least duration.
  for (int i = 0; i < 3; ++i) {
    SimFaultEntry late;
    late.fault = SimFault::LATE;
    late.letter = 'X';
    late.late_ms = 5000;
    rig.sim.add_fault(late);
  }
  uint32_t result = 99;
  const uint8_t id[4] = {9, 9, 9, 9};
  const uint32_t started = rig.clock.tick_ms();
  EXPECT_TRUE(rig.engine.hand_master_USB_to_PC(id, &result));
  EXPECT_EQ(result, 0u);
  EXPECT_GE(rig.clock.tick_ms() - started, 15000u);
  EXPECT_FALSE(rig.debug_contains("wait given up"));
}

TEST(BoundedWaits, AbandonedHandOverNeverWritesTheOldResult) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  // The table mutes 0x1a, the first command of the hand-over. Muting 0x1b lets the sequence get
  // under way and stall in the middle.
  rig.sim.requests.mute.push_back('X' << 8 | 0x1b);
  uint32_t result = 5555;
  const uint8_t id[4] = {1, 1, 1, 1};
  EXPECT_FALSE(rig.engine.hand_master_USB_to_PC(id, &result));
  // The engine held a pointer to the caller's local variable. It must be dropped when the wait
  // ends, or a late answer would write through it after the caller has returned.
  EXPECT_EQ(rig.engine.master_result, nullptr);
  rig.sim.requests.mute.clear();
  rig.run_cycles(4);
  EXPECT_EQ(result, 5555u);
}

}  // namespace

namespace {

TEST(BoundedWaits, ADisconnectedMachineIsNotIdle) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.engine.disconnect();
  uint8_t out[256];
  uint32_t result = 3;
  // The count of pending runs is taken before the five calls and must be unchanged after them:
  // each call returns false at once instead of entering its wait.
  const uint32_t runs = rig.pending_runs;
  EXPECT_FALSE(rig.engine.get_machine_clock(out));
  EXPECT_FALSE(rig.engine.read_setup_values(out));
  EXPECT_FALSE(rig.engine.hand_master_USB_to_PC(out, &result));
  EXPECT_FALSE(rig.engine.take_back_master_USB());
  EXPECT_FALSE(rig.engine.send_file_to_controller(4, out, 0));
  EXPECT_EQ(rig.pending_runs, runs);
  EXPECT_EQ(rig.engine.flag_request_get_clock, 0);
  EXPECT_EQ(rig.engine.master_to_PC_busy, 0);
}

}  // namespace
