/*
 * Builds the setting in which a whole preparation runs inside one test, and counts what came out
 * of it. The constructor makes scratch folders, starts the simulated machine and plugs an old
 * stick. Tests then script drives through the before_scan hook, which fires during the run. run()
 * alternates one pass of the sequence with 10 ms of machine time until the sequence stops.
 * Afterwards the recorded window events and request frames are compared as whole values.
 */
#include "sequence_rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/scratch_folder.h"

std::vector<std::string> RecordingSink::of(const std::string& kind) const {
  std::vector<std::string> out;
  // The added space keeps a kind from matching a longer word, and it means events without text,
  // such as "close", are not found here. "log TRY AGAIN [1]" yields "TRY AGAIN [1]".
  for (const std::string& e : events)
    if (e.rfind(kind + " ", 0) == 0) out.push_back(e.substr(kind.size() + 1));
  return out;
}

bool RecordingSink::has(const std::string& event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}

SequenceTest::SequenceTest() {
  root = make_scratch_folder("sequence_");
  // A constructor cannot use the ASSERT macros, which return from the function, so failure is
  // thrown.
  if (root.empty()) throw std::runtime_error("no scratch folder");
  source = root + "/source";
  volume = root + "/volume";
  start_dir = root + "/start";
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(volume);
  std::filesystem::create_directories(start_dir);
  buffers.hand_to(worker);
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  // A stick that was there before Go, in every test.
  ScriptedDrive stick;
  stick.entry.kernel_name = "sdb";
  stick.entry.device_number = 0x0810;
  // Widened first, as 8000 << 20 is 8388608000 and does not fit in 32 bits.
  stick.entry.size_bytes = uint64_t(8000) << 20;
  stick.entry.usb = true;
  disks.plug(stick);
}

SequenceTest::~SequenceTest() {
  // The worker is stopped before its folders are removed. The error_code form keeps a failed
  // removal from throwing out of the destructor.
  worker.terminate();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

ScriptedDrive& SequenceTest::master_drive(uint64_t mb, const std::string& name) {
  ScriptedDrive m;
  m.entry.kernel_name = name;
  m.entry.device_number = 0x0820;
  m.entry.size_bytes = mb << 20;
  m.entry.usb = true;
  m.root_folder = volume;
  return disks.plug(m);
}

void SequenceTest::plug_master_at(int scan, uint64_t mb, bool right_mark, const std::string& name,
                                  const std::function<void(ScriptedDrive&)>& setup) {
  // Replaces any earlier before_scan hook, so the last call wins. Everything is captured by value
  // because the hook runs long after this call returns.
  disks.before_scan = [this, scan, mb, right_mark, name, setup](int n, ScriptedDisks& d) {
    if (n != scan || d.drive(name)) return;
    ScriptedDrive& m = master_drive(mb, name);
    const std::vector<uint8_t>& id = rig.sim.requests.master_id;
    // The id is read at the scan, since the machine gets it only during the hand-over. XOR with 0
    // copies a byte, while XOR with 0x5A changes any byte.
    for (size_t i = 0; i < 4 && i < id.size(); ++i) m.mark[i] = uint8_t(id[i] ^ (right_mark ? 0 : 0x5A));
    if (setup) setup(m);
  };
}

void SequenceTest::plug_volume_at(int scan, uint64_t mb, const std::string& fs_name, uint64_t free_mb) {
  plug_master_at(scan, mb, true, "sdc", [mb, fs_name, free_mb](ScriptedDrive& m) {
    m.partitioned = true;
    // 4000 MB gives a partition of 3990 MB; mb must be at least 10, or the unsigned subtraction
    // wraps.
    m.partition_bytes = (mb - 10) << 20;
    m.volume = {fs_name, "OLD"};
    m.free_bytes = free_mb << 20;
  });
}

PrepareChoice SequenceTest::choice(int format_index, int job_index) const {
  PrepareChoice c;
  c.source_directory = source;
  c.format_index = format_index;
  c.job_index = job_index;
  c.volume_label = "MASTER";
  c.start_directory = start_dir;
  return c;
}

void SequenceTest::run(uint32_t max_passes) {
  for (uint32_t n = 0; seq.running() && n < max_passes; ++n) {
    // the worker runs in real time: a pass waits a little for it
    if (worker.command_done.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++passes;
    if (on_pass) on_pass(passes);
    seq.pass();
    if (rig.engine.connected) rig.run(10);
  }
  // A failure leaves only run(); the calling test goes on to its own checks.
  ASSERT_FALSE(seq.running()) << "the preparation did not end";
  // whatever the sequence asked last is served
  if (rig.engine.connected) rig.run_cycles(3);
}

size_t SequenceTest::job_requests() const {
  size_t n = 0;
  for (const Bytes& f : rig.request_frames())
    for (uint8_t code : {0x2A, 0x2B, 0x2C, 0x42, 0x43}) n += f == W({code});
  return n;
}

size_t SequenceTest::end_of_pc_requests() const { return count_of(rig.request_frames(), W({0x51})); }

size_t SequenceTest::take_backs() const { return count_of(rig.request_frames(), X({0x1c})); }

void SequenceTest::write_file(const std::string& relative, size_t size, char fill) {
  std::string path = source + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string data(size, fill);
  ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
  ::close(fd);
}
