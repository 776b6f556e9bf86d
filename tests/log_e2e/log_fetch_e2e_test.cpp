// The built program against simulated machines that hold logs: every record
// lands in the machine's log database file byte for byte and once, with one
// daily line each in the file of its date; a restart resumes, an unplug in the
// middle of the fetch loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "common/byte_order.h"
#include "common/files.h"
#include "log/log_database.h"
#include "log/log_record.h"
#include "tests/program/child_process.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Machine {
  const char* profile;
  const char* id;
  const char* nickname;
  size_t record_size;
  const char* daily_folder;  // what the nickname (or model and ID) makes
  const char* daily_prefix;  // the file name before "(YYYY-MM-DD).txt"
};

const Machine OLD128 = {"old16", "SIMOLD0128", "Bench A", 128, "Bench A", "Bench A"};
const Machine LOG256 = {"log256", "SIM0000256", "", 256, "SIM-LOG24(SIM0000256)", ""};
const Machine QUEUE = {"queue", "SIMQUEUE16", "Queue B", 128, "Queue B", "Queue B"};

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  read_whole_file(path, bytes);
  return bytes;
}

std::vector<std::string> command_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return lines;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class LogFetchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_scratch_folder("pw_log_e2e_");
    ASSERT_FALSE(root.empty());
    bus = root + "/bus";
    work = root + "/work";
    fs::create_directories(bus);
    fs::create_directories(work);
    fs::create_directories(root + "/tmp");
    environment = {{"PORTWATCH_HID_BUS", bus},
                   {"PORTWATCH_MESSAGE_LOG", root + "/messages.txt"},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"TMPDIR", root + "/tmp"}};  // this run's own single-instance lock
  }
  void TearDown() override {
    stop(program);
    stop(sim_a);
    if (!HasFailure()) fs::remove_all(root);
    else std::fprintf(stderr, "left for a look: %s\n", root.c_str());
  }

  static void stop(ChildProcess& child) {
    if (child.pid <= 0 || child.exited) return;
    child.signal(SIGTERM);
    if (!child.wait_for_exit(10s)) child.signal(SIGKILL), child.wait_for_exit(5s);
  }

  // A machine on the bus holding `logs` records; their bytes go to a dump file.
  std::vector<uint8_t> start_sim(ChildProcess& sim, const Machine& m, int logs) {
    const std::string dump = root + "/dump" + std::to_string(dumps++);
    std::vector<std::string> args = {"--bus", bus, "--name", "m", "--profile", m.profile, "--machine-id", m.id,
                                     "--nickname", m.nickname, "--logs", std::to_string(logs), "--dump-logs", dump};
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x-%04x-", unsigned(portwatch::kVendorId), unsigned(portwatch::kProductIds[0]));
    const std::string socket = bus + "/" + ids + "m.hid";
    EXPECT_TRUE(sim.start(SIM_EXE, args, root, {}));
    EXPECT_TRUE(wait_until([&] { return fs::exists(socket); }, 10s)) << "the simulator did not come up";
    std::vector<uint8_t> records = read_bytes(dump);
    EXPECT_EQ(records.size(), size_t(logs) * m.record_size);
    return records;
  }

  void start_program() {
    ASSERT_TRUE(program.pid <= 0 || program.exited) << "the program runs already";
    ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  }
  void end_program() {
    program.signal(SIGTERM);
    ASSERT_TRUE(program.wait_for_exit(15s));
    EXPECT_TRUE(program.exited_with(0));
    program = ChildProcess();
  }

  std::string log_path(const Machine& m) const { return work + "/DATABASE/" + m.id + ".QM24.LOGDATA"; }
  size_t stored_records(const Machine& m) const {
    std::error_code ec;
    const auto size = fs::file_size(log_path(m), ec);
    return ec || size < LOG_DATABASE_HEADER_SIZE ? 0 : size_t(size - LOG_DATABASE_HEADER_SIZE) / m.record_size;
  }
  // Waits for count records, then a while longer to see that no more come.
  bool wait_for_records(const Machine& m, size_t count, std::chrono::milliseconds limit = 40s) {
    if (!wait_until([&] { return stored_records(m) >= count; }, limit)) return false;
    std::this_thread::sleep_for(1500ms);
    return true;
  }

  // The file is its header and then exactly these records; each has its line,
  // in order, in the daily file of its own date, and there is no other line.
  void expect_log(const Machine& m, const std::vector<uint8_t>& records) {
    const std::vector<uint8_t> file = read_bytes(log_path(m));
    ASSERT_GE(file.size(), LOG_DATABASE_HEADER_SIZE);
    const auto header = make_log_database_header();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin())) << "header";
    const std::vector<uint8_t> body(file.begin() + LOG_DATABASE_HEADER_SIZE, file.end());
    ASSERT_EQ(body.size(), records.size()) << "stored " << body.size() / m.record_size << " records of "
                                           << records.size() / m.record_size;
    for (size_t at = 0; at < records.size(); at += m.record_size)
      ASSERT_TRUE(std::equal(records.begin() + long(at), records.begin() + long(at + m.record_size),
                             body.begin() + long(at)))
          << "record " << at / m.record_size << " differs";

    const std::vector<std::string> texts = command_lines(std::string(LOGTEXT_EXE) +
                                                         (m.record_size == 256 ? " --log256 '" : " --log128 '") +
                                                         log_path(m) + "'");
    ASSERT_EQ(texts.size(), records.size() / m.record_size);
    std::map<std::string, std::string> expected_files;  // name -> content
    const bool wide = m.record_size == 256;
    for (size_t k = 0; k < texts.size(); ++k) {
      const uint8_t* r = records.data() + k * m.record_size;
      char name[64];
      std::snprintf(name, sizeof name, "(%d-%02d-%02d).txt", 2000 + r[wide ? lr256::year : lr128::year],
                    r[wide ? lr256::month : lr128::month], r[wide ? lr256::day : lr128::day]);
      expected_files[std::string(m.daily_prefix) + name] += texts[k] + "\r\n";
    }
    const std::string folder = work + "/" + m.daily_folder;
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string text;
      read_whole_file(entry.path().string(), text);
      found[entry.path().filename().string()] = text;
    }
    ASSERT_EQ(found.size(), expected_files.size());
    for (const auto& [name, text] : expected_files) {
      ASSERT_TRUE(found.count(name)) << name;
      EXPECT_EQ(found[name], text) << name;
    }
    // nothing went wrong on the way that the operator would have been told
    std::string messages;
    read_whole_file(root + "/messages.txt", messages);
    EXPECT_EQ(messages, "");
  }

  std::string root, bus, work;
  std::vector<std::pair<std::string, std::string>> environment;
  ChildProcess program, sim_a;
  int dumps = 0;
};

