// portwatch-master: finds one machine on the virtual HID bus and runs one
// master-drive preparation on it with the window's own sequence. Log lines as
// the window's memo shows them, message boxes as "caption<TAB>text" (answered
// OK); exit 0 only when the preparation ended cleanly.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "build_config.h"
#include "common/clock.h"
#include "common/hooks.h"
#include "common/machine_info.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/command_machine.h"
#include "link/usbhidioc.h"
#include "master_drive/disk/linux_disks.h"
#include "master_drive/disk/system_disks.h"
#include "master_drive/machine_engine.h"
#include "master_drive/prepare_sequence.h"
#include "platform/hid_layer.h"
#include "tests/master_drive_disk/loop_policy.h"

namespace {

// Finds the wanted machine by opening bus entries one after another, then drives the preparation
// in a loop that alternates pending events with pass(). run_pending() is the pump for the link:
// the search calls it directly, and later the pending-events hook does, so code that runs pending
// events keeps the machine served. The hooks refer to objects local to main, which therefore must
// stay alive until the hooks are cleared. Results go to standard output and debug text to standard
// error.
struct Options {
  std::string bus, machine_id, source, label, images;
  int format_index = 0;
  int job_index = 0;
  double clock_speed = 1;
  bool debug = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: portwatch-master --bus DIR --machine-id ID --source DIR --format INDEX --label TEXT\n"
               "                        --job INDEX [--loop-images-under DIR] [--clock-speed N] [--debug]\n"
               "  formats: 0 FORMAT AUTO, 1 FAT, 2 FAT32, 3 EXFAT, 4 NTFS, 5 APPEND FILES\n"
               "  jobs: 0 No Job, 1 Copy, 2 Copy+Compare, 3 Copy+SetWriteProtect, 4 Copy+Compare+SetWriteProtect\n"
               "  --loop-images-under DIR: the master is a loop device backed by an image there;\n"
               "    without it, the program's own disk layer and USB filter find the master\n"
               "  --clock-speed N runs the preparation's waits N times faster (tests)\n");
}

// The whole text must be a number, so "" and "3x" fail. strtol() clamps a value too large for
// long, which then fails the range check, and out is changed only on success.
bool parse_index(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < low || v > high) return false;
  out = int(v);
  return true;
}

// Format and job 0 are valid and a label may be empty, so flags record that these three were
// given.
bool parse(int argc, char** argv, Options& o) {
  bool have_label = false, have_format = false, have_job = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--debug") {
      o.debug = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    // A value out of range makes its condition false and falls through to the last branch: "--job
    // 9" is reported as a bad option.
    if (a == "--bus") o.bus = v;
    else if (a == "--machine-id") o.machine_id = v;
    else if (a == "--source") o.source = v;
    else if (a == "--label") o.label = v, have_label = true;
    else if (a == "--loop-images-under") o.images = v;
    else if (a == "--format" && parse_index(v, 0, FORMAT_COUNT - 1, o.format_index)) have_format = true;
    else if (a == "--job" && parse_index(v, 0, 4, o.job_index)) have_job = true;
    else if (a == "--clock-speed") {
      char* end = nullptr;
      o.clock_speed = std::strtod(v, &end);
      // The range test is written as a negation so that "nan", which strtod() accepts, is refused
      // as well.
      if (end == v || *end || !(o.clock_speed >= 1 && o.clock_speed <= 1000)) return false;
    } else {
      std::fprintf(stderr, "portwatch-master: bad option %s %s\n", a.c_str(), v);
      return false;
    }
  }
  return !o.bus.empty() && !o.machine_id.empty() && !o.source.empty() && have_label && have_format && have_job;
}

