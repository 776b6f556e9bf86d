// The built program with two simulated machines on a bus folder: both are
// identified and filed, unplugging and plugging in again reuses the record,
// SIGTERM saves everything and ends with 0, a second start raises the first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/files.h"
#include "program_test_support.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;

// Runs the real executable as a child process and judges it only from outside: by exit status, by
// the files in its working folder and by the message log. The fixture gives each test its own bus,
// work and temp folders and passes them through the environment, so parallel or earlier runs
// cannot mix in. Simulators put nodes on the bus folder, the program finds them there and writes
// its database, debug files and window placement under work. Because both sides are separate
// processes, each step waits for a visible result before the next one begins.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths fall back to empty strings when the build does not define them. Skipping here
    // keeps the test body from running at all.
    if (std::string(PORTWATCH_SIM_EXE).empty() || !file_exists(PORTWATCH_SIM_EXE) ||
        std::string(PORTWATCH_EXE).empty() || !file_exists(PORTWATCH_EXE)) {
      GTEST_SKIP() << "portwatch-sim is not built yet: the program run is skipped";
    }
    bus = join_path(folder.path, "bus");
    work = join_path(folder.path, "work");
    temp = join_path(folder.path, "tmp");
    messages = join_path(folder.path, "messages.txt");
    make_folder(bus);
    make_folder(work);
    make_folder(temp);
    environment = {{"PORTWATCH_HID_BUS", bus},
                   {"PORTWATCH_MESSAGE_LOG", messages},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"TMPDIR", temp}};  // the single-instance lock and server of this run only
  }

  // Returns true only once the node exists on the bus, so a caller may start the program right
  // after. A node matches when its name ends in name + ".hid" with at least one character before
  // it: for "machA" the ending is 9 characters, so the file name needs 10 or more.
  bool start_sim(ChildProcess& sim, const std::string& name, const std::string& id) {
    if (!sim.start(PORTWATCH_SIM_EXE, {"--bus", bus, "--name", name, "--machine-id", id}, folder.path, {}))
      return false;
    return wait_until([&] {
      for (const std::string& f : list_folder(bus))
        if (f.size() > name.size() + 4 && f.compare(f.size() - name.size() - 4, std::string::npos, name + ".hid") == 0)
          return true;
      return false;
    }, 10s);
  }

  // Gives an empty string while the file does not exist yet, so check the size before indexing
  // into the result.
  std::string database() { return read_text(join_path(work, "DATABASE/VARO_DOR_QM24.DB4")); }

  TempFolder folder;
  std::string bus, work, temp, messages;
  std::vector<std::pair<std::string, std::string>> environment;
};

