// The virtual HID bus in a real folder: names, enumeration order, connect,
// reports both ways, and the transport over it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "link/usbhidioc.h"
#include "platform/hid_layer.h"
#include "tests/hid/hid_test_support.h"

namespace {

// Takes the virtual bus from its names up to the transport: names are parsed and built, a folder
// is listed, a socket in it is opened and carries reports, and finally PlatformHidBackend and
// CUsbhidioc reach the same devices. The test itself plays the machine: a Listener binds a socket
// under a device name, and accept_one returns the machine's end of the connection that opening the
// device made. Tests that go through the backend need the folder in PORTWATCH_HID_BUS and a
// BackendScope in place before a CUsbhidioc looks for a device.
constexpr uint16_t VID = 0x1209;

class BusEnvironment {
 public:
  // The final 1 replaces a value already set. The destructor removes the variable and does not
  // restore an earlier value, so these scopes must not be nested.
  explicit BusEnvironment(const std::string& folder) { ::setenv("PORTWATCH_HID_BUS", folder.c_str(), 1); }
  ~BusEnvironment() { ::unsetenv("PORTWATCH_HID_BUS"); }
};

struct NameCase {
  const char* name;
  bool valid;
  // Compared only when valid is true; the zeros in the refused rows are not checked.
  uint16_t vendor, product;
};

class BusNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BusNames, Parse) {
  uint16_t vendor = 0, product = 0;
  EXPECT_EQ(parse_bus_device_name(GetParam().name, &vendor, &product), GetParam().valid) << GetParam().name;
  if (GetParam().valid) {
    EXPECT_EQ(vendor, GetParam().vendor);
    EXPECT_EQ(product, GetParam().product);
  }
}

// The refused rows each break one rule: empty label, hyphen or space in the label, upper-case hex
// digits, wrong separator, short product, wrong ending, no ending, leading dot. "1209-001-xx.hid"
// has 15 characters, just as "1209-0001-x.hid" has, so a check of the length alone would let it
// pass.
INSTANTIATE_TEST_SUITE_P(Names, BusNames,
                         ::testing::Values(NameCase{"1209-0001-left.hid", true, 0x1209, 0x0001},
                                           NameCase{"abcd-ef01-A_b.9.hid", true, 0xABCD, 0xEF01},
                                           NameCase{"1209-0001-.hid", false, 0, 0},
                                           NameCase{"1209-0001-a-b.hid", false, 0, 0},
                                           NameCase{"1209-0001-a b.hid", false, 0, 0},
                                           NameCase{"ABCD-0001-x.hid", false, 0, 0},
                                           NameCase{"1209_0001-x.hid", false, 0, 0},
                                           NameCase{"1209-001-xx.hid", false, 0, 0},
                                           NameCase{"1209-0001-x.hidx", false, 0, 0},
                                           NameCase{"1209-0001-x", false, 0, 0},
                                           NameCase{".1209-0001-x.hid", false, 0, 0}));

TEST(BusNames, BuildsTheName) {
  // The product is padded to four lower-case digits, the only form the parser accepts.
  EXPECT_EQ(bus_device_name(0x1209, 0x000A, "m1"), "1209-000a-m1.hid");
}

TEST(BusFolder, FromEnvironmentWithoutTrailingSlash) {
  ::unsetenv("PORTWATCH_HID_BUS");
  EXPECT_EQ(hid_bus_folder(), "");
  {
    BusEnvironment env("/tmp/some/bus//");
    EXPECT_EQ(hid_bus_folder(), "/tmp/some/bus");
  }
  // "/tmp/bb" also starts with "/tmp/b", so comparing prefixes is not enough: a slash must follow
  // the folder, and no further slash may come after it.
  EXPECT_TRUE(is_bus_device_path("/tmp/b", "/tmp/b/1209-0001-x.hid"));
  EXPECT_FALSE(is_bus_device_path("/tmp/b", "/tmp/bb/1209-0001-x.hid"));
  EXPECT_FALSE(is_bus_device_path("/tmp/b", "/tmp/b/sub/1209-0001-x.hid"));
  // Without a bus folder no path belongs to the bus, although every string starts with an empty
  // prefix.
  EXPECT_FALSE(is_bus_device_path("", "/dev/hidraw0"));
}