// The system clock with its millisecond tick running faster, so the
// preparation's tick waits pass quickly in tests.
class FastClock : public Clock {
 public:
  explicit FastClock(double speed) : speed_(speed), start_(system_clock().tick_ms()) {}
  // At speed 10, 50 ms after the start reads as start + 500. The unsigned subtraction stays right
  // when the real tick wraps, and asking system_clock() avoids coming back here through the clock
  // hook.
  uint32_t tick_ms() override { return start_ + uint32_t(double(system_clock().tick_ms() - start_) * speed_); }
  // Not sped up, so log lines carry the real time of day.
  LocalTime local_time() override { return system_clock().local_time(); }

 private:
  double speed_;
  uint32_t start_;
};

// One machine of the bus, its transport and its engine.
struct Link {
  CUsbhidioc hid;
  MACHINE_INFO info;
  // The engine is built on the address of info, so info is declared before it.
  COMMAND_MACHINE engine{&info};
  bool debug = false;
  // A waiting reply is fetched before poll(), so the engine can work on it in the same step; a
  // lost device is checked for last.
  void step() {
    if (hid.command_outstanding) hid.receive_message();
    engine.poll();
    if (hid.is_gone()) engine.disconnect();
  }
};

// The context is the Link passed to connect(), so a Link must stay at its address while connected;
// find_machine() keeps it on the heap.
void on_debug(void* context, const char* text) {
  if (static_cast<Link*>(context)->debug) std::fprintf(stderr, "debug: %s\n", text);
}
void on_port_data(void*, uint32_t, uint8_t*) {}
void on_auxiliary(void*, uint32_t, uint32_t) {}
void on_event(void*, uint32_t, uint32_t, uint8_t*) {}

void run_pending(Link& link) {
  link.step();
  // Keeps the polling loops from taking a whole processor, and gives loops that count steps a
  // least duration.
  std::this_thread::sleep_for(std::chrono::microseconds(500));
}

int answer_box(const char* caption, const char* text, int) {
  std::printf("%s\t%s\n", caption, text);
  std::fflush(stdout);
  return IDOK;
}

// Opens each machine of the bus in turn until one identifies with the ID.
std::unique_ptr<Link> find_machine(const Options& o) {
  const std::string folder = hid_bus_folder();
  for (size_t p = 0; p < portwatch::kProductIdCount; ++p) {
    for (const HidDeviceEntry& entry : enumerate_bus(folder, portwatch::kVendorId, portwatch::kProductIds[p])) {
      auto link = std::make_unique<Link>();
      link->debug = o.debug;
      if (!link->hid.open_device_path(entry.path.c_str(), portwatch::kVendorId, portwatch::kProductIds[p])) continue;
      link->hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));
      link->engine.connect(hid_read_callback, &link->hid, hid_write_callback, &link->hid, on_debug, link.get(),
                           on_port_data, nullptr, on_auxiliary, nullptr, on_event, nullptr);
      // Allows 15 seconds to reach PHASE_POLL and stops early if the device goes. The unsigned
      // difference survives a wrap of the tick.
      const uint32_t started = system_clock().tick_ms();
      while (link->engine.phase != COMMAND_MACHINE::PHASE_POLL && system_clock().tick_ms() - started < 15000 &&
             !link->hid.is_gone()) {
        run_pending(*link);
      }
      // one status, so the entry points know the machine is idle
      for (int i = 0; i < 400 && link->engine.phase == COMMAND_MACHINE::PHASE_POLL; ++i) {
        // Up to 400 steps of at least half a millisecond make this 0.2 seconds or more.
        run_pending(*link);
      }
      // The phase is tested again because it may have changed during those steps. The link is
      // handed over still connected.
      if (link->engine.phase == COMMAND_MACHINE::PHASE_POLL && link->info.machineID() == o.machine_id) return link;
      // Not the wanted machine: the engine lets go before the Link is destroyed and the next entry
      // is opened.
      link->engine.disconnect();
    }
  }
  return nullptr;
}