TEST_F(ProgramRun, TwoSimulatedMachinesAreFiledAndSIGTERMSavesAndEnds) {
  ChildProcess sim_a, sim_b;
  ASSERT_TRUE(start_sim(sim_a, "machA", "SIM-A-001"));
  ASSERT_TRUE(start_sim(sim_b, "machB", "SIM-B-002"));

  ChildProcess program;
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  std::string debug = join_path(work, "DEBUG_SESSION");
  bool filed = wait_until([&] {
    std::vector<std::string> files = list_folder(debug);
    std::string db = database();
    // Records start at byte 120 and are 1168 bytes apart: 120 is the first, 1288 the second, and
    // 120 + 8 * 1168 = 9464 is the whole file. The size test comes first and guards the two index
    // reads.
    return files.size() == 2 && db.size() == 9464 && db[120] == 1 && db[1288] == 1;
  }, 40s);
  ASSERT_TRUE(filed) << "debug files: " << list_folder(debug).size() << ", database bytes: " << database().size()
                     << "\nmessages:\n" << read_text(messages);
  std::vector<std::string> files = list_folder(debug);
  // list_folder sorts the names, so the order here does not depend on which machine was identified
  // first.
  EXPECT_EQ(files[0].rfind("SIM-A-001(", 0), 0u);
  EXPECT_EQ(files[1].rfind("SIM-B-002(", 0), 0u);

  // A second start raises the first and ends at once, touching no file.
  std::string other = join_path(folder.path, "other");
  make_folder(other);
  ChildProcess second;
  // The same environment means the same TMPDIR, which is how this start meets the first one. The
  // separate working folder would reveal any file it wrote.
  ASSERT_TRUE(second.start(PORTWATCH_EXE, {}, other, environment));
  ASSERT_TRUE(second.wait_for_exit(20s));
  EXPECT_TRUE(second.exited_with(0));
  EXPECT_TRUE(list_folder(other).empty());

  // Unplugged and plugged in again: the same record, the debug file goes on.
  sim_a.signal(SIGTERM);
  ASSERT_TRUE(sim_a.wait_for_exit(10s));
  ChildProcess sim_a2;
  ASSERT_TRUE(start_sim(sim_a2, "machA", "SIM-A-001"));
  std::string file_a = join_path(debug, files[0]);
  bool again = wait_until([&] {
    std::string text = read_text(file_a);
    size_t gone = text.find("Machine disconnect ! ");
    // The file is closed and opened again at the new identification, which brings these lines out.
    return gone != std::string::npos && text.find("Machine ID: [SIM-A-001]", gone) != std::string::npos;
  }, 40s);
  EXPECT_TRUE(again) << read_text(file_a);

  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_for_exit(30s));
  EXPECT_TRUE(program.exited_with(0));
  // Read only after the exit, so the checks below see what the shutdown saved.
  std::string db = database();
  ASSERT_EQ(db.size(), 9464u);
  EXPECT_EQ(db.substr(0, 38), "Zoze-lux Database for QM24 by Zoze-lux");
  EXPECT_EQ(db.substr(100, 10), "2.01.10.02");
  EXPECT_EQ(db[120], 1);
  EXPECT_EQ(db[1288], 1);
  // 2456 is 120 + 2 * 1168, the third record: a duplicate entry for the returning machine would
  // have landed there.
  EXPECT_EQ(db[2456], 0);  // the machine plugged in again kept its record
  EXPECT_EQ(db.substr(120 + 13, 9), "SIM-A-001");
  EXPECT_EQ(db.substr(1288 + 13, 9), "SIM-B-002");
  std::string placement = read_text(join_path(work, "varo_dor_linker.QM4"));
  std::vector<std::string> lines = split_text_lines(placement);
  ASSERT_EQ(lines.size(), 2u) << placement;
  int top, left, width, height;
  EXPECT_EQ(std::sscanf(lines[1].c_str(), "%d %d %d %d", &top, &left, &width, &height), 4);
  // Checked on the raw text, since the split lines do not show which line ending was used.
  EXPECT_NE(placement.find("\r\n"), std::string::npos);
  EXPECT_EQ(read_text(messages).find("DATABASE"), std::string::npos) << read_text(messages);
  sim_b.signal(SIGTERM);
  sim_a2.signal(SIGTERM);
  EXPECT_TRUE(sim_b.wait_for_exit(10s));
  EXPECT_TRUE(sim_a2.wait_for_exit(10s));
}

TEST_F(ProgramRun, SIGINTClosesAsExitDoes) {
  ChildProcess program;
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  // No simulator runs here, so a full-size database shows that start-up got this far before the
  // signal is sent.
  ASSERT_TRUE(wait_until([&] { return database().size() == 9464; }, 30s));
  program.signal(SIGINT);
  ASSERT_TRUE(program.wait_for_exit(30s));
  EXPECT_TRUE(program.exited_with(0));
  EXPECT_EQ(split_text_lines(read_text(join_path(work, "varo_dor_linker.QM4"))).size(), 2u);
  EXPECT_TRUE(file_exists(join_path(work, "DEBUG_SESSION")));
}

TEST_F(ProgramRun, ADamagedDatabaseIsNamedAndLeftAsItWas) {
  make_folder(join_path(work, "DATABASE"));
  std::string path = join_path(work, "DATABASE/VARO_DOR_QM24.DB4");
  // The size is right and only the content is wrong, so the title check has to catch it, not a
  // length check.
  std::string damaged(9464, ' ');
  ASSERT_TRUE(write_file_atomically(path, damaged.data(), damaged.size()));
  ChildProcess program;
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  // No signal is sent: the program has to end by itself after the message.
  ASSERT_TRUE(program.wait_for_exit(30s));
  EXPECT_TRUE(program.exited_with(0));
  EXPECT_NE(read_text(messages).find("Message\tDATABASE_WRONG_TITLE"), std::string::npos) << read_text(messages);
  EXPECT_EQ(read_text(path), damaged);
}

}  // namespace