TEST(BusEnumeration, MatchingSocketsInByteOrderOfNames) {
  TempFolder bus;
  ASSERT_FALSE(bus.path().empty());
  const std::string d = bus.path() + "/";
  Listener b(d + "1209-0002-b.hid");
  Listener upper(d + "1209-0002-Z.hid");  // 'Z' sorts before 'a'
  Listener a(d + "1209-0002-a.hid");
  Listener a2(d + "1209-0002-a2.hid");
  Listener other_product(d + "1209-0003-c.hid");
  Listener other_vendor(d + "1208-0002-d.hid");
  Listener badly_named(d + "1209-0002-e.sock");
  // The name and IDs fit, but a plain file is not a socket and must stay out of the list.
  std::ofstream(d + "1209-0002-file.hid") << "not a socket";
  ASSERT_TRUE(b.ok() && upper.ok() && a.ok() && a2.ok());

  std::vector<HidDeviceEntry> found = enumerate_bus(bus.path(), VID, 0x0002);
  // Eight entries lie in the folder; the other product, the other vendor, the wrong ending and the
  // plain file drop out.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].path, d + "1209-0002-Z.hid");
  EXPECT_EQ(found[1].path, d + "1209-0002-a.hid");
  // "a.hid" comes before "a2.hid" because '.' (0x2E) is a smaller byte than '2' (0x32).
  EXPECT_EQ(found[2].path, d + "1209-0002-a2.hid");
  EXPECT_EQ(found[3].path, d + "1209-0002-b.hid");
  for (const HidDeviceEntry& e : found) {
    EXPECT_EQ(e.vendor_id, VID);
    EXPECT_EQ(e.product_id, 0x0002);
  }
  EXPECT_EQ(enumerate_bus(bus.path(), VID, 0x0003).size(), 1u);
  EXPECT_TRUE(enumerate_bus(bus.path() + "/missing", VID, 0x0002).empty());
  EXPECT_TRUE(enumerate_bus("", VID, 0x0002).empty());
}

TEST(BusOpen, ConnectAndReportsBothWays) {
  TempFolder bus;
  std::string path = bus.path() + "/1209-0001-m.hid";
  Listener machine(path);
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(open_bus_device(path.c_str(), VID, 0x0002), nullptr);  // IDs of the name differ
  // The connect completes through the listen queue before anyone accepts, so a single thread can
  // open first and accept afterwards.
  std::unique_ptr<HidDevice> device = open_bus_device(path.c_str(), VID, 0x0001);
  ASSERT_NE(device, nullptr);
  int peer = machine.accept_one();
  ASSERT_GE(peer, 0);

  Report out{};
  // Marks at index 1 and index 64 make a shortened or shifted report fail the comparison below.
  out[1] = 'C';
  out[64] = 0x77;
  EXPECT_EQ(device->write_report(out.data()), HidIo::ok);
  std::vector<std::vector<uint8_t>> got = drain(peer);
  // SOCK_SEQPACKET keeps message boundaries, so one report written is exactly one message
  // received.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::vector<uint8_t>(out.begin(), out.end()));

  uint8_t in[HID_REPORT_SIZE];
  // Nothing has been sent yet: the read must return at once and must not take silence for a lost
  // device.
  EXPECT_EQ(device->read_report(in), HidIo::nothing);
  Report reply = machine_report(1, 1, 60, 0x01);
  send_report(peer, reply);
  EXPECT_EQ(device->read_report(in), HidIo::ok);
  EXPECT_EQ(std::vector<uint8_t>(in, in + HID_REPORT_SIZE), std::vector<uint8_t>(reply.begin(), reply.end()));

  ::close(peer);
  EXPECT_EQ(device->read_report(in), HidIo::gone);
}

TEST(BusOpen, RefusedConnectCannotBeOpened) {
  TempFolder bus;
  std::string path = bus.path() + "/1209-0001-stale.hid";
  {
    // Bound but never listening, and then closed: the file stays, nobody answers.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind_unix_path(fd, path.c_str()), 0);
    ::close(fd);
  }
  // Listing does not try to connect, so the dead socket is still listed; only opening it shows
  // that nobody answers.
  EXPECT_EQ(enumerate_bus(bus.path(), VID, 0x0001).size(), 1u);
  EXPECT_EQ(open_bus_device(path.c_str(), VID, 0x0001), nullptr);
  EXPECT_EQ(open_bus_device((bus.path() + "/1209-0001-none.hid").c_str(), VID, 0x0001), nullptr);
}