// Stands in for the window: the calls that only affect controls or progress do nothing, and a
// message is printed and answered with OK, so the preparation never waits for a user.
class StdoutSink : public PrepareSink {
 public:
  explicit StdoutSink(bool debug) : debug_(debug) {}
  void log_line(const std::string& text) override { line(prepare_log_text(current_clock().local_time(), text)); }
  void plain_line(const std::string& text) override { line(text); }
  void clear_log() override {}
  int message(const std::string& caption, const std::string& text, int) override {
    line(caption + "\t" + text);
    return IDOK;
  }
  void enable_controls(bool) override {}
  void show_progress() override {}
  void stop_progress_timer() override {}
  void close_progress() override {}
  void close_window() override {}
  void debug_line(const std::string& text) override {
    if (debug_) std::fprintf(stderr, "debug: %s\n", text.c_str());
  }

 private:
  static void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    // Flushed line by line, so a program reading through a pipe sees each line at once.
    std::fflush(stdout);
  }
  bool debug_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  std::string images_folder;
  if (!o.images.empty()) {
    // With a null buffer realpath() allocates the result, which must be freed. It fails if the
    // folder does not exist.
    char* images = ::realpath(o.images.c_str(), nullptr);
    if (!images) {
      std::fprintf(stderr, "portwatch-master: no folder %s\n", o.images.c_str());
      return 2;
    }
    images_folder = images;
    std::free(images);
  }

  hooks().message_presenter.set(answer_box);
  ::setenv("PORTWATCH_HID_BUS", o.bus.c_str(), 1);
  PlatformHidBackend backend;
  hooks().hid_backend.set(returning(&backend));

  std::unique_ptr<Link> link = find_machine(o);
  if (!link) {
    std::fprintf(stderr, "portwatch-master: no machine %s on %s\n", o.machine_id.c_str(), o.bus.c_str());
    return 1;
  }
  // Only the preparation's waits run faster: the identification keeps the
  // machine's own reply times, which a loaded test machine needs.
  FastClock fast(o.clock_speed);
  if (o.clock_speed > 1) hooks().clock.set(returning(&fast));
  // Holds a plain pointer; main keeps the ownership and clears the hook before the link goes.
  hooks().pending_events.set([l = link.get()] { run_pending(*l); });

  // The loop policy only for images under the test's folder; else what the
  // program itself uses (in process as root, else through the helper).
  std::unique_ptr<LoopCandidatePolicy> policy;
  std::unique_ptr<DiskLayer> disk_layer;
  if (!images_folder.empty()) {
    policy = std::make_unique<LoopCandidatePolicy>(images_folder);
    LinuxDiskOptions disk_options;
    disk_options.owner_uid = ::getuid();
    disk_options.owner_gid = ::getgid();
    disk_layer = std::make_unique<LinuxDisks>(*policy, disk_options);
  } else {
    disk_layer = make_system_disk_layer();
  }
  DiskLayer& disks = *disk_layer;
  // Declared before the worker that receives them, so they are destroyed after it.
  DirBuffers buffers;
  DO_DIR worker;
  buffers.hand_to(worker);
  MasterCopyProgress progress;
  CommandMachineEngine engine(&link->engine);
  StdoutSink sink(o.debug);
  MasterPreparation preparation(disks, engine, sink, worker, progress);

  PrepareChoice choice;
  choice.source_directory = o.source;
  choice.format_index = o.format_index;
  choice.job_index = o.job_index;
  choice.volume_label = o.label;
  char cwd[4096];
  choice.start_directory = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  preparation.go(choice);
  while (preparation.running()) {
    // The link is served before each pass, so the preparation works with the machine's latest
    // answers.
    run_pending_events();
    preparation.pass();
  }
  // the last request (the job or the end of the PC operation) goes out
  for (int i = 0; i < 2000 && link->engine.connected; ++i) run_pending_events();
  // The loop above gives the link at least a second, 2000 steps of half a millisecond, unless it
  // drops. The hook goes first so that nothing pumps the link while it is taken down.
  hooks().pending_events.clear();
  link->engine.disconnect();
  reset_hooks();
  return preparation.succeeded() ? 0 : 1;
}
