// The built program as a new user meets it: --help and --version touch no
// file, an unwritable working folder is named and ends the program, and a
// simulated machine whose socket refuses this user gets one message naming
// the node and the udev rule while the other machine stays online.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/files.h"
#include "program_test_support.h"

namespace {

using namespace std::chrono_literals;

bool programs_built() {
  return !std::string(PORTWATCH_EXE).empty() && file_exists(PORTWATCH_EXE) &&
         !std::string(PORTWATCH_SIM_EXE).empty() && file_exists(PORTWATCH_SIM_EXE);
}

constexpr uid_t kNobody = 65534;

// As root the checks of file modes do not apply to us: the program then runs
// as nobody, in folders that nobody owns.
class StartChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programs_built()) GTEST_SKIP() << "portwatch or portwatch-sim is not built";
    as_root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    work = own_folder("work");
    temp = own_folder("tmp");
    home = own_folder("home");
    logs = own_folder("logs");
    messages = join_path(logs, "messages.txt");
    environment = {{"PORTWATCH_MESSAGE_LOG", messages}, {"QT_QPA_PLATFORM", "offscreen"},
                   {"TMPDIR", temp},  // the single-instance lock and server of this run only
                   {"HOME", home},    // nothing of the user's own goes into the working folder
                   {"XDG_RUNTIME_DIR", temp}};
  }

  std::string own_folder(const std::string& name) {
    std::string path = join_path(folder.path, name);
    make_folder(path);
    if (as_root) {
      EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ::chmod(path.c_str(), 0700);
    return path;
  }

  void as_user(ChildProcess& child) const {
    if (!as_root) return;
    child.run_as_uid = kNobody;
    child.run_as_gid = kNobody;
  }

  std::vector<std::string> message_lines() { return split_text_lines(read_text(messages)); }

  TempFolder folder;
  bool as_root = false;
  std::string work, temp, home, logs, messages;
  std::vector<std::pair<std::string, std::string>> environment;
};

TEST_F(StartChecks, HelpAndVersionPrintAndTouchNoFile) {
  struct Case {
    const char* option;
    const char* expected;
  };
  for (const Case& c : {Case{"--help", "PORTWATCH_HID_BUS"}, Case{"--version", "portwatch 2.03.3"}}) {
    SCOPED_TRACE(c.option);
    ChildProcess program;
    as_user(program);
    program.stdout_file = join_path(logs, "out.txt");
    ASSERT_TRUE(program.start(PORTWATCH_EXE, {c.option}, work, {{"TMPDIR", temp}, {"HOME", home}}));
    ASSERT_TRUE(program.wait_for_exit(20s));
    EXPECT_TRUE(program.exited_with(0));
    std::string out = read_text(program.stdout_file);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_TRUE(list_folder(work).empty());
    EXPECT_TRUE(list_folder(temp).empty());  // not even the single-instance lock
  }
  EXPECT_NE(read_text(join_path(logs, "out.txt")).find("portwatch 2.03.3 (2022-08-18)"), std::string::npos);
}

TEST_F(StartChecks, AnUnwritableWorkingFolderIsNamedAndEndsTheProgram) {
  // Root's folder for nobody, the user's own for the user: read and enter, not write.
  if (as_root) {
    ASSERT_EQ(::chown(work.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
  ChildProcess program;
  as_user(program);
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  ASSERT_TRUE(program.wait_for_exit(30s));
  EXPECT_TRUE(program.exited_with(1)) << program.status;
  std::vector<std::string> lines = message_lines();
  ASSERT_EQ(lines.size(), 1u) << read_text(messages);
  EXPECT_EQ(lines[0].rfind("Error\tThe working folder " + work + " cannot be written: Permission denied.", 0), 0u)
      << lines[0];
  EXPECT_TRUE(list_folder(work).empty());
  ::chmod(work.c_str(), 0755);
}

TEST_F(StartChecks, ASocketThatRefusesUsIsNamedOnceAndTheOtherMachineStaysOnline) {
  std::string bus = own_folder("bus");
  ASSERT_EQ(::chmod(bus.c_str(), 0755), 0);
  environment.push_back({"PORTWATCH_HID_BUS", bus});
  auto start_sim = [&](ChildProcess& sim, const std::string& name, const std::string& id) {
    if (!sim.start(PORTWATCH_SIM_EXE, {"--bus", bus, "--name", name, "--machine-id", id}, folder.path, {}))
      return std::string();
    std::string found;
    wait_until([&] {
      for (const std::string& f : list_folder(bus))
        if (f.size() > name.size() + 4 && f.compare(f.size() - name.size() - 4, std::string::npos, name + ".hid") == 0)
          found = join_path(bus, f);
      return !found.empty();
    }, 10s);
    return found;
  };
  ChildProcess sim_open, sim_shut;
  std::string open_socket = start_sim(sim_open, "open", "SIM-OPEN-1");
  std::string shut_socket = start_sim(sim_shut, "shut", "SIM-SHUT-2");
  ASSERT_FALSE(open_socket.empty());
  ASSERT_FALSE(shut_socket.empty());
  // connect() needs write access to the socket file.
  ASSERT_EQ(::chmod(open_socket.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shut_socket.c_str(), as_root ? 0700 : 0), 0);

  ChildProcess program;
  as_user(program);
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work, environment));
  std::string database = join_path(work, "DATABASE/VARO_DOR_QM24.DB4");
  bool told = wait_until([&] { return !message_lines().empty(); }, 30s);
  ASSERT_TRUE(told) << "no message";
  bool filed = wait_until([&] {
    std::string db = read_text(database);
    return db.size() == 9464 && db[120] == 1;
  }, 30s);
  EXPECT_TRUE(filed) << read_text(messages);
  std::this_thread::sleep_for(2500ms);  // well past the last retry: nothing more is said
  std::vector<std::string> lines = message_lines();
  ASSERT_EQ(lines.size(), 1u) << read_text(messages);
  EXPECT_EQ(lines[0].rfind("Warning\tCannot open the machine at " + shut_socket + ": Permission denied.", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("70-portwatch.rules"), std::string::npos);
  EXPECT_NE(lines[0].find("udevadm control --reload"), std::string::npos);
  EXPECT_NE(lines[0].find("udevadm trigger"), std::string::npos);
  std::string db = read_text(database);
  ASSERT_EQ(db.size(), 9464u);
  EXPECT_EQ(db.substr(120 + 13, 10), "SIM-OPEN-1");
  EXPECT_EQ(db[1288], 0);  // the refused machine was never identified

  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_for_exit(30s));
  EXPECT_TRUE(program.exited_with(0));
  sim_open.signal(SIGTERM);
  sim_shut.signal(SIGTERM);
  EXPECT_TRUE(sim_open.wait_for_exit(10s));
  EXPECT_TRUE(sim_shut.wait_for_exit(10s));
}

}  // namespace