TEST(BusOpen, FolderPathLongerThanASocketAddress) {
  TempFolder base;
  // The two folder names alone make 121 characters with the slash between them, more than the 108
  // bytes of a Linux socket address. Binding in Listener and connecting in open_bus_device both
  // have to cope with that.
  std::string folder = base.path() + "/" + std::string(60, 'f') + "/" + std::string(60, 'g');
  ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
  std::string path = folder + "/1209-0001-far.hid";
  ASSERT_GT(path.size(), 108u);
  Listener machine(path);
  ASSERT_TRUE(machine.ok());
  std::unique_ptr<HidDevice> device = open_bus_device(path.c_str(), VID, 0x0001);
  ASSERT_NE(device, nullptr);
  EXPECT_GE(machine.accept_one(), 0);
}

TEST(BusBackend, ListsBusAfterHidrawAndOpensByPath) {
  TempFolder bus;
  BusEnvironment env(bus.path() + "/");
  PlatformHidBackend backend;
  BackendScope scope(&backend);
  EXPECT_TRUE(backend.enumerate(VID, 0x0001).empty());  // an empty bus: no device, no error

  std::string first = bus.path() + "/1209-0001-one.hid";
  std::string second = bus.path() + "/1209-0001-two.hid";
  Listener one(first), two(second);
  std::vector<HidDeviceEntry> found = backend.enumerate(VID, 0x0001);
  // Real hidraw devices with these IDs may be listed first, so the bus entries are counted from
  // the end.
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[found.size() - 2].path, first);
  EXPECT_EQ(found.back().path, second);

  hid_interface_index = 0;
  std::vector<HidDeviceEntry> hidraw = enumerate_hidraw(VID, 0x0001);
  // The index is set once here; the three searches below must then give first, second and nothing
  // without it being set again.
  hid_interface_index = uint8_t(hidraw.size());  // the bus follows the hidraw devices
  CUsbhidioc a, b, c;
  ASSERT_TRUE(a.find_device(VID, 0x0001));
  EXPECT_EQ(std::string(a.device_path), first);
  ASSERT_TRUE(b.find_device(VID, 0x0001));
  EXPECT_EQ(std::string(b.device_path), second);
  EXPECT_FALSE(c.find_device(VID, 0x0001));

  CUsbhidioc by_path;
  // The path alone is not enough: the IDs asked for must match those in the name.
  EXPECT_FALSE(by_path.open_device_path(first.c_str(), VID, 0x0002));
  EXPECT_TRUE(by_path.open_device_path(first.c_str(), VID, 0x0001));
}

TEST(BusTransport, OneCommandAndReplyOverTheBus) {
  TempFolder bus;
  BusEnvironment env(bus.path());
  PlatformHidBackend backend;
  BackendScope scope(&backend);
  std::string path = bus.path() + "/1209-0001-m.hid";
  Listener machine(path);
  CUsbhidioc hid;
  ASSERT_TRUE(hid.open_device_path(path.c_str(), VID, 0x0001));
  int peer = machine.accept_one();
  ASSERT_GE(peer, 0);

  uint8_t frame[125];
  for (int i = 0; i < 125; ++i) frame[i] = uint8_t(i);
  hid_write_callback(&hid, sizeof frame, frame);
  std::vector<std::vector<uint8_t>> got = drain(peer);
  // A report carries up to 60 frame bytes, so 125 bytes go out as 60 + 60 + 5. The third report
  // has length 5 at index 4, and its first payload byte is frame[120], which holds 120.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2][4], 5);
  EXPECT_EQ(got[2][5], 120);

  send_report(peer, machine_report(2, 1, 60, 0x00));
  hid.receive_message();
  send_report(peer, machine_report(2, 2, 1, 0xF0));
  hid.receive_message();
  uint8_t reply[HID_RECEIVE_BUFFER_SIZE];
  uint32_t length = 0;
  ASSERT_TRUE(hid_read_callback(&hid, &length, reply));
  // Packet 1 of 2 brought 60 bytes and packet 2 brought one, so the joined reply has 61 and its
  // last byte is the 0xF0 of the second packet.
  EXPECT_EQ(length, 61u);
  EXPECT_EQ(reply[60], 0xF0);
  ::close(peer);
}

}  // namespace
