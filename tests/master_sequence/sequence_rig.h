// A preparation wired to a simulated machine on a fake clock, the scripted
// disk layer with real folders for the volume, and a recording window.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "master_drive/disk/scripted_disks.h"
#include "master_drive/machine_engine.h"
#include "master_drive/prepare_sequence.h"
#include "rig.h"

// What the window was told, in order: "log TEXT", "plain TEXT",
// "box CAPTION|TEXT", "enable 0/1", "progress show/close", "close".
struct RecordingSink : PrepareSink {
  std::vector<std::string> events;
  std::vector<std::string> debug;
  std::function<void()> on_show_progress;
  void log_line(const std::string& text) override { events.push_back("log " + text); }
  void plain_line(const std::string& text) override { events.push_back("plain " + text); }
  void clear_log() override { events.push_back("clear"); }
  int message(const std::string& caption, const std::string& text, int) override {
    events.push_back("box " + caption + "|" + text);
    return 1;
  }
  void enable_controls(bool enabled) override { events.push_back(enabled ? "enable 1" : "enable 0"); }
  void show_progress() override {
    events.push_back("progress show");
    if (on_show_progress) on_show_progress();
  }
  void stop_progress_timer() override {}
  void close_progress() override { events.push_back("progress close"); }
  void close_window() override { events.push_back("close"); }
  void debug_line(const std::string& text) override { debug.push_back(text); }
  // The texts of one kind ("log", "box", ...), in order.
  std::vector<std::string> of(const std::string& kind) const;
  bool has(const std::string& event) const;
};

class SequenceTest : public ::testing::Test {
 public:
  SequenceTest();
  ~SequenceTest() override;

  // A master of mb MB whose mark is what the machine was sent (or other
  // bytes), plugged at the given scan (2 = the first search).
  ScriptedDrive& master_drive(uint64_t mb, const std::string& name = "sdc");
  void plug_master_at(int scan, uint64_t mb, bool right_mark = true, const std::string& name = "sdc",
                      const std::function<void(ScriptedDrive&)>& setup = nullptr);
  // A master that already holds a volume of this file system (APPEND FILES).
  void plug_volume_at(int scan, uint64_t mb, const std::string& fs_name, uint64_t free_mb);
  PrepareChoice choice(int format_index, int job_index = 1) const;
  // Runs passes (10 ms of the machine each) until the preparation ends.
  void run(uint32_t max_passes = 100000);
  void go_and_run(const PrepareChoice& c) {
    seq.go(c);
    run();
  }
  // Frames of the job requests and the end of the PC operation the machine got.
  size_t job_requests() const;
  size_t end_of_pc_requests() const;
  size_t take_backs() const;
  void write_file(const std::string& relative, size_t size, char fill = 'x');

  Rig rig{"pcjob"};
  ScriptedDisks disks;
  RecordingSink sink;
  DirBuffers buffers;
  DO_DIR worker;
  MasterCopyProgress progress;
  CommandMachineEngine engine{&rig.engine};
  MasterPreparation seq{disks, engine, sink, worker, progress};
  std::string root, source, volume, start_dir;
  // Called once per pass before the machine runs (a test unplugs here).
  std::function<void(uint32_t pass)> on_pass;
  uint32_t passes = 0;
};
