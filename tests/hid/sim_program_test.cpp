// portwatch-sim on a bus folder: found by vendor and product ID, answers "R"
// and an identification as the simulated machine does, leaves on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/byte_order.h"
#include "common/hooks.h"
#include "link/command_machine.h"
#include "link/port_data.h"
#include "link/usbhidioc.h"
#include "platform/device_watch.h"
#include "platform/hid_layer.h"
#include "sim/sim_machine.h"
#include "tests/hid/hid_test_support.h"

// Runs the simulator as a child process on a temporary bus folder and talks to it through the real
// backend, device watch and transport. A test that talks to it waits for the arrival notice before
// searching, because until then the socket may not be there. Several replies are compared with
// those of a SimMachine built from the same profile inside the test. The fixture's pid names the
// child still to be ended, and a test that has already waited for it sets pid back to -1.
extern char** environ;

namespace {

#ifdef PORTWATCH_SIM_PROGRAM

class SimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PORTWATCH_HID_BUS", bus.path().c_str(), 1);
    // The hook points at a member of the fixture, so TearDown clears it before the fixture goes
    // away.
    hooks().hid_backend.set(returning(&backend));
    QObject::connect(&watch, &DeviceWatch::device_changed,
                     [this](DeviceChange c, const QString& path) { notices.emplace_back(c, path.toStdString()); });
    // Given no folder, the watch relies on PORTWATCH_HID_BUS, which must be set before this call.
    // It has to run before any program starts, or the arrival could be missed.
    ASSERT_TRUE(watch.start());
  }
  void TearDown() override {
    // The check matters: kill with -1 would signal every process the user may signal. A child is
    // still here when a test failed early or left it running; waiting for it afterwards leaves no
    // zombie.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    hooks().hid_backend.clear();
    ::unsetenv("PORTWATCH_HID_BUS");
  }
  void start(std::vector<std::string> args) {
    // Puts the program and its bus folder first, so that tests pass only their own options.
    args.insert(args.begin(), {PORTWATCH_SIM_PROGRAM, "--bus", bus.path()});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into the strings of args, which must not change from here until the spawn;
    // the list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Overwrites pid, so an earlier child must have been waited for or its ID saved by the caller.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  // Runs the events until n notices came; the deadline only guards a broken build.
  bool wait_notices(size_t n) {
    QDeadlineTimer guard(10000);
    while (notices.size() < n && !guard.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return notices.size() >= n;
  }
  TempFolder bus;
  PlatformHidBackend backend;
  DeviceWatch watch;
  std::vector<std::pair<DeviceChange, std::string>> notices;
  // -1 means there is no child for TearDown to end.
  pid_t pid = -1;
};

TEST_F(SimProgram, FoundByIdsAnswersIdentificationAndLeavesOnSigterm) {
  // The last ID makes the search below go through all the others first, and each of those must
  // find nothing.
  uint16_t product = portwatch::kProductIds[portwatch::kProductIdCount - 1];
  start({"--name", "bench_a", "--profile", "old16", "--pid", std::to_string(product), "--machine-id", "QA00000042",
         "--nickname", "Left bench"});
  ASSERT_TRUE(wait_notices(1));
  ASSERT_EQ(notices[0].first, DeviceChange::arrival);

  CUsbhidioc hid;
  bool found = false;
  for (size_t i = 0; i < portwatch::kProductIdCount && !found; ++i) {
    hid_interface_index = 0;
    found = hid.find_device(portwatch::kVendorId, portwatch::kProductIds[i]);
    EXPECT_EQ(found, portwatch::kProductIds[i] == product);
  }
  ASSERT_TRUE(found);
  // Both sides must use the same string, or a removal notice could not be matched to the open
  // device.
  EXPECT_EQ(std::string(hid.device_path), notices[0].second);
  char ids[16];
  // Two groups of four digits with their hyphens are 10 characters, which fit in 16 with the final
  // null.
  std::snprintf(ids, sizeof ids, "%04x-%04x-", unsigned(portwatch::kVendorId), unsigned(product));
  EXPECT_EQ(std::string(hid.device_path), bus.path() + "/" + ids + "bench_a.hid");

  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));
  std::vector<uint8_t> reply = exchange_frame(hid, command_frame('A'));
  // Same profile, machine ID and nickname as on the command line, so the whole reply can be
  // compared byte for byte.
  SimMachine expected(sim_profile("old16", "QA00000042", "Left bench"));
  std::vector<uint8_t> frame = command_frame('A');
  EXPECT_EQ(reply, expected.handle_frame(frame.data(), frame.size()));
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(reply[0], '#');

  // The machine ID of the command line, as W 0x01 reads it.
  std::vector<uint8_t> id = exchange_frame(hid, command_frame('W', {0x01}));
  ASSERT_GE(id.size(), 14u);
  // Four bytes precede the data, so the ten characters of the ID lie at 4 to 13, hence the check
  // for 14.
  EXPECT_EQ(std::string(id.begin() + 4, id.begin() + 14), "QA00000042");
  EXPECT_EQ(exchange_frame(hid, command_frame('B'))[0], '#');

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  // The program must leave by itself with 0; death by the signal would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(wait_notices(2));
  EXPECT_EQ(notices[1].first, DeviceChange::removal);
  EXPECT_EQ(notices[1].second, std::string(hid.device_path));
}

