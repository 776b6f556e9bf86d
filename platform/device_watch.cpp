// DeviceWatch: a udev monitor on "hidraw" and inotify on the bus folder, both
// watched by QSocketNotifier; no enumeration ever runs on a timer here.
#include "platform/device_watch.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cstring>

#include "link/hid_device.h"
#include "platform/hid_layer.h"

// Turns two independent event sources into one device_changed signal carrying arrival or removal
// and a path. start() opens both sources, each with a socket notifier that calls its read method
// when data is waiting, and succeeds if at least one works. The read methods drain their source
// completely before returning. report_gone() lets other code announce a removal through the same
// signal. Devices already present at start are not announced.
DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {}

DeviceWatch::~DeviceWatch() { stop(); }

bool DeviceWatch::start() { return start(QString::fromStdString(hid_bus_folder())); }

bool DeviceWatch::start(const QString& folder) {
  // Releases an earlier start first, so calling start() again leaks no descriptor or monitor.
  stop();
  bool udev_ok = start_udev();
  bool bus_ok = !folder.isEmpty() && start_bus(folder);
  return udev_ok || bus_ok;
}

// Each notifier is deleted before the descriptor it watches is closed. The members are reset to
// null or -1, so a second call finds nothing to release.
void DeviceWatch::stop() {
  delete udev_notifier;
  udev_notifier = nullptr;
  if (monitor) udev_monitor_unref(monitor);
  monitor = nullptr;
  if (udev_context) udev_unref(udev_context);
  udev_context = nullptr;
  delete bus_notifier;
  bus_notifier = nullptr;
  if (inotify_fd >= 0) ::close(inotify_fd);
  inotify_fd = -1;
}

bool DeviceWatch::start_udev() {
  udev_context = udev_new();
  // The "udev" source delivers events after the udev rules have run, so the node's permissions are
  // normally in place on arrival.
  if (udev_context) monitor = udev_monitor_new_from_netlink(udev_context, "udev");
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    qDebug("device watch: no udev monitor; hidraw machines plugged in later are not seen");
    if (monitor) udev_monitor_unref(monitor);
    monitor = nullptr;
    if (udev_context) udev_unref(udev_context);
    udev_context = nullptr;
    return false;
  }
  udev_notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
  connect(udev_notifier, &QSocketNotifier::activated, this, &DeviceWatch::read_udev);
  return true;
}

bool DeviceWatch::start_bus(const QString& folder) {
  // Trailing slashes go so that joined paths have a single one: "/a/b//" becomes "/a/b", while "/"
  // itself stays.
  QByteArray path = folder.toLocal8Bit();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0 ||
      inotify_add_watch(inotify_fd, path.constData(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    qDebug("device watch: cannot watch the HID bus folder %s: %s", path.constData(), std::strerror(errno));
    if (inotify_fd >= 0) ::close(inotify_fd);
    inotify_fd = -1;
    return false;
  }
  bus_folder = QString::fromLocal8Bit(path);
  bus_notifier = new QSocketNotifier(inotify_fd, QSocketNotifier::Read, this);
  connect(bus_notifier, &QSocketNotifier::activated, this, &DeviceWatch::read_bus);
  return true;
}

void DeviceWatch::read_udev() {
  // Takes every queued event. Actions other than "add" and "remove", and devices without a node,
  // are released without a signal.
  while (udev_device* device = udev_monitor_receive_device(monitor)) {
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node) {
      if (std::strcmp(action, "add") == 0) emit device_changed(DeviceChange::arrival, QString::fromLocal8Bit(node));
      else if (std::strcmp(action, "remove") == 0)
        emit device_changed(DeviceChange::removal, QString::fromLocal8Bit(node));
    }
    udev_device_unref(device);
  }
}

void DeviceWatch::read_bus() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an emptied queue gives -1 here and ends the loop.
    if (n <= 0) return;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in size: a 16-byte header with a len of 32 puts the next one 48 bytes on.
      // Advancing before the checks keeps a skipped event from being read forever.
      at += ssize_t(sizeof(inotify_event)) + event->len;
      if (event->len == 0 || !parse_bus_device_name(event->name, nullptr, nullptr)) continue;
      QString path = bus_folder == "/" ? "/" + QString::fromLocal8Bit(event->name)
                                       : bus_folder + "/" + QString::fromLocal8Bit(event->name);
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        // Only a socket can be a device; another file of that name is not announced.
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket is not announced either.
        if (::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISSOCK(st.st_mode))
          emit device_changed(DeviceChange::arrival, path);
      } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        // The file is gone and cannot be checked, so the name alone decides; a removal can come
        // without an earlier arrival.
        emit device_changed(DeviceChange::removal, path);
      }
    }
  }
}

// Queued, so the signal is emitted later in this object's thread and not inside the caller.
// Duplicates are not filtered: the folder watch may report the same path again.
void DeviceWatch::report_gone(const QString& path) {
  QMetaObject::invokeMethod(
      this, [this, path] { emit device_changed(DeviceChange::removal, path); }, Qt::QueuedConnection);
}

