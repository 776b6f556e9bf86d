// Arrivals that do not open at once: a bus socket that accepts a moment after
// it appears is connected on a retry, a device that keeps refusing is tried a
// few times and let go, and one that refuses us for lack of permission is
// named once per node with the udev rule; plus the texts of the start checks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/hid_device.h"
#include "main/device_permission.h"
#include "main/main_window.h"
#include "main/start_checks.h"
#include "platform/hid_layer.h"
#include "program_test_support.h"
#include "tests/fake_hid.h"
#include "tests/program/qt_wait.h"

namespace {

class DeviceArrival : public InTempFolderTest {
 protected:
  // The hooks and the bus variable belong to the whole process, so the next test would inherit
  // them if they were left set.
  void TearDown() override {
    form.reset();
    reset_hooks();
    ::unsetenv("PORTWATCH_HID_BUS");
  }

  // Brings the window up only as far as its first start step. Tests install their HID backend
  // before calling this, and afterwards they trigger scans and arrivals themselves, so each count
  // of tries begins from a known point.
  TForm1& start() {
    form = std::make_unique<TForm1>(folder.path);
    form->FormCreate();
    form->Timer3Timer();  // step 0: database and icons
    // The later steps (timers, the scan) are the tests' own to run.
    form->Timer3.stop();
    // The test program carries no picture block: its placeholder notice is not what is tested here.
    messages.lines.clear();
    return *form;
  }

  // The condition is never true, so the event loop runs for the full time. A plain sleep would not
  // let the retry timers fire.
  static void run_for(int ms) { process_until([] { return false; }, ms); }

  std::unique_ptr<TForm1> form;
};

TEST_F(DeviceArrival, ABusDeviceThatAcceptsFiftyMillisecondsAfterItAppearsIsConnected) {
  std::string bus = join_path(folder.path, "bus");
  ASSERT_TRUE(make_folder(bus));
  // The variable is set before the backend is made and the window started, so both already find
  // the test's bus folder.
  ASSERT_EQ(::setenv("PORTWATCH_HID_BUS", bus.c_str(), 1), 0);
  PlatformHidBackend backend;
  hooks().hid_backend.set(returning(&backend));
  TForm1& f = start();

  // Bound but not yet listening: a connect is refused.
  std::string path = join_path(bus, bus_device_name(portwatch::kVendorId, portwatch::kProductIds[0], "late"));
  int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind_unix_path(listener, path.c_str()), 0);
  // The timer fires only while events are processed, so the socket cannot start listening during
  // device_arrived() below. The first attempt is therefore certain to be refused.
  QTimer::singleShot(50, [listener] { ::listen(listener, 4); });

  QElapsedTimer call;
  call.start();
  f.device_arrived(QString::fromStdString(path));
  // The limit lies under the 50 ms after which the socket listens, so a call that waited for the
  // device would exceed it.
  EXPECT_LT(call.elapsed(), 40) << "the arrival must not wait for the device";
  EXPECT_EQ(f.registry.machines[0]->connected, 0);
  // Pending retries are kept by device path. The entry shows that the refused arrival was noted
  // for later and not dropped.
  EXPECT_EQ(f.registry.open_retries.count(path), 1u);

  // 2500 ms leaves room for the whole retry series of about two seconds. A retry that comes too
  // early is refused again and a later one connects.
  EXPECT_TRUE(process_until([&] { return f.registry.machines[0]->connected == 1; }, 2500));
  ASSERT_NE(f.registry.hid_slots[0], nullptr);
  EXPECT_STREQ(f.registry.hid_slots[0]->device_path, path.c_str());
  EXPECT_EQ(f.registry.machines[0]->FM_NO, 0);
  // Success must also clear the pending entry, or the connected device would be opened again.
  EXPECT_TRUE(f.registry.open_retries.empty());
  EXPECT_TRUE(messages.lines.empty());
  ::close(listener);
  ::unlink(path.c_str());
}

