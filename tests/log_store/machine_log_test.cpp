// The machine object and its engine against a simulated machine on a fake
// clock, in a folder of their own: a log file that ends in part of a record,
// a log path that cannot be written, and a queue-mode machine unplugged
// between the store of a record and its acknowledgement.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/machine.h"
#include "log/log_database.h"
#include "log/ui/form_show_log.h"
#include "sim/sim_machine.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const SimProfile& named_profile(const char* name) {
  const SimProfile* p = find_sim_profile(name);
  if (!p) throw std::runtime_error(std::string("no sim profile ") + name);
  return *p;
}

Bytes job_record(uint32_t number) {
  Rec128 r;
  r.no(number).date(24, 5, 17, 9, int(number % 60), 7).port(uint16_t(number % 16 + 1)).fn(1).result(0);
  r.capacity(0x00400000u + number).text("USB DISK " + std::to_string(number));
  return Bytes(r.data(), r.data() + 128);
}

// The machine object as the program makes it, its engine talking to the
// simulation; the folder is also the current folder, as in the program.
class MachineRig : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_scratch_folder("pw_log_store_");
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    make_folder("DATABASE");
    make_folder("DEBUG_SESSION");
    hooks().clock.set(returning(&clock));
    hooks().message_presenter.set(
        [this](const char* caption, const char* text, int flags) { return record_message(caption, text, flags); });
  }
  void TearDown() override {
    machine.reset();
    reset_hooks();
    ASSERT_EQ(::chdir(old_cwd), 0);
    if (!HasFailure()) fs::remove_all(folder);
    else std::fprintf(stderr, "left for a look: %s\n", folder.c_str());
  }

  void use_profile(const char* name) { sim = std::make_unique<SimMachine>(named_profile(name)); }
  void hold(uint32_t first, uint32_t count) {
    sim->log_records.clear();
    for (uint32_t n = first; n < first + count; ++n) sim->log_records.push_back({n, job_record(n)});
  }

  // A new machine object (a start of the program), or the same one again.
  void connect(bool new_object) {
    if (new_object || !machine) machine = std::make_unique<MACHINE>();
    machine->connect(SimMachine::read_callback, sim.get(), &MachineRig::write_frame, this, &MachineRig::on_event,
                     this, "DEBUG_SESSION", "DATABASE", 0, 0);
    for (int i = 0; i < 100000 && machine->command_machine->phase != COMMAND_MACHINE::PHASE_POLL; ++i) tick();
    ASSERT_EQ(machine->command_machine->phase, COMMAND_MACHINE::PHASE_POLL) << "not identified";
  }
  void tick() {
    machine->poll();
    clock.advance_ms(1);
  }
  void run_cycles(uint32_t polls) {
    const uint32_t target = sim->status_polls + polls;
    for (int i = 0; i < 200000 && sim->status_polls < target && !cut; ++i) tick();
  }
  // Time passes in half seconds with a few polls in each.
  void run_for_ms(uint32_t ms) {
    const uint32_t end = clock.tick_ms() + ms;
    while (int32_t(end - clock.tick_ms()) > 0) {
      run_cycles(2);
      clock.advance_ms(500);
    }
  }

  size_t fetches() const {
    size_t n = 0;
    for (const Bytes& f : frames) n += f.size() == 10 && f[3] == 'W' && f[4] == 0x17;
    return n;
  }
  std::vector<std::string> messages_starting(const std::string& start) const {
    std::vector<std::string> out;
    for (const std::string& m : messages)
      if (m.rfind(start, 0) == 0) out.push_back(m);
    return out;
  }
  std::string log_path() const { return "DATABASE/" + sim->profile.machine_id + ".QM24.LOGDATA"; }
  std::string debug_text() const {
    if (machine && machine->debug_file) std::fflush(machine->debug_file);
    std::string all;
    for (const auto& e : fs::directory_iterator(folder + "/DEBUG_SESSION")) {
      std::string text;
      read_whole_file(e.path().string(), text);
      all += text;
    }
    return all + (machine ? machine->debug_buffer_text() : std::string());
  }
  static Bytes file_bytes(const std::string& path) {
    Bytes b;
    read_whole_file(path, b);
    return b;
  }
  static Bytes header_and(const std::vector<Bytes>& records) {
    auto h = make_log_database_header();
    Bytes file(h.begin(), h.end());
    for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
    return file;
  }

  static bool write_frame(void* context, uint32_t length, uint8_t* bytes) {
    auto* rig = static_cast<MachineRig*>(context);
    rig->frames.emplace_back(bytes, bytes + length);
    const bool ack = length == 6 && bytes[3] == 'W' && bytes[4] == 0x1C;
    if (ack && rig->acks_before_cut >= 0 && rig->acks_before_cut-- == 0) {
      // Unplugged with the acknowledgement on its way: the machine never sees it.
      rig->cut = true;
      return true;
    }
    return SimMachine::write_callback(rig->sim.get(), length, bytes);
  }
  static void on_event(void*, int32_t, uint32_t, uint32_t, uint8_t*) {}
  int record_message(const char* caption, const char* text, int) {
    messages.push_back(std::string(caption) + "\t" + text);
    return IDOK;
  }

  FakeClock clock{LocalTime{2024, 5, 17, 10, 20, 30, 0, 5}};
  std::string folder;
  char old_cwd[4096] = {};
  std::unique_ptr<SimMachine> sim = std::make_unique<SimMachine>(named_profile("old16"));
  std::unique_ptr<MACHINE> machine;
  std::vector<Bytes> frames;
  std::vector<std::string> messages;
  int acks_before_cut = -1;  // W 0x1C frames let through before the cut; -1 never
  bool cut = false;
};

}  // namespace

