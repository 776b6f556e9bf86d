// The guest's USB stick as the simulated machine's master drive: the machine
// holds it while usb-storage is unbound from its interface and hands it to the
// PC by binding the driver again (a new disk, as a real hand-over gives).
// Only inside the qemu guest of scripts/guest-test, only on the stick the
// runner attached (QEMU's USB storage with the serial the runner named).
#pragma once
#include <cstdint>
#include <string>

class GuestUsbStick {
 public:
  // name: the USB device's sysfs name ("1-1"). Checks it at once.
  explicit GuestUsbStick(const std::string& name);

  // Empty when this is the guest's stick; else why it is refused (and then
  // every step below fails without touching anything).
  const std::string& refused() const { return refused_; }

  bool bound() const;
  // Binds usb-storage and waits until the stick's disk is there; its node in disk.
  bool hand_over(std::string& disk, std::string& error);
  bool take_back(std::string& error);
  // Binds, writes the four bytes at offset, flushes, and takes the stick back.
  bool write_mark(const uint8_t* bytes, size_t n, uint64_t offset, std::string& error);

 private:
  std::string interface_folder() const;
  std::string disk_node() const;  // "/dev/sdX" once the disk and its node are there

  std::string name_, interface_, refused_;
};