TEST_F(DeviceArrival, ADeviceThatKeepsRefusingIsTriedFiveTimesOverTwoSecondsAndLetGo) {
  FakeBackend backend;
  backend.devices.push_back({"/dev/hidraw7", portwatch::kVendorId, portwatch::kProductIds[0]});
  backend.devices.push_back({"/dev/hidraw8", portwatch::kVendorId, portwatch::kProductIds[0]});
  // ECONNREFUSED is not a permission error, so this series has to end in silence, unlike the
  // EACCES test below.
  backend.refuse = {{"/dev/hidraw7", ECONNREFUSED}, {"/dev/hidraw8", ECONNREFUSED}};
  hooks().hid_backend.set(returning(&backend));
  TForm1& f = start();
  f.device_arrived("/dev/hidraw7");
  f.device_arrived("/dev/hidraw8");
  // Removal has to cancel the pending retry. hidraw8 therefore stays at the single try made on its
  // arrival, while hidraw7 goes through the full series.
  f.device_removed("/dev/hidraw8");  // unplugged: not tried again
  // Tries fall at about 0, 50 and 250 ms, so 400 ms is past the third and still before the fourth.
  run_for(400);
  EXPECT_EQ(backend.tries["/dev/hidraw7"], 3);  // at once, after 50 and after 200 ms more
  EXPECT_TRUE(process_until([&] { return f.registry.open_retries.empty(); }, 2500));
  EXPECT_EQ(backend.tries["/dev/hidraw7"], 5);
  EXPECT_EQ(backend.tries["/dev/hidraw8"], 1);
  // More time passes after the series has ended, to show that no sixth try was left scheduled.
  run_for(300);
  EXPECT_EQ(backend.tries["/dev/hidraw7"], 5);
  // A device that was let go must not keep a slot.
  EXPECT_EQ(f.registry.slot_count, 0);
  EXPECT_EQ(f.registry.hid_slots[0], nullptr);
  EXPECT_TRUE(messages.lines.empty());  // refused, but not for lack of permission
}

TEST_F(DeviceArrival, ANodeThatRefusesUsIsNamedOnceWithTheRuleAndTheOtherMachineIsServed) {
  FakeBackend backend;
  backend.devices.push_back({"/dev/hidraw4", portwatch::kVendorId, portwatch::kProductIds[0]});
  backend.refuse["/dev/hidraw4"] = EACCES;
  hooks().hid_backend.set(returning(&backend));
  TForm1& f = start();
  // The scan's own attempt fails first and is not part of the retry series, which is why six tries
  // are counted below and not five.
  f.start_usb_detection();  // present at start: the scan cannot open it either
  // A refusal may pass while the node's permissions are still being set, so nothing may be shown
  // until the last retry has failed too.
  EXPECT_TRUE(messages.lines.empty()) << "named only after the retries";
  ASSERT_TRUE(process_until([&] { return !messages.lines.empty(); }, 2500));
  EXPECT_EQ(backend.tries["/dev/hidraw4"], 6);  // the scan, its arrival and four retries
  // Six refusals, yet one message.
  ASSERT_EQ(messages.lines.size(), 1u);
  const std::string& line = messages.lines[0];
  // The recorded line is the caption, a tab and then the text. rfind with position 0 matches only
  // at the start, so the line must begin with exactly this.
  EXPECT_EQ(line.rfind("Warning\tCannot open the machine at /dev/hidraw4: Permission denied.\n\nThe udev rule ", 0), 0u)
      << line;
  EXPECT_NE(line.find(portwatch::kUdevRuleName), std::string::npos);
  EXPECT_NE(line.find("\n    sudo udevadm control --reload\n    sudo udevadm trigger\n"), std::string::npos) << line;
  // Plugged in again, still refused: nothing more is said for this node this run.
  f.device_arrived("/dev/hidraw4");
  // The retries run again for the known node, and waiting for them to finish makes sure that a
  // second message would have had time to appear.
  EXPECT_TRUE(process_until([&] { return f.registry.open_retries.empty(); }, 2500));
  EXPECT_EQ(messages.lines.size(), 1u);
  // Another node gets its own message.
  backend.devices[0].path = "/dev/hidraw5";
  backend.refuse["/dev/hidraw5"] = EACCES;
  f.device_arrived("/dev/hidraw5");
  EXPECT_TRUE(process_until([&] { return messages.lines.size() == 2; }, 2500));
  EXPECT_NE(messages.lines[1].find("/dev/hidraw5"), std::string::npos);
}

// ---- the texts and checks themselves ----

TEST(StartRequest, OnlyTheTwoOptionsAloneAreAnswered) {
  // args holds the program name first, as argv does, so an option alone makes two entries. With a
  // third entry, as in "--help x", the program runs normally, and so does an unknown option such
  // as one meant for Qt.
  struct Case {
    std::vector<const char*> args;
    StartRequest expected;
  };
  const Case cases[] = {
      {{"portwatch"}, StartRequest::run},
      {{"portwatch", "--help"}, StartRequest::help},
      {{"portwatch", "-h"}, StartRequest::help},
      {{"portwatch", "--version"}, StartRequest::version},
      {{"portwatch", "--help", "x"}, StartRequest::run},
      {{"portwatch", "-platform"}, StartRequest::run},
  };
  // The argument count is printed on failure to help find the case.
  for (const Case& c : cases) EXPECT_EQ(start_request(int(c.args.size()), c.args.data()), c.expected) << c.args.size();
}

