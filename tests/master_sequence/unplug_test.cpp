// A machine unplugged at any step of a preparation ends it at once: the
// drive is unmounted, nothing more is asked of the machine, the window says
// so and stays open.
#include <gtest/gtest.h>

#include "sequence_rig.h"

namespace {

struct UnplugCase {
  const char* name;
  // Where the machine goes: at a disk step, or at a named moment.
  DiskStep step;
  int occurrence;  // the n-th call of that step (from 1)
  bool at_copy = false;
};

class Unplug : public SequenceTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(Unplug, EndsAtOnceAndLeavesTheDriveUnmounted) {
  const UnplugCase& c = GetParam();
  write_file("a.bin", 4 << 20);
  write_file("b.bin", 10);
  plug_master_at(2, 4000);
  size_t frames_at_unplug = 0;
  bool gone = false;
  auto unplug = [&] {
    if (gone) return;
    gone = true;
    rig.engine.disconnect();
    frames_at_unplug = rig.frame_count();
  };
  int seen = 0;
  if (c.at_copy) {
    sink.on_show_progress = unplug;
  } else {
    disks.on_step = [&](DiskStep s) {
      if (s == c.step && ++seen == c.occurrence) unplug();
    };
  }
  go_and_run(choice(2, 1));
  ASSERT_TRUE(gone);
  EXPECT_EQ(seq.prepare_error, PREPARE_DISCONNECTED);
  EXPECT_EQ(rig.frame_count(), frames_at_unplug);  // nothing sent after
  EXPECT_TRUE(sink.has("log Machine disconnected !"));
  EXPECT_FALSE(sink.has("close"));
  EXPECT_EQ(sink.events.back(), "enable 1");
  if (ScriptedDrive* m = disks.drive("sdc")) {
    EXPECT_FALSE(m->mounted);
  }
  EXPECT_EQ(worker.command_done.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unplug,
    ::testing::Values(UnplugCase{"snapshot", DiskStep::scan, 1}, UnplugCase{"search", DiskStep::scan, 2},
                      UnplugCase{"mark", DiskStep::check_mark, 1},
                      UnplugCase{"partition", DiskStep::wipe_and_partition, 1},
                      UnplugCase{"second_partition", DiskStep::has_partition, 1},
                      UnplugCase{"format", DiskStep::format, 1}, UnplugCase{"probe", DiskStep::probe, 1},
                      UnplugCase{"mount", DiskStep::mount, 1},
                      UnplugCase{"count", DiskStep::check_copy_source, 1},
                      UnplugCase{"copy", DiskStep::scan, 0, true}, UnplugCase{"flush", DiskStep::flush, 1},
                      UnplugCase{"unmount", DiskStep::unmount, 1}, UnplugCase{"eject", DiskStep::eject, 1}),
    [](const ::testing::TestParamInfo<UnplugCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, UnplugDuringTheHandOverWaitEndsIt) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  rig.sim.requests.mute.push_back('X' << 8 | 0x1b);
  rig.on_pending = [this] {
    if (rig.engine.connected && rig.clock.tick_ms() % 1000 == 0) rig.engine.disconnect();
  };
  go_and_run(choice(2, 1));
  EXPECT_EQ(seq.prepare_error, PREPARE_DISCONNECTED);
  EXPECT_TRUE(sink.has("log Machine disconnected !"));
  EXPECT_EQ(take_backs(), 0u);
  EXPECT_EQ(disks.scans(), 1);
}

TEST_F(SequenceTest, UnplugDuringTheTakeBackEndsWithoutTheJob) {
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  rig.sim.requests.mute.push_back('X' << 8 | 0x1c);
  rig.on_pending = [this] {
    if (rig.engine.connected && rig.engine.master_back_busy && rig.clock.tick_ms() % 500 == 0)
      rig.engine.disconnect();
  };
  go_and_run(choice(2, 1));
  EXPECT_EQ(seq.prepare_error, PREPARE_DISCONNECTED);
  EXPECT_EQ(job_requests(), 0u);
  EXPECT_FALSE(sink.has("close"));
}

TEST_F(SequenceTest, PassesInsideTheEngineWaitDoNothing) {
  // The window's timer keeps firing while the hand-over waits.
  write_file("a.txt", 10);
  plug_master_at(2, 4000);
  int inside = 0;
  rig.on_pending = [this, &inside] {
    if (rig.engine.master_to_PC_busy) {
      ++inside;
      seq.pass();
    }
  };
  go_and_run(choice(2, 1));
  EXPECT_GT(inside, 0);
  EXPECT_EQ(seq.prepare_error, 0);
  EXPECT_EQ(disks.scans(), 4);  // snapshot, search, and the two looks for the held disk
}

}  // namespace
