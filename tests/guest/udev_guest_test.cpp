// Arrival and removal through the libudev monitor with udevd running: a
// machine plugged in through uhid after the start is announced with its hidraw
// node, identified, and its icon goes online; unplugged, the same node is
// announced gone and the icon goes offline; plugged in again it comes back on
// the same slot, machine and icon.
#include <QApplication>
#include <QDir>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/machine.h"
#include "main/main_window.h"
#include "platform/device_watch.h"
#include "platform/hid_layer.h"
#include "tests/guest/guest_support.h"
#include "tests/program/qt_wait.h"

namespace {

// Checks plugging and unplugging at two levels: the device watch alone, then the main window with
// its registry and icons. The fixture installs the hidraw back end and waits for the udev queue to
// empty before a test starts watching. The tests pump the Qt events themselves, so what udev
// reports is only looked at after process_until() has let it through. The function here becomes
// the pending-events hook of the window test; it waits for an event when none is queued.
void run_qt_events() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

// Takes the place of the message box: it answers IDOK at once, so no dialog can block the test,
// and keeps caption and text joined by a tab. The check at the end of the window test relies on
// that format.
struct Recorder {
  std::vector<std::string> lines;
  int present(const char* caption, const char* text, int) {
    lines.push_back(std::string(caption) + "\t" + text);
    return IDOK;
  }
};

class GuestUdev : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_GUEST_UHID();
    ::unsetenv("PORTWATCH_HID_BUS");
    hooks().hid_backend.set(returning(&backend));
    // Late events of devices earlier tests plugged in must not reach the watch.
    ASSERT_TRUE(wait_for_udev_queue(std::chrono::seconds(30)));
  }
  // The hook holds a pointer to the fixture's backend, so it is reset here, before the fixture and
  // its members are destroyed.
  void TearDown() override { reset_hooks(); }

  TempFolder folder{"pw_guest_udev_"};
  PlatformHidBackend backend;
};

TEST_F(GuestUdev, TheMonitorAnnouncesPlugAndUnplugWithTheNode) {
  DeviceWatch watch;
  std::vector<std::pair<DeviceChange, std::string>> notices;
  QObject::connect(&watch, &DeviceWatch::device_changed,
                   [&](DeviceChange c, const QString& path) { notices.emplace_back(c, path.toStdString()); });
  // The watch starts before the machine exists, so the arrival has to come through the monitor.
  ASSERT_TRUE(watch.start(QString()));
  ASSERT_TRUE(watch.udev_watching());

  BridgedMachine machine(folder.path(), "udev_w", {"--profile", "old16"}, portwatch::kProductIds[0]);
  ASSERT_TRUE(machine.start_machine());
  ASSERT_TRUE(machine.plug());
  // Spells out the notices for a failed check, for example " add /dev/hidraw0 remove
  // /dev/hidraw0".
  auto seen = [&] {
    std::string text;
    for (const auto& [change, path] : notices) text += (change == DeviceChange::arrival ? " add " : " remove ") + path;
    return text;
  };
  ASSERT_TRUE(process_until([&] { return !notices.empty(); }, 20000)) << "no arrival from udev";
  EXPECT_EQ(notices[0].first, DeviceChange::arrival) << seen();
  EXPECT_EQ(notices[0].second, machine.node()) << seen();
  const std::string node = machine.node();
  ASSERT_TRUE(machine.unplug());
  ASSERT_TRUE(process_until([&] { return notices.size() >= 2; }, 20000)) << "no removal from udev";
  EXPECT_EQ(notices[1].first, DeviceChange::removal) << seen();
  EXPECT_EQ(notices[1].second, node) << seen();
  // One plug and one unplug give one notice each; a repeated arrival would already have failed as
  // notices[1].
  EXPECT_EQ(notices.size(), 2u) << seen();
}

