// The uhid bridge's bytes, with socketpairs standing in for /dev/uhid and the
// simulated machine: the device it creates, output reports to the machine,
// the machine's reports as input reports, report requests refused, and the
// unplugging when either side goes.
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "build_config.h"
#include "sim/uhid_bridge.h"
#include "tests/hid/hid_test_support.h"

namespace {

// Runs the bridge between two socketpairs: it gets one end of each, and the test holds the other
// two as kernel and machine. A test queues input on its own end, calls pump_uhid or pump_machine
// once, then reads what came out at the opposite end. The Step that a pump returns tells whether
// the bridge goes on or which side has left. The counters and opened() show what the bridge made
// of the traffic.
class UhidBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SOCK_SEQPACKET keeps message boundaries, so one send is one event or report; a byte stream
    // could join two of them. SOCK_NONBLOCK lets a read of an empty queue return at once instead
    // of hanging the test.
    int u[2], m[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, u), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m), 0);
    kernel = u[1];
    machine = m[1];
    // The fixture keeps no copy of u[0] and m[0], and TearDown closes only the ends it holds
    // itself.
    bridge = std::make_unique<UhidBridge>(u[0], m[0]);
  }
  void TearDown() override {
    // The bridge goes first, while the kernel end is still open to take what it sends on its way
    // out.
    bridge.reset();
    // A test that closes an end itself sets it to -1, so the same descriptor number is not closed
    // twice.
    if (kernel >= 0) ::close(kernel);
    if (machine >= 0) ::close(machine);
  }
  // One event as the kernel side receives it.
  bool next_event(uhid_event& event) {
    // Cleared first, so that fields of an earlier event cannot satisfy a later check.
    std::memset(&event, 0, sizeof event);
    // An empty queue, a closed peer and a shortened event all give false.
    return ::recv(kernel, &event, sizeof event, MSG_DONTWAIT) == ssize_t(sizeof event);
  }
  void kernel_sends(const uhid_event& event) {
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_EQ(::send(kernel, &event, sizeof event, 0), ssize_t(sizeof event));
  }

  int kernel = -1;
  int machine = -1;
  std::unique_ptr<UhidBridge> bridge;
};

TEST_F(UhidBridgeTest, CreatesAUsbDeviceWithTheFamilysIdsAndDestroysItAtTheEnd) {
  UhidIdentity id;
  id.vendor_id = portwatch::kVendorId;
  id.product_id = portwatch::kProductIds[1];
  id.name = "portwatch simulated machine";
  id.uniq = std::string(300, 'x');  // longer than the kernel's field: cut, terminated
  ASSERT_TRUE(bridge->create(id));
  uhid_event event;
  ASSERT_TRUE(next_event(event));
  ASSERT_EQ(event.type, uint32_t(UHID_CREATE2));
  EXPECT_EQ(event.u.create2.bus, 0x03);
  EXPECT_EQ(event.u.create2.vendor, portwatch::kVendorId);
  EXPECT_EQ(event.u.create2.product, portwatch::kProductIds[1]);
  EXPECT_STREQ(reinterpret_cast<const char*>(event.u.create2.name), "portwatch simulated machine");
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(event.u.create2.uniq)), sizeof event.u.create2.uniq - 1);
  const std::vector<uint8_t>& rd = machine_report_descriptor();
  // The size has to be asserted, because the next check copies rd.size() bytes out of rd_data.
  ASSERT_EQ(event.u.create2.rd_size, rd.size());
  EXPECT_EQ(std::vector<uint8_t>(event.u.create2.rd_data, event.u.create2.rd_data + rd.size()), rd);
  // 64-byte input and output reports, no report ID item.
  EXPECT_EQ(std::count(rd.begin(), rd.end(), uint8_t(0x85)), 0);

  // Destroying the object sends the last event, which stays readable in the socket queue after the
  // bridge is gone.
  bridge.reset();
  ASSERT_TRUE(next_event(event));
  EXPECT_EQ(event.type, uint32_t(UHID_DESTROY));
}

