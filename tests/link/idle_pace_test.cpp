// The pace of an idle machine on the fake clock: asked every 100 ms once a
// cycle found nothing to do, at full speed while busy, and a request raised
// during the wait ends it at the next tick.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "engine_harness.h"

namespace {

constexpr uint32_t kPace = COMMAND_MACHINE::IDLE_STATUS_PACE_MS;

// An identified engine; ticks are counted from here, 1 ms each.
struct Paced {
  EngineHarness h;
  uint32_t now = 0;
  std::vector<uint32_t> status_ticks;  // the tick of each "B" sent
  explicit Paced(const SimProfile& p, bool window = false) : h(p) {
    EXPECT_TRUE(h.identify());
    h.engine.window_open = window ? 1 : 0;
  }
  void tick() {
    const size_t before = h.count_frames('B');
    h.tick();
    ++now;
    if (h.count_frames('B') > before) status_ticks.push_back(now);
  }
  // Ticks until n more "B" went out (or max ticks).
  void run_until_statuses(size_t n, int max_ticks = 5000) {
    const size_t target = status_ticks.size() + n;
    for (int i = 0; i < max_ticks && status_ticks.size() < target; ++i) tick();
  }
  std::vector<uint32_t> intervals(size_t skip) const {
    std::vector<uint32_t> out;
    for (size_t i = skip + 1; i < status_ticks.size(); ++i) out.push_back(status_ticks[i] - status_ticks[i - 1]);
    return out;
  }
};

SimProfile with_log(bool log) {
  SimProfile p = profile_named("old16");
  p.log_supported = log;
  return p;
}

}  // namespace

TEST(IdlePace, AnIdleMachineIsAskedEvery100Ms) {
  for (bool log : {false, true}) {
    for (uint8_t f : {uint8_t(0), uint8_t(29)}) {
      SCOPED_TRACE(std::to_string(log) + " " + std::to_string(f));
      Paced t(with_log(log));
      t.h.sim.current_status = sim_status(f, 0);
      t.run_until_statuses(8);
      ASSERT_EQ(t.status_ticks.size(), 8u);
      // The first cycle after the identification ran at full speed; every later one waited.
      for (uint32_t gap : t.intervals(1)) EXPECT_EQ(gap, kPace);
    }
  }
}

TEST(IdlePace, TheEngineSaysHowLongItWaits) {
  Paced t(with_log(false));
  t.run_until_statuses(2);
  // Back at the status sub-step, holding: the wait left, then nothing more.
  for (int i = 0; i < 10; ++i) t.tick();
  const uint32_t since = t.now - t.status_ticks.back();
  EXPECT_EQ(t.h.engine.ms_until_due(), kPace - since);
  t.h.engine.flag_request_get_clock = 1;
  EXPECT_EQ(t.h.engine.ms_until_due(), 0u);
  t.h.engine.flag_request_get_clock = 0;
  t.h.engine.disconnect();
  EXPECT_EQ(t.h.engine.ms_until_due(), COMMAND_MACHINE::NOT_DUE);
}

TEST(IdlePace, ABusyMachineIsAskedAtFullSpeed) {
  for (bool window : {false, true}) {
    SCOPED_TRACE(window);
    Paced busy(with_log(true), window);
    busy.h.sim.current_status = sim_status(1, 4);  // a copy working, started at the machine's panel
    busy.run_until_statuses(20);
    ASSERT_EQ(busy.status_ticks.size(), 20u);
    // No window: head, "B", its reply, the decision. With one: the port read's page exchanges too.
    for (uint32_t gap : busy.intervals(2)) {
      if (!window) {
        EXPECT_EQ(gap, 4u);
      }
      EXPECT_LT(gap, kPace);
    }
  }
}