// 3 whole records and 57 stray bytes: the bytes go aside, the file is cut to
// its records, the fetch goes on from record 3 and the file stays in step.
TEST_F(MachineRig, APartialRecordAtTheEndIsSetAsideBeforeTheFetch) {
  const Bytes stray(57, 0xA5);
  Bytes file = header_and({job_record(1), job_record(2), job_record(3)});
  file.insert(file.end(), stray.begin(), stray.end());
  ASSERT_TRUE(write_file_atomically(log_path(), file.data(), file.size()));
  hold(1, 5);

  connect(true);
  run_cycles(8);
  EXPECT_EQ(file_bytes(log_path()),
            header_and({job_record(1), job_record(2), job_record(3), job_record(4), job_record(5)}));
  EXPECT_EQ(file_bytes(log_path() + ".partial"), stray);
  EXPECT_NE(debug_text().find("57 bytes after 3 whole records set aside to " + log_path() + ".partial"),
            std::string::npos);
  EXPECT_EQ(machine->machineInfo->PC_LOG_lastNo(), 5u);
  std::string daily;
  ASSERT_TRUE(read_whole_file("Bench 1/Bench 1(2024-05-17).txt", daily));
  EXPECT_EQ(split_text_lines(daily).size(), 2u);  // records 4 and 5
  EXPECT_TRUE(messages.empty());
  {
    TForm_ShowLog viewer(machine->machineInfo.get(), "Bench 1", log_path(), "DATABASE");
    EXPECT_EQ(viewer.model()->rowCount(), 5);
  }

  // The next start finds the file in step and fetches nothing.
  machine->disconnect();
  frames.clear();
  connect(true);
  run_cycles(8);
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(machine->machineInfo->PC_LOG_lastNo(), 5u);
  EXPECT_EQ(file_bytes(log_path() + ".partial"), stray);
}

// A log path that is a folder: one message, a few fetches a minute; once the
// path can be written the next fetch stores the record.
TEST_F(MachineRig, ARecordThatCannotBeStoredGivesOneMessageAndAFewFetchesAMinute) {
  ASSERT_TRUE(make_folder(log_path()));
  hold(1, 3);
  connect(true);
  run_for_ms(60000);
  const std::string expected = "Error\tlog record not stored: " + log_path() + ": Is a directory";
  EXPECT_EQ(messages_starting("Error\t"), std::vector<std::string>{expected});
  EXPECT_GE(fetches(), 2u);
  EXPECT_LE(fetches(), 3u);
  EXPECT_TRUE(fs::is_directory(log_path()));

  ASSERT_TRUE(fs::remove(log_path()));
  const size_t before = fetches();
  run_for_ms(45000);
  EXPECT_EQ(file_bytes(log_path()), header_and({job_record(1), job_record(2), job_record(3)}));
  // The first fetch after the rest stored record 1: no try was wasted.
  size_t record_1_asked = 0;
  for (size_t i = 0; i < frames.size(); ++i)
    record_1_asked += frames[i].size() == 10 && frames[i][4] == 0x17 && frames[i][8] == 1;
  EXPECT_EQ(record_1_asked, before + 1);
  EXPECT_EQ(messages_starting("Error\t").size(), 1u);
}

// Unplugged after the store and before W 0x1C: the machine sends the same
// record first again after the replug (or the next start); it is
// acknowledged without being stored a second time.
TEST_F(MachineRig, QueueMachineCutBetweenStoreAndAcknowledgementStoresEachRecordOnce) {
  for (const bool new_object : {false, true}) {
    SCOPED_TRACE(new_object ? "next start" : "replug");
    fs::remove(log_path());
    use_profile("queue");
    hold(1, 6);
    frames.clear();
    cut = false;
    acks_before_cut = 2;  // records 1 and 2 acknowledged, 3 stored and cut
    connect(true);
    run_cycles(20);
    ASSERT_TRUE(cut);
    machine->disconnect();
    EXPECT_EQ(log_database_record_count(log_path(), 128), 3u);
    ASSERT_EQ(sim->log_records.size(), 4u);  // 3 is still queued
    cut = false;
    connect(new_object);
    run_cycles(20);
    EXPECT_TRUE(sim->log_records.empty());
    std::vector<Bytes> expected;
    for (uint32_t n = 1; n <= 6; ++n) {
      Bytes r = job_record(n);
      put_BE_u32(r.data(), n - 1);  // the PC numbers queue records by position
      expected.push_back(r);
    }
    EXPECT_EQ(file_bytes(log_path()), header_and(expected));
    EXPECT_EQ(machine->machineInfo->PC_LOG_lastNo(), 6u);
    EXPECT_NE(debug_text().find("log record 3 repeats the last one stored (record 2 of the file): acknowledged, "
                                "not stored again"),
              std::string::npos);
    std::string daily;
    ASSERT_TRUE(read_whole_file(sim->profile.nickname + "/" + sim->profile.nickname + "(2024-05-17).txt", daily));
    EXPECT_EQ(split_text_lines(daily).size(), 6u);
    fs::remove_all(sim->profile.nickname);
    machine->disconnect();
  }
}

// After a replug whose first record is a new one, nothing is skipped.
TEST_F(MachineRig, QueueMachineReplugWithANewFirstRecordStoresIt) {
  use_profile("queue");
  hold(1, 2);
  connect(true);
  run_cycles(10);
  machine->disconnect();
  ASSERT_TRUE(sim->log_records.empty());
  hold(3, 2);
  connect(false);
  run_cycles(10);
  EXPECT_EQ(log_database_record_count(log_path(), 128), 4u);
  EXPECT_EQ(debug_text().find("repeats the last one stored"), std::string::npos);
}