TEST_F(UhidBridgeTest, OutputReportsGoToTheMachineAsSixtyFiveBytes) {
  uhid_event event{};
  event.type = UHID_OUTPUT;
  event.u.output.size = 65;  // hidraw passes the report number (0) first
  event.u.output.data[0] = 0;
  event.u.output.data[1] = 'C';
  event.u.output.data[2] = 1;
  // The last of the 65 bytes, to show that the end of the report is not cut off.
  event.u.output.data[64] = 0x5A;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  std::vector<std::vector<uint8_t>> got = drain(machine);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 65u);
  EXPECT_EQ(got[0][0], 0);
  EXPECT_EQ(got[0][1], 'C');
  EXPECT_EQ(got[0][64], 0x5A);

  // A report without its number gets the 0 put back in front.
  event.u.output.size = 64;
  // Wiped so that the 'C' and 0x5A of the first report cannot turn up in the second.
  std::memset(event.u.output.data, 0, sizeof event.u.output.data);
  // Without the number, 'R' is at index 0 here and must arrive at index 1: 1 + 64 = 65 bytes.
  event.u.output.data[0] = 'R';
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  got = drain(machine);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 65u);
  EXPECT_EQ(got[0][0], 0);
  EXPECT_EQ(got[0][1], 'R');
  // Something longer is no report of this device.
  event.u.output.size = 200;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  EXPECT_TRUE(drain(machine).empty());
  // The 200-byte event is not counted, and it did not stop the pump either.
  EXPECT_EQ(bridge->outputs(), 2u);
}

TEST_F(UhidBridgeTest, MachineReportsBecomeSixtyFourByteInputReports) {
  Report a = machine_report(2, 1, 60, 0x11);
  Report b = machine_report(2, 2, 5, 0x22);
  ASSERT_TRUE(send_report(machine, a));
  ASSERT_TRUE(send_datagram(machine, "short", 5));  // not a report: dropped
  ASSERT_TRUE(send_report(machine, b));
  // One call works through all three waiting datagrams; the dropped one in the middle does not
  // hold up the report behind it.
  ASSERT_EQ(bridge->pump_machine(), UhidBridge::Step::going);
  uhid_event event;
  for (const Report& r : {a, b}) {
    ASSERT_TRUE(next_event(event));
    ASSERT_EQ(event.type, uint32_t(UHID_INPUT2));
    ASSERT_EQ(event.u.input2.size, 64);
    // The leading report number is left off: 65 - 1 = 64 bytes.
    EXPECT_EQ(std::vector<uint8_t>(event.u.input2.data, event.u.input2.data + 64),
              std::vector<uint8_t>(r.begin() + 1, r.end()));
  }
  EXPECT_FALSE(next_event(event));
  EXPECT_EQ(bridge->inputs(), 2u);
}

TEST_F(UhidBridgeTest, ReportRequestsAreRefusedAndOpenCloseFollowed) {
  uhid_event event{};
  event.type = UHID_GET_REPORT;
  // The reply must carry the request's id. The two requests use 77 and 78, so an id left over from
  // the first would show in the second.
  event.u.get_report.id = 77;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  uhid_event reply;
  ASSERT_TRUE(next_event(reply));
  EXPECT_EQ(reply.type, uint32_t(UHID_GET_REPORT_REPLY));
  EXPECT_EQ(reply.u.get_report_reply.id, 77u);
  EXPECT_NE(reply.u.get_report_reply.err, 0);

  event = {};
  event.type = UHID_SET_REPORT;
  event.u.set_report.id = 78;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  ASSERT_TRUE(next_event(reply));
  EXPECT_EQ(reply.type, uint32_t(UHID_SET_REPORT_REPLY));
  EXPECT_EQ(reply.u.set_report_reply.id, 78u);
  EXPECT_NE(reply.u.set_report_reply.err, 0);

  event = {};
  event.type = UHID_OPEN;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  EXPECT_TRUE(bridge->opened());
  event.type = UHID_CLOSE;
  kernel_sends(event);
  ASSERT_EQ(bridge->pump_uhid(), UhidBridge::Step::going);
  EXPECT_FALSE(bridge->opened());
}

TEST_F(UhidBridgeTest, EitherSideLeavingEndsTheBridge) {
  ::close(machine);
  machine = -1;
  // Nothing was queued before the close, so the pump meets the end of the connection at once.
  EXPECT_EQ(bridge->pump_machine(), UhidBridge::Step::machine_gone);
  ::close(kernel);
  kernel = -1;
  // The uhid side can still be pumped after the machine has gone, and it reports its own ending.
  EXPECT_EQ(bridge->pump_uhid(), UhidBridge::Step::uhid_gone);
}

TEST(UhidBridgeNames, TheProductIdComesFromTheSocketName) {
  // The second argument is the fallback. It is 1 here, so the 2 can only have come from the name.
  EXPECT_EQ(product_id_of_socket("/tmp/bus/1209-0002-left.hid", 1), 2);
  EXPECT_EQ(product_id_of_socket("1209-00ff-x.hid", 1), 0xFF);
  EXPECT_EQ(product_id_of_socket("/tmp/bus/machine.hid", 7), 7);
  // "00zz" is not a hexadecimal number: the fallback is returned, not the 0 that its leading
  // digits would give.
  EXPECT_EQ(product_id_of_socket("/tmp/bus/1209-00zz-x.hid", 7), 7);
}

}  // namespace
