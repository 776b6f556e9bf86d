// Arrival and removal of machines: hidraw nodes from a libudev monitor and the
// sockets of the virtual HID bus folder, reported through one signal.
#pragma once
#include <QMetaType>
#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

enum class DeviceChange { arrival, removal };
Q_DECLARE_METATYPE(DeviceChange)

class DeviceWatch : public QObject {
  Q_OBJECT
 public:
  explicit DeviceWatch(QObject* parent = nullptr);
  ~DeviceWatch() override;

  // Start before the first scan, so nothing plugged in between is missed.
  // bus_folder defaults to PORTWATCH_HID_BUS. True when at least one source runs.
  bool start();
  bool start(const QString& bus_folder);
  void stop();
  bool udev_watching() const { return udev_notifier != nullptr; }
  bool bus_watching() const { return bus_notifier != nullptr; }

  // A transport object that finds its device gone reports here (the main
  // window wires hooks().hid_gone to it); the removal is posted, never sent
  // from inside the read.
  void report_gone(const QString& path);

 signals:
  void device_changed(DeviceChange change, const QString& path);

 private:
  void read_udev();
  void read_bus();
  bool start_udev();
  bool start_bus(const QString& folder);

  struct udev* udev_context = nullptr;
  struct udev_monitor* monitor = nullptr;
  QSocketNotifier* udev_notifier = nullptr;
  int inotify_fd = -1;
  QString bus_folder;
  QSocketNotifier* bus_notifier = nullptr;
};
