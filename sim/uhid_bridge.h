// A simulated machine on a real kernel HID path: a uhid device with the
// family's IDs whose output reports go to a simulated machine's socket and
// whose input reports come from it, so the machine shows as /dev/hidrawN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct uhid_event;

// Vendor page, one 64-byte input and one 64-byte output report, no report ID:
// what the PC side's 65-byte reports (report ID 0 in front) expect.
const std::vector<uint8_t>& machine_report_descriptor();

struct UhidIdentity {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string name;  // the product text the kernel shows
  std::string phys;
  std::string uniq;  // the serial number text
};

class UhidBridge {
 public:
  static constexpr size_t REPORT = 65;
  static constexpr size_t INPUT = 64;

  // uhid_fd: /dev/uhid opened for reading and writing (or a test's stand-in);
  // machine_fd: a connected SOCK_SEQPACKET socket of a simulated machine.
  // The bridge owns both from now on.
  UhidBridge(int uhid_fd, int machine_fd);
  ~UhidBridge();  // destroys the device, which is the machine's unplugging
  UhidBridge(const UhidBridge&) = delete;
  UhidBridge& operator=(const UhidBridge&) = delete;

  // The plugging. False (errno set) when uhid refuses it.
  bool create(const UhidIdentity& identity);
  bool created() const { return created_; }
  void destroy();

  enum class Step { going, machine_gone, uhid_gone };
  // One uhid event: an output report goes to the machine; report requests,
  // which the machines do not have, are refused.
  Step pump_uhid();
  // Every report the machine sent, as input reports of the device.
  Step pump_machine();

  int uhid_fd() const { return uhid_fd_; }
  int machine_fd() const { return machine_fd_; }
  bool opened() const { return opened_; }  // some program holds the hidraw node open
  unsigned long outputs() const { return outputs_; }
  unsigned long inputs() const { return inputs_; }

 private:
  bool write_event(const void* event, size_t size);
  bool refuse_report_request(const uhid_event& request);
  bool send_to_machine(const uint8_t* report, size_t size);

  int uhid_fd_;
  int machine_fd_;
  bool created_ = false;
  bool opened_ = false;
  unsigned long outputs_ = 0;
  unsigned long inputs_ = 0;
};

// The product ID in a bus socket's name "VVVV-PPPP-NAME.hid"; fallback otherwise.
uint16_t product_id_of_socket(const std::string& path, uint16_t fallback);