TEST_F(SimProgram, NewIdentificationMachineAndUnplug) {
  // The program ends on its own through this option, so the test sends no signal and just waits
  // for the removal.
  start({"--name", "m32", "--profile", "new32", "--unplug-after", "0.3"});
  ASSERT_TRUE(wait_notices(1));
  CUsbhidioc hid;
  hid_interface_index = 0;
  // No --pid was given, so the machine must appear under the first product ID.
  ASSERT_TRUE(hid.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
  std::vector<uint8_t> reply = exchange_frame(hid, command_frame('a'));
  SimMachine expected(*find_sim_profile("new32"));
  std::vector<uint8_t> frame = command_frame('a');
  EXPECT_EQ(reply, expected.handle_frame(frame.data(), frame.size()));
  ASSERT_TRUE(wait_notices(2));
  EXPECT_EQ(notices[1].first, DeviceChange::removal);
  EXPECT_EQ(notices[1].second, std::string(hid.device_path));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The connection ends with the program: the transport finds it gone.
  hid.command_outstanding = 1;
  hid.receive_message();
  EXPECT_TRUE(hid.is_gone());
}

// The protocol engine, ticked as the 1 ms timer does, identifies the machine
// through the transport and the bus, the input read as the 10 ms timer does.
TEST_F(SimProgram, EngineIdentifiesTheMachineOverTheBus) {
  start({"--name", "engine", "--profile", "new32", "--machine-id", "E2E0000001", "--nickname", "Over the bus"});
  ASSERT_TRUE(wait_notices(1));
  CUsbhidioc hid;
  hid_interface_index = 0;
  ASSERT_TRUE(hid.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));

  MACHINE_INFO info{};
  ASSERT_TRUE(identify_with_engine(hid, info, std::chrono::seconds(20)));
  EXPECT_EQ(info.machineID(), "E2E0000001");
  EXPECT_EQ(info.nickName(), "Over the bus");
  // Taken from the profile, so the test holds when the profile's number changes.
  EXPECT_EQ(info.maxDeviceQty(), find_sim_profile("new32")->maxDeviceQty);
  EXPECT_FALSE(hid.is_gone());
}

TEST_F(SimProgram, LogsOptionFillsTheMachineLog) {
  start({"--name", "logs", "--profile", "old16", "--logs", "3"});
  ASSERT_TRUE(wait_notices(1));
  CUsbhidioc hid;
  hid_interface_index = 0;
  ASSERT_TRUE(hid.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
  std::vector<uint8_t> status = exchange_frame(hid, command_frame('B'));
  // Four bytes before the data and 28 of data: the last field read starts at data offset 24 and is
  // four bytes long.
  ASSERT_GE(status.size(), 4u + 28u);
  EXPECT_EQ(get_BE_u32(&status[4 + 20]), find_sim_profile("old16")->log_start_no);
  // The big-endian number after the start number must equal the 3 given to --logs.
  EXPECT_EQ(get_BE_u32(&status[4 + 24]), 3u);
}

TEST_F(SimProgram, SecondMachineOfTheSameNameIsRefusedAndAStaleSocketReplaced) {
  start({"--name", "twin"});
  ASSERT_TRUE(wait_notices(1));
  // The next start overwrites pid, and the first program is still needed below.
  pid_t first = pid;
  start({"--name", "twin"});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 1 stands for a name in use; bad arguments end with 2, as the last test shows.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // Killed without a chance to clean up: the socket file stays and refuses.
  ::kill(first, SIGKILL);
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
  pid = -1;
  CUsbhidioc stale;
  hid_interface_index = 0;
  // The socket file still carries the right name, but connecting to it is refused, so the search
  // finds nothing usable.
  EXPECT_FALSE(stale.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
  start({"--name", "twin"});
  ASSERT_TRUE(wait_notices(2));  // moved into place over the stale file
  // The second notice is again an arrival: the old file was replaced in one step, with no removal
  // in between.
  EXPECT_EQ(notices[1].first, DeviceChange::arrival);
  EXPECT_EQ(notices[1].second, notices[0].second);
  CUsbhidioc fresh;
  hid_interface_index = 0;
  EXPECT_TRUE(fresh.find_device(portwatch::kVendorId, portwatch::kProductIds[0]));
}

TEST_F(SimProgram, BadArgumentsAreRefused) {
  // A space is not allowed in the label of a device name.
  start({"--name", "bad name"});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  start({"--name", "x", "--profile", "no_such_profile"});
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  // Numbers out of range or not whole are refused before any socket is made.
  const std::vector<std::vector<std::string>> bad_numbers = {
      {"--logs", "1e30"}, {"--logs", "2.5"}, {"--logs", "-1"}, {"--unplug-after", "1e300"}, {"--unplug-after", "nan"}};
  // 1e30 and 1e300 are valid numbers but too large, and 2.5 is not whole. "nan" compares false
  // with every limit, so a check that only looks for values beyond the limits would let it
  // through.
  for (const std::vector<std::string>& option : bad_numbers) {
    start({"--name", "x", option[0], option[1]});
    // A simulator that took the option runs on; the deadline only keeps that from hanging the test.
    QDeadlineTimer guard(10000);
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && !guard.hasExpired()) ::usleep(10000);
    // waitpid gives 0 while the program runs, so a 0 left at the deadline means the option was
    // accepted. pid is then still set, and TearDown ends the program.
    ASSERT_EQ(ended, pid) << option[0] << " " << option[1] << " was taken";
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << option[0] << " " << option[1];
  }
}

#else

// Keeps the missing program visible as a skipped test in the results.
TEST(SimProgram, NotBuilt) { GTEST_SKIP() << "portwatch-sim is not part of this build"; }

#endif

}  // namespace