TEST(WorkingFolder, AWritableFolderPassesAndKeepsNothingAMissingOneIsNamed) {
  TempFolder folder;
  EXPECT_EQ(working_folder_error(folder.path), 0);
  // The check may create something to prove that the folder is writable, but it must leave nothing
  // behind.
  EXPECT_TRUE(list_folder(folder.path).empty());
  std::string missing = join_path(folder.path, "gone");
  // The result is an errno value, with 0 for success, and working_folder_message turns it into the
  // system's text.
  EXPECT_EQ(working_folder_error(missing), ENOENT);
  EXPECT_EQ(working_folder_message(missing, ENOENT),
            "The working folder " + missing +
                " cannot be written: No such file or directory.\n\nportwatch keeps its files in the folder it is "
                "started in. Start it in a folder you may write to.");
}

TEST(PermissionMessage, NamesTheInstalledRuleOrTheCopyToInstall) {
  TempFolder folder;
  std::string etc = join_path(folder.path, "etc"), lib = join_path(folder.path, "lib");
  ASSERT_TRUE(make_folder(etc));
  ASSERT_TRUE(make_folder(lib));
  // An empty string means that none of the folders holds the rule; permission_message takes the
  // same empty string as "not installed".
  EXPECT_EQ(find_installed_rule({etc, lib}, "70-portwatch.rules"), "");
  // The file holds one byte that is no udev rule, so the search goes by file name and not by
  // content.
  ASSERT_TRUE(write_file_atomically(join_path(lib, "70-portwatch.rules"), "x", 1));
  EXPECT_EQ(find_installed_rule({etc, lib}, "70-portwatch.rules"), join_path(lib, "70-portwatch.rules"));
  ASSERT_TRUE(write_file_atomically(join_path(etc, "70-portwatch.rules"), "x", 1));
  // With the file in both folders the first in the list wins, so the order of the folders matters.
  EXPECT_EQ(find_installed_rule({etc, lib}, "70-portwatch.rules"), join_path(etc, "70-portwatch.rules"));

  std::vector<std::string> folders = udev_rule_folders("/opt/pw/bin/portwatch");
  // front() and back() below are undefined on an empty vector.
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), "/etc/udev/rules.d");
  // The last folder is derived from the program's own path: a program in /opt/pw/bin adds the
  // rules folder under /opt/pw.
  EXPECT_EQ(folders.back(), std::string("/opt/pw/") + portwatch::kUdevRulesDir);
  // This program does not lie in a bin folder, so no folder of its own is added and the list ends
  // with the system one.
  EXPECT_EQ(udev_rule_folders("/work/build/main/portwatch").back(), "/lib/udev/rules.d");

  // With the path of an installed rule the text only tells how to apply it; the last argument, the
  // copy to install, is not needed and is left empty.
  EXPECT_EQ(permission_message("/dev/hidraw3", EACCES, "/usr/lib/udev/rules.d/70-portwatch.rules",
                               "70-portwatch.rules", ""),
            "Cannot open the machine at /dev/hidraw3: Permission denied.\n\n"
            "The udev rule /usr/lib/udev/rules.d/70-portwatch.rules lets the user logged in at this PC open the "
            "machines. Apply it with\n"
            "    sudo udevadm control --reload\n"
            "    sudo udevadm trigger\n"
            "then plug the machine in again.");
  // An empty rule path selects the longer text, whose cp command takes the copy given as the last
  // argument. The error number changes only the system's wording in the first sentence.
  EXPECT_EQ(permission_message("/dev/hidraw3", EPERM, "", "70-portwatch.rules", "/src/build/packaging/70-portwatch.rules"),
            "Cannot open the machine at /dev/hidraw3: Operation not permitted.\n\n"
            "The udev rule 70-portwatch.rules that lets the user logged in at this PC open the machines is not "
            "installed. Install it with\n"
            "    sudo cp /src/build/packaging/70-portwatch.rules /etc/udev/rules.d/\n"
            "and apply it with\n"
            "    sudo udevadm control --reload\n"
            "    sudo udevadm trigger\n"
            "then plug the machine in again.");
  EXPECT_TRUE(is_permission_error(EACCES));
  EXPECT_TRUE(is_permission_error(EPERM));
  // Other errors, and 0 for none, must not count, or a device that is merely slow to accept would
  // bring up the udev advice.
  EXPECT_FALSE(is_permission_error(ECONNREFUSED));
  EXPECT_FALSE(is_permission_error(0));
}

}  // namespace
