// The simulated machine's PC-started job on a fake clock: its records on the
// wire, and the port boxes the plain display draws from them through the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/engine_harness.h"
#include "common/byte_order.h"
#include "log/log_record.h"
#include "machine_window/machine_layout.h"
#include "machine_window/port_display.h"
#include "sim/sim_job.h"

namespace {

struct RecordCase {
  const char* profile;
  bool little;
  uint32_t size;
};

TEST(SimJobRecords, TypeOneAndThreeComeInTheMachinesByteOrder) {
  const RecordCase cases[] = {{"pcjob", true, 114}, {"old16", false, 114}, {"old16_90", false, 90}};
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.profile);
    SimMachine m(*find_sim_profile(c.profile));
    m.enable_jobs(SimJobTiming{});
    SimJob& job = *m.job();
    EXPECT_EQ(job.little_endian, c.little);
    ASSERT_TRUE(job.start(0x2A, 0));
    job.update(2000 + 500 + 6000 + 10);  // results shown
    ASSERT_EQ(job.state(), 6);
    const std::vector<uint8_t> r = job.record(1, 1, c.size);
    ASSERT_EQ(r.size(), c.size);
    auto u32 = [&](size_t off) { return c.little ? get_LE_u32(&r[off]) : get_BE_u32(&r[off]); };
    if (c.size == 114) {
      // capacity (u64 at 8), completeSector (16), dataSize (24), sectorsPerMB, sectorSize
      EXPECT_EQ(u32(c.little ? 8 : 12), 15630336u);
      EXPECT_EQ(u32(c.little ? 16 : 20), 2048u * 2048u);
      EXPECT_EQ(u32(c.little ? 24 : 28), 2048u * 2048u);
      EXPECT_EQ(u32(80), 2048u);
      EXPECT_EQ(c.little ? get_LE_u16(&r[94]) : get_BE_u16(&r[94]), 512);
      EXPECT_EQ(r[96], 5);   // done
      EXPECT_EQ(r[103], 1);  // passed
      EXPECT_EQ(r[104], 1);
    } else {
      EXPECT_EQ(u32(4), 15630336u);   // capacity
      EXPECT_EQ(u32(8), 2048u * 2048u);  // completeSector
      EXPECT_EQ(u32(12), 2048u);      // sectorsPerMB
      EXPECT_EQ(r[72], 5);
    }
    // Port 7 failed part-way with an address; port 12 fell short of speed.
    const std::vector<uint8_t> failed = job.record(1, 7, c.size);
    EXPECT_EQ(failed[c.size == 114 ? 96 : 72], 6);
    EXPECT_EQ(job.record(1, 12, c.size)[c.size == 114 ? 99 : 75], 65);
    const std::vector<uint8_t> p3 = job.record(3, 1, 12);
    EXPECT_EQ(c.little ? get_LE_u32(&p3[0]) : get_BE_u32(&p3[0]), 2048u * 2048u);
    EXPECT_EQ(p3[4], 5);
    EXPECT_EQ(p3[6], 1);
  }
}

TEST(SimJobRecords, PhasesFollowTheClockAndFinishEndsTheResultEarly) {
  SimJob job(*find_sim_profile("pcjob"), SimJobTiming{});
  EXPECT_FALSE(job.start(0x2D, 0));
  ASSERT_TRUE(job.start(0x2C, 100));
  EXPECT_EQ(job.function(), 5);
  EXPECT_FALSE(job.start(0x2A, 200));  // busy
  const std::pair<uint32_t, uint8_t> expected[] = {{1000, 1}, {2300, 3}, {2700, 4}, {8000, 4}, {8700, 6}};
  for (const auto& [t, state] : expected) {
    EXPECT_FALSE(job.update(t));
    EXPECT_EQ(job.state(), state) << t;
  }
  // Half-way through a copy+compare the targets are still writing, later comparing.
  job.update(2600 + 1500);
  EXPECT_EQ(job.record(1, 1, 114)[96], 2);
  EXPECT_EQ(job.record(1, 1, 114)[101], 0);
  job.update(2600 + 4000);
  EXPECT_EQ(job.record(1, 2, 114)[96], 3);
  EXPECT_EQ(job.record(1, 2, 114)[102], 1);
  job.update(8700);
  // Continue: another round from waiting for targets, the master kept.
  job.next_round(8700);
  EXPECT_EQ(job.state(), 3);
  EXPECT_EQ(job.record(1, 0, 114)[96], 5);
  job.update(8700 + 600);
  EXPECT_EQ(job.state(), 4);
  job.update(8700 + 500 + 6000 + 10);
  EXPECT_EQ(job.state(), 6);
  job.finish(8800);
  EXPECT_TRUE(job.update(8801));
  EXPECT_FALSE(job.active());
  EXPECT_EQ(job.state(), 0);
  const std::vector<std::vector<uint8_t>> log = job.log_records(40, LocalTime{2026, 12, 18, 9, 30, 5, 0, 5});
  ASSERT_EQ(log.size(), 30u);  // 31 targets, one of them empty
  const std::vector<uint8_t>& first = log[0];
  ASSERT_EQ(first.size(), 128u);
  EXPECT_EQ(get_BE_u32(&first[lr128::logNo]), 40u);
  EXPECT_EQ(first[lr128::year], 26);
  EXPECT_EQ(first[lr128::second], 5);
  EXPECT_EQ(first[lr128::functionCode], 5);
  EXPECT_EQ(first[lr128::result], 0);
  EXPECT_EQ(get_BE_u16(&first[lr128::portNo]), 1);
  EXPECT_EQ(log[6][lr128::result], 2);         // port 7
  EXPECT_NE(get_BE_u32(&log[6][lr128::failAddress]), 0u);
  EXPECT_EQ(log[11][lr128::resultMark], 0x50);  // port 12, low speed
}

