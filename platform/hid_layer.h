// The platform's HID layer: hidraw devices through hidapi, then the devices of
// the virtual HID bus (PORTWATCH_HID_BUS). No Qt here, so link-level tests and
// tools can use it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/unix_socket.h"
#include "link/hid_device.h"

// hidraw first, then the bus; opening goes to the bus for paths in its folder.
class PlatformHidBackend : public HidBackend {
 public:
  std::vector<HidDeviceEntry> enumerate(uint16_t vendor_id, uint16_t product_id) override;
  std::unique_ptr<HidDevice> open(const char* path, uint16_t vendor_id, uint16_t product_id) override;
  int last_open_error() const override { return open_error; }

 private:
  int open_error = 0;
};

// hidraw back end (hidapi).
std::vector<HidDeviceEntry> enumerate_hidraw(uint16_t vendor_id, uint16_t product_id);
// error (when given) gets the errno of a node with these IDs that would not
// open, 0 when the node is not one of them or opened.
std::unique_ptr<HidDevice> open_hidraw(const char* path, uint16_t vendor_id, uint16_t product_id,
                                       int* error = nullptr);

// Virtual bus. The folder named by PORTWATCH_HID_BUS without trailing '/';
// empty when the variable is unset or empty (then there is no bus).
std::string hid_bus_folder();
// "VVVV-PPPP-NAME.hid": lower-case hex IDs, NAME of [A-Za-z0-9_.].
bool parse_bus_device_name(const char* name, uint16_t* vendor_id, uint16_t* product_id);
std::string bus_device_name(uint16_t vendor_id, uint16_t product_id, const char* name);
// True when the path names a device file directly inside the bus folder.
bool is_bus_device_path(const std::string& folder, const char* path);
// Matching sockets of the folder, in byte order of their names.
std::vector<HidDeviceEntry> enumerate_bus(const std::string& folder, uint16_t vendor_id, uint16_t product_id);
// connect() to the socket; null when refused or when the name's IDs differ.
// error (when given) gets the errno of a refused connect, 0 for other IDs.
std::unique_ptr<HidDevice> open_bus_device(const char* path, uint16_t vendor_id, uint16_t product_id,
                                           int* error = nullptr);
// A device over a connected SOCK_SEQPACKET socket (the layer owns the fd from now on).
std::unique_ptr<HidDevice> make_seqpacket_hid_device(int fd);