TEST(IdlePace, ARequestDuringThePaceGoesAtTheNextTick) {
  Paced t(with_log(false));
  t.run_until_statuses(3);
  for (int i = 0; i < 20; ++i) t.tick();  // well inside the wait
  const size_t mark = t.h.sim.frames.size();
  t.h.engine.flag_request_run_copy = 1;
  t.tick();
  ASSERT_EQ(t.status_ticks.back(), t.now);  // the status goes at once, before its time
  for (int i = 0; i < 10; ++i) t.tick();
  const std::vector<std::string> c = t.h.command_texts(mark);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "B");
  EXPECT_EQ(c[1], "W 2A");
  EXPECT_EQ(t.h.engine.flag_request_run_copy, 0);
}

// Each flag a window can raise, alone: none may be left waiting out the pace.
TEST(IdlePace, EveryRequestFlagEndsTheWait) {
  using CM = COMMAND_MACHINE;
  uint8_t CM::*const flags[] = {
      &CM::flag_request_set_nickname,        &CM::flag_request_master_USB_to_PC,
      &CM::flag_request_master_USB_back,     &CM::flag_request_Tarvik_info,
      &CM::flag_request_continue,            &CM::flag_request_finish,
      &CM::flag_request_get_clock,           &CM::flag_request_read_setup,
      &CM::flag_request_write_setup,         &CM::flag_request_device_info,
      &CM::flag_request_download_device_info, &CM::flag_request_run_copy,
      &CM::flag_request_run_compare,         &CM::flag_request_run_copy_compare,
      &CM::flag_request_run_copy_WP,         &CM::flag_request_run_copy_compare_WP,
      &CM::flag_request_upload_wait,         &CM::flag_request_upload,
      &CM::flag_request_W34,                 &CM::flag_request_W46,
      &CM::flag_request_W35,                 &CM::flag_request_W33,
      &CM::flag_request_W28,                 &CM::flag_request_W36,
      &CM::flag_request_W37,                 &CM::flag_request_W38,
      &CM::flag_request_W39,                 &CM::flag_request_end_of_PC_operation,
      &CM::flag_request_repeat_ports,        &CM::flag_request_W6F,
      &CM::flag_request_download_C9,         &CM::flag_request_set_clock};
  Paced t(with_log(false));
  t.run_until_statuses(3);
  for (int i = 0; i < 20; ++i) t.tick();
  ASSERT_GT(t.h.engine.ms_until_due(), 0u);
  for (size_t i = 0; i < std::size(flags); ++i) {
    SCOPED_TRACE(i);
    t.h.engine.*flags[i] = 1;
    EXPECT_TRUE(t.h.engine.request_pending() || t.h.engine.head_of_cycle_request_pending());
    EXPECT_EQ(t.h.engine.ms_until_due(), 0u);
    t.h.engine.*flags[i] = 0;
  }
  EXPECT_FALSE(t.h.engine.request_pending());
}

TEST(IdlePace, AHeadOfCycleRequestStillGoesBeforeTheStatus) {
  Paced t(with_log(false));
  t.run_until_statuses(3);
  for (int i = 0; i < 20; ++i) t.tick();
  const size_t mark = t.h.sim.frames.size();
  t.h.engine.flag_request_continue = 1;
  for (int i = 0; i < 10; ++i) t.tick();
  const std::vector<std::string> c = t.h.command_texts(mark);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "W 0D");
  EXPECT_EQ(c[1], "B");
}

TEST(IdlePace, AJobStartedAtThePanelShowsWithin150Ms) {
  Paced t(with_log(true), true);
  t.run_until_statuses(3);
  // The worst moment: the job starts just after a status was answered.
  for (int i = 0; i < 5; ++i) t.tick();
  t.h.sim.current_status = sim_status(1, 1);
  t.h.deliveries.clear();
  const uint32_t started = t.now;
  uint32_t shown = 0;
  for (int i = 0; i < 1000 && !shown; ++i) {
    t.tick();
    for (const Delivery& d : t.h.deliveries)
      if (d.kind == PORT_DATA_READING_MASTER) shown = t.now;
  }
  ASSERT_NE(shown, 0u);
  EXPECT_LE(shown - started, 150u);
  // From then on it is asked at full speed.
  t.run_until_statuses(5);
  for (uint32_t gap : t.intervals(t.status_ticks.size() - 5)) EXPECT_LT(gap, kPace);
}