// Engine, simulated machine and plain display on one fake clock.
class JobThroughTheEngine : public ::testing::Test {
 protected:
  JobThroughTheEngine() : h("pcjob"), display(h.info) {}
  void SetUp() override {
    h.sim.enable_jobs(SimJobTiming{});
    h.sim.log_records.clear();
    ASSERT_TRUE(h.identify());
    display.reset(h.info);
    h.engine.window_open = 1;
  }

  // Ticks for ms milliseconds, handing every delivery to the display.
  void run_ms(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      h.tick();
      for (; fed < h.deliveries.size(); ++fed) {
        Delivery& d = h.deliveries[fed];
        uint8_t spare[64] = {};
        if (d.kind == PORT_DATA_STATUS) {
          display.on_machine_message(d.kind, d.records.data(), nullptr);
        } else if (d.kind == PORT_DATA_CLEAR || d.kind == PORT_DATA_POWER_OFF) {
          display.on_machine_message(d.kind, spare, nullptr);
        } else {
          PORT_DATA p = d.descriptor;
          p.records = d.records.data();
          display.on_machine_message(d.kind, p.records, &p);
        }
      }
    }
  }
  const PortLine& line(uint32_t port, int which) const { return display.line(port, which); }

  EngineHarness h;
  PortDisplay display;
  size_t fed = 0;
};

TEST_F(JobThroughTheEngine, CopyGoesFromReadingMasterToPassAndFail) {
  run_ms(200);
  const size_t before = h.sim.frames.size();
  h.engine.flag_request_run_copy = 1;
  run_ms(50);
  bool sent = false;
  for (size_t i = before; i < h.sim.frames.size(); ++i)
    sent = sent || h.sim.frames[i] == Bytes{0x40, 0x00, 0x03, 0x57, 0x2A, 0xC4};
  ASSERT_TRUE(sent);

  run_ms(1000);  // reading the master
  EXPECT_EQ(display.function(), 1);
  EXPECT_EQ(display.state(), 1);
  EXPECT_EQ(line(0, 1).text, "Reading...");
  EXPECT_EQ(line(0, 1).colour, clSkyBlue);

  run_ms(1000 + 300);  // waiting for targets
  EXPECT_EQ(display.state(), 3);
  EXPECT_EQ(line(0, 0).text, "Source 2048M");
  EXPECT_EQ(line(1, 1).text, "Ready  7632M");
  EXPECT_EQ(line(1, 1).colour, clWindow);

  run_ms(200 + 2000);  // writing
  EXPECT_EQ(display.state(), 4);
  EXPECT_EQ(line(1, 0).text, "       7632M");
  EXPECT_EQ(line(1, 1).text.substr(0, 5), "Write");
  EXPECT_EQ(line(1, 1).colour, clSkyBlue);

  run_ms(4000 + 500);  // results
  EXPECT_EQ(display.state(), 6);
  EXPECT_EQ(line(1, 1).text, "PASS   2048M");
  EXPECT_EQ(line(1, 1).colour, clGreen);
  EXPECT_EQ(line(7, 1).text.substr(0, 5), "FAIL(");
  EXPECT_EQ(line(7, 1).colour, clRed);
  EXPECT_EQ(line(12, 1).text, "FAIL(400000h)");
  EXPECT_EQ(line(12, 1).colour, clYellow);
  EXPECT_EQ(line(31, 1).colour, clWindowFrame);  // empty port, blanked at the start

  run_ms(3000);  // back to standby, the job's log held
  EXPECT_EQ(display.function(), 0);
  EXPECT_TRUE(display.is_machine_standby());
  ASSERT_EQ(h.sim.log_records.size(), 30u);
  EXPECT_EQ(h.sim.log_records.front().raw[lr128::functionCode], 1);
  // the log names the failed port by the number of its red box
  const MachineLayout layout = make_machine_layout(h.info);
  std::vector<std::string> failed;
  for (const SimLogRecord& r : h.sim.log_records)
    if (r.raw[lr128::result] == 2) failed.push_back(layout.port_caption[get_BE_u16(&r.raw[lr128::portNo])]);
  EXPECT_EQ(failed, (std::vector<std::string>{"#07", "#12"}));  // the red and the yellow box
  EXPECT_EQ(layout.port_caption[0], "#00");  // the master, drawn apart
}

TEST_F(JobThroughTheEngine, FinishEndsTheResultAndABusyMachineRefusesAJob) {
  h.engine.flag_request_run_copy_compare = 1;
  run_ms(2600 + 6000 + 300);
  EXPECT_EQ(display.state(), 6);
  h.engine.flag_request_run_copy = 1;  // taken only when idle again
  h.engine.flag_request_finish = 1;
  // Standby long before the result's own 3 s are up, then the copy starts anew.
  uint32_t waited = 0;
  while (display.function() != 0 && waited < 200) run_ms(1), ++waited;
  EXPECT_EQ(display.function(), 0);
  EXPECT_EQ(h.sim.log_records.size(), 30u);
  run_ms(200);
  EXPECT_EQ(h.sim.requests.commands.back(), 0x2A);
  EXPECT_EQ(display.function(), 1);
}

}  // namespace
