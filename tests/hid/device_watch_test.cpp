// The device watch on a bus folder: arrival and removal notices with the
// device path, the transport's gone report, and udev where the system has it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "common/hooks.h"
#include "link/usbhidioc.h"
#include "platform/device_watch.h"
#include "platform/hid_layer.h"
#include "tests/hid/hid_test_support.h"
#include "tests/scratch_folder.h"

namespace {

using Notice = std::pair<DeviceChange, QString>;

// Keeps the notices of a watch in the order they came. The connected lambda holds the this
// pointer, so a Recorder must stay where it was built and live as long as the watch can still
// signal.
struct Recorder {
  explicit Recorder(DeviceWatch& watch) {
    QObject::connect(&watch, &DeviceWatch::device_changed,
                     [this](DeviceChange c, const QString& path) { notices.emplace_back(c, path); });
  }
  // Runs the events until n notices came; the deadline only guards a broken build.
  bool wait_for(size_t n) {
    QDeadlineTimer guard(10000);
    while (notices.size() < n && !guard.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return notices.size() >= n;
  }
  void settle() {
    // wait_for stops at the n-th notice and would miss one too many; these extra rounds give an
    // unwanted notice time to show up.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  std::vector<Notice> notices;
};

TEST(DeviceWatch, BusArrivalAndRemovalCarryTheDevicePath) {
  TempFolder bus;
  DeviceWatch watch;
  Recorder recorder(watch);
  // The folder is given with a trailing slash, yet the paths in the notices must contain a single
  // one.
  ASSERT_TRUE(watch.start(QString::fromStdString(bus.path() + "/")));
  EXPECT_TRUE(watch.bus_watching());

  std::string path = bus.path() + "/1209-0001-m.hid";
  {
    Listener machine(path);
    ASSERT_TRUE(machine.ok());
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.notices[0].first, DeviceChange::arrival);
    EXPECT_EQ(recorder.notices[0].second.toStdString(), path);
  }  // closed and unlinked
  // The unlink in the Listener's destructor causes this notice; closing the socket alone would
  // leave its file in the folder.
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_EQ(recorder.notices[1].first, DeviceChange::removal);
  EXPECT_EQ(recorder.notices[1].second.toStdString(), path);
}

TEST(DeviceWatch, OtherFilesOfTheFolderAreNotAnnounced) {
  TempFolder bus;
  DeviceWatch watch;
  Recorder recorder(watch);
  ASSERT_TRUE(watch.start(QString::fromStdString(bus.path())));
  // A fitting name on a plain file, then a socket with an unfitting name. Both come before the
  // rename, so a notice for either would spoil the count of one below.
  std::ofstream(bus.path() + "/1209-0001-file.hid") << "x";
  { Listener wrong_name(bus.path() + "/machine.sock"); }
  // Renaming makes the socket appear under its device name when it is already listening, so the
  // watch has to notice moves as well as new files. The Listener later unlinks only the old name,
  // which is why the test removes the new one itself.
  Listener renamed_in(bus.path() + "/.temporary");
  ASSERT_EQ(::rename((bus.path() + "/.temporary").c_str(), (bus.path() + "/1209-0003-late.hid").c_str()), 0);
  ASSERT_TRUE(recorder.wait_for(1));
  recorder.settle();
  ASSERT_EQ(recorder.notices.size(), 1u);  // only the socket moved into place
  EXPECT_EQ(recorder.notices[0].first, DeviceChange::arrival);
  EXPECT_EQ(recorder.notices[0].second.toStdString(), bus.path() + "/1209-0003-late.hid");
  ::unlink((bus.path() + "/1209-0003-late.hid").c_str());
}

TEST(DeviceWatch, MissingBusFolderIsNoBus) {
  DeviceWatch watch;
  watch.start(QString::fromStdString(test_temp_folder() + "/pw_hid_no_such_folder_here"));
  EXPECT_FALSE(watch.bus_watching());
}

TEST(DeviceWatch, GoneTransportRaisesAPostedRemoval) {
  SocketpairBackend backend;
  BackendScope scope(&backend);
  backend.add("/dev/hidraw5", 0x1209, 0x0001);
  DeviceWatch watch;
  Recorder recorder(watch);
  // Joins transport and watch: a read that finds the connection ended calls this hook with the
  // device path, and the watch turns it into a removal.
  hooks().hid_gone.set([&watch](const char* device_path) { watch.report_gone(QString::fromLocal8Bit(device_path)); });
  // Clears the hook even when an ASSERT leaves the test early. It is declared after the watch and
  // so destroyed before it, while the captured reference is still valid.
  struct Unwire {
    ~Unwire() { hooks().hid_gone.clear(); }
  } unwire;

  CUsbhidioc hid;
  ASSERT_TRUE(hid.open_device_path("/dev/hidraw5", 0x1209, 0x0001));
  ::shutdown(backend.machine_end("/dev/hidraw5"), SHUT_RDWR);
  // No command was written, so the awaited reply is marked by hand before the read that meets the
  // shut connection.
  hid.command_outstanding = 1;
  hid.receive_message();
  EXPECT_TRUE(hid.is_gone());
  EXPECT_TRUE(recorder.notices.empty());  // not from inside the read
  ASSERT_TRUE(recorder.wait_for(1));
  EXPECT_EQ(recorder.notices[0].first, DeviceChange::removal);
  EXPECT_EQ(recorder.notices[0].second, QStringLiteral("/dev/hidraw5"));
}

TEST(DeviceWatch, UdevMonitorStartsWhereTheSystemHasOne) {
  DeviceWatch watch;
  watch.start(QString());
  // Whether udev can be watched depends on the system, so its absence skips the test and does not
  // fail it.
  if (!watch.udev_watching()) GTEST_SKIP() << "no udev netlink monitor in this environment";
  EXPECT_FALSE(watch.bus_watching());
}

}  // namespace