// Queue-mode records carry the PC's numbers: the position in the file, in the
// record's own (big-endian) order.
std::vector<uint8_t> numbered_by_position(std::vector<uint8_t> records) {
  for (size_t k = 0; k * 128 < records.size(); ++k) put_BE_u32(records.data() + k * 128, uint32_t(k));
  return records;
}

}  // namespace

TEST_F(LogFetchEndToEnd, OldMachineWith128ByteRecords) {
  const auto records = start_sim(sim_a, OLD128, 60);
  start_program();
  ASSERT_TRUE(wait_for_records(OLD128, 60)) << stored_records(OLD128) << " records stored";
  expect_log(OLD128, records);
}

TEST_F(LogFetchEndToEnd, MachineWith256ByteRecordsAndNoNickname) {
  const auto records = start_sim(sim_a, LOG256, 45);
  start_program();
  ASSERT_TRUE(wait_for_records(LOG256, 45)) << stored_records(LOG256) << " records stored";
  expect_log(LOG256, records);
}

TEST_F(LogFetchEndToEnd, QueueModeMachine) {
  const auto records = start_sim(sim_a, QUEUE, 30);
  start_program();
  ASSERT_TRUE(wait_for_records(QUEUE, 30)) << stored_records(QUEUE) << " records stored";
  expect_log(QUEUE, numbered_by_position(records));
}

TEST_F(LogFetchEndToEnd, RestartResumesWhereItStopped) {
  for (const Machine* m : {&OLD128, &LOG256}) {
    SCOPED_TRACE(m->profile);
    start_sim(sim_a, *m, 20);
    start_program();
    ASSERT_TRUE(wait_for_records(*m, 20));
    end_program();
    stop(sim_a);
    sim_a = ChildProcess();
    // meanwhile the machine finished 25 more jobs
    const auto records = start_sim(sim_a, *m, 45);
    start_program();
    ASSERT_TRUE(wait_for_records(*m, 45)) << stored_records(*m) << " records stored";
    expect_log(*m, records);
    end_program();
    stop(sim_a);
    sim_a = ChildProcess();
  }
}

TEST_F(LogFetchEndToEnd, UnplugInTheMiddleOfTheFetchLosesNothing) {
  start_program();
  for (const Machine* m : {&OLD128, &LOG256}) {
    SCOPED_TRACE(m->profile);
    constexpr int LOGS = 500;
    const auto records = start_sim(sim_a, *m, LOGS);
    ASSERT_TRUE(wait_until([&] { return stored_records(*m) >= 20; }, 20s)) << "the fetch did not start";
    // the machine goes while records are still coming
    sim_a.signal(SIGTERM);
    ASSERT_TRUE(sim_a.wait_for_exit(10s));
    std::this_thread::sleep_for(500ms);
    const size_t at_unplug = stored_records(*m);
    const std::vector<uint8_t> file = read_bytes(log_path(*m));
    ASSERT_GE(file.size(), LOG_DATABASE_HEADER_SIZE);
    // a whole number of records, the first ones of the machine
    EXPECT_EQ((file.size() - LOG_DATABASE_HEADER_SIZE) % m->record_size, 0u);
    ASSERT_LT(at_unplug, size_t(LOGS)) << "the fetch ended before the unplug";
    EXPECT_TRUE(std::equal(file.begin() + long(LOG_DATABASE_HEADER_SIZE), file.end(), records.begin()));
    // plugged in again: the rest comes, and nothing twice
    sim_a = ChildProcess();
    start_sim(sim_a, *m, LOGS);
    ASSERT_TRUE(wait_for_records(*m, LOGS)) << stored_records(*m) << " records stored";
    expect_log(*m, records);
    stop(sim_a);
    sim_a = ChildProcess();
  }
}