TEST_F(GuestUdev, PlugIdentifyUnplugReplugTurnTheIconOnlineAndOffline) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  const std::string work = folder.path() + "/work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  // The working folder belongs to the whole process. The form is given it as its folder below, and
  // the old one is restored at the end for the tests that follow.
  ASSERT_EQ(::chdir(work.c_str()), 0);
  Recorder messages;
  // The hook refers to the local recorder, so it must be reset before this function returns.
  hooks().message_presenter.set(
      [&messages](const char* caption, const char* text, int flags) { return messages.present(caption, text, flags); });
  hooks().pending_events.set(run_qt_events);
  {
    // The form lives in a block of its own, so it is gone before the hooks are reset and the
    // working folder changes back.
    TForm1 form(QDir::currentPath().toStdString());
    form.FormCreate();
    form.show();
    // Plugging in before detection has started could let the first scan find the machine, and the
    // test would no longer show that the udev notice did it.
    ASSERT_TRUE(process_until([&] { return form.detection_started; }, 20000));
    ASSERT_TRUE(form.device_watch && form.device_watch->udev_watching());
    EXPECT_EQ(form.registry.slot_count, 0);  // nothing plugged in at the scan

    BridgedMachine machine(folder.path(), "udev_p",
                           {"--profile", "new32", "--machine-id", "UDEV000001", "--nickname", "Plugged"},
                           portwatch::kProductIds[0]);
    ASSERT_TRUE(machine.start_machine());
    ASSERT_TRUE(machine.plug());
    auto online_icon = [&] {
      // Gives the index of the first icon that is online, or -1 when there is none; places without
      // an icon are null and skipped.
      for (int i = 0; i < MACHINE_SLOTS; ++i)
        if (form.icons[size_t(i)] && form.icons[size_t(i)]->online) return i;
      return -1;
    };
    ASSERT_TRUE(process_until([&] { return online_icon() >= 0; }, 60000)) << "the icon never came online";
    const int icon = online_icon();
    ASSERT_NE(form.registry.hid_slots[0], nullptr);
    EXPECT_EQ(std::string(form.registry.hid_slots[0]->device_path), machine.node());
    EXPECT_EQ(form.registry.machines[0]->connected, 1);
    EXPECT_EQ(form.registry.machines[0]->machineInfo->machineID(), "UDEV000001");
    EXPECT_EQ(form.icon_labels[size_t(icon)]->text().toStdString(), "Plugged");

    ASSERT_TRUE(machine.unplug());
    ASSERT_TRUE(process_until([&] { return online_icon() < 0; }, 20000)) << "the icon stayed online";
    // Unplugging empties the HID slot but keeps the machine record, now marked as not connected,
    // and its icon. That is what lets the machine return to the same place.
    EXPECT_EQ(form.registry.hid_slots[0], nullptr);
    EXPECT_EQ(form.registry.machines[0]->connected, 0);
    EXPECT_EQ(form.icon_count, 1);

    // The simulator has kept running, so only a new bridge starts, with the same serial. The
    // kernel may number the node differently this time, which is why the path is compared with
    // node() again below.
    ASSERT_TRUE(machine.plug());
    ASSERT_TRUE(process_until([&] { return online_icon() >= 0; }, 60000)) << "the icon did not come back";
    EXPECT_EQ(online_icon(), icon);
    EXPECT_EQ(form.icon_count, 1);  // the same record and icon
    ASSERT_NE(form.registry.hid_slots[0], nullptr);
    EXPECT_EQ(std::string(form.registry.hid_slots[0]->device_path), machine.node());
    // Still one slot: the replugged machine took the emptied slot 0 instead of a second one.
    EXPECT_EQ(form.registry.slot_count, 1);
    EXPECT_EQ(form.registry.machines[0]->connected, 1);
    form.close();
  }
  reset_hooks();
  EXPECT_EQ(::chdir(previous), 0);
  // The test program carries no picture block, so only those messages may come.
  for (const std::string& line : messages.lines)
    EXPECT_EQ(line.rfind("Message\tCan't load picture ", 0), 0u) << line;
}

}  // namespace
