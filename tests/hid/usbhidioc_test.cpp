// The transport over socketpair devices: packets out, assembly in, callbacks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "link/usbhidioc.h"
#include "tests/hid/hid_test_support.h"

namespace {

// Drives a CUsbhidioc against socketpair devices that a HidBackend hands out while a BackendScope
// is in place. Outgoing messages are cut into fixed-size reports headed by 'C', total, sequence
// and payload length; incoming reports are assembled by sequence number in one receive buffer.
// Writing through the callback discards an untaken reply and sets command_outstanding, and taking
// a reply sets it back to 0. Most tests therefore keep one order: command, reports from the
// machine, receive_message, take. Tests of limits, opening and finding build their own backend and
// objects.
constexpr uint16_t VID = 0x1209;
constexpr uint16_t PID = 0x0002;
const char* const PATH = "/dev/hidraw7";

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path has to be registered with its IDs before the open, which checks both.
    backend.add(PATH, VID, PID);
    ASSERT_TRUE(hid.open_device_path(PATH, VID, PID));
    // The fixture never closes this descriptor; tests that need a hang-up call shutdown on it
    // instead.
    machine = backend.machine_end(PATH);
    ASSERT_GE(machine, 0);
  }
  // What the machine received since the last look.
  std::vector<std::vector<uint8_t>> sent() { return drain(machine); }
  // Writes through the callback, so the untaken reply is dropped and command_outstanding is set as
  // in a real exchange. The packets that went out are then drained, so a later sent() shows only
  // newer ones.
  void command(std::vector<uint8_t> frame) {
    hid_write_callback(&hid, uint32_t(frame.size()), frame.data());
    sent();
  }
  bool take(std::vector<uint8_t>& out) {
    // Filled with 0xEE, so the zeros that some tests look for must have been written by the
    // callback and do not come from a fresh vector.
    out.assign(HID_RECEIVE_BUFFER_SIZE, 0xEE);
    uint32_t length = 0;
    bool ok = hid_read_callback(&hid, &length, out.data());
    // After a failed take the vector still holds its filler, so its contents mean something only
    // when true came back.
    if (ok) out.resize(length);
    return ok;
  }

  // The order of these members matters: scope points at backend and hid opens its device through
  // it, so backend is built first and destroyed last.
  SocketpairBackend backend;
  BackendScope scope{&backend};
  CUsbhidioc hid;
  int machine = -1;
};

// A message length and the payload length expected in each packet. The packet count is length / 60
// + 1, so a multiple of 60 ends with an empty packet: 120 gives 60, 60, 0, while 125 gives 60, 60,
// 5.
struct PacketCase {
  int32_t length;
  std::vector<int> payload_lengths;
};

class Packetising : public Transport, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(Packetising, MessageGoesOutAsPackets) {
  const PacketCase& c = GetParam();
  // For length 0 the vector is empty and data() may be null; one packet with no payload is still
  // expected.
  std::vector<uint8_t> message(size_t(c.length));
  // Starting at 1 keeps every message byte different from the zero padding; the longest case, 125,
  // does not wrap.
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i + 1);
  hid.send_message(c.length, message.data());
  std::vector<std::vector<uint8_t>> reports = sent();
  ASSERT_EQ(reports.size(), c.payload_lengths.size());
  for (size_t k = 0; k < reports.size(); ++k) {
    const std::vector<uint8_t>& r = reports[k];
    ASSERT_EQ(r.size(), HID_REPORT_SIZE);
    EXPECT_EQ(r[0], 0) << k;
    EXPECT_EQ(r[1], 'C') << k;
    EXPECT_EQ(r[2], reports.size()) << k;
    EXPECT_EQ(r[3], k + 1) << k;
    EXPECT_EQ(r[4], c.payload_lengths[k]) << k;
    for (int i = 0; i < 60; ++i) {
      // Packet k starts at message[k * 60]. With 125 bytes, the third packet holds message[120] to
      // message[124], and its other 55 places must be zero.
      uint8_t expected = i < c.payload_lengths[k] ? message[k * 60 + size_t(i)] : 0;
      EXPECT_EQ(r[5 + size_t(i)], expected) << k << " " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Packetising,
                         ::testing::Values(PacketCase{60, {60, 0}}, PacketCase{0, {0}},
                                           PacketCase{125, {60, 60, 5}}, PacketCase{59, {59}},
                                           PacketCase{120, {60, 60, 0}}));

// Keeps every report written, for messages longer than a socket queue holds.
class RecordingDevice : public HidDevice {
 public:
  // The vector is borrowed from the backend, which must outlive the device.
  explicit RecordingDevice(std::vector<Report>* out) : out_(out) {}
  // Success every time, so the sender meets no full queue and all its packets can be counted.
  HidIo write_report(const uint8_t report[HID_REPORT_SIZE]) override {
    Report r;
    std::memcpy(r.data(), report, HID_REPORT_SIZE);
    out_->push_back(r);
    return HidIo::ok;
  }
  // Reports no input rather than an end of connection, so the device does not look gone.
  HidIo read_report(uint8_t*) override { return HidIo::nothing; }

 private:
  std::vector<Report>* out_;
};

class RecordingBackend : public HidBackend {
 public:
  std::vector<HidDeviceEntry> enumerate(uint16_t, uint16_t) override { return {}; }
  // Path and IDs are ignored; each device opened here appends to the same reports vector.
  std::unique_ptr<HidDevice> open(const char*, uint16_t, uint16_t) override {
    return std::make_unique<RecordingDevice>(&reports);
  }
  std::vector<Report> reports;
};

// Total and sequence are single bytes, so 255 packets is the limit. The last one must be shorter
// than 60 to end the message: 254 * 60 + 59 = 15299 bytes.
TEST(TransportLimits, LongestMessageUsesTotal255) {
  RecordingBackend backend;
  BackendScope scope(&backend);
  CUsbhidioc hid;
  ASSERT_TRUE(hid.open_device_path("/dev/hidraw0", VID, PID));
  std::vector<uint8_t> message(HID_MAX_MESSAGE, 0x5A);
  hid.send_message(HID_MAX_MESSAGE, message.data());
  ASSERT_EQ(backend.reports.size(), 255u);
  EXPECT_EQ(backend.reports[0][2], 255);
  EXPECT_EQ(backend.reports[254][3], 255);
  EXPECT_EQ(backend.reports[254][4], 59);
  backend.reports.clear();
  message.push_back(0x5A);  // one more would need a total of 256
  hid.send_message(int32_t(message.size()), message.data());
  // The message is refused as a whole: 15300 = 255 * 60 would need a closing empty packet, and not
  // even the first packets go out.
  EXPECT_TRUE(backend.reports.empty());
  hid.send_message(-1, message.data());
  EXPECT_TRUE(backend.reports.empty());
}

TEST_F(Transport, ShortReportCarriesBytesWithoutHeader) {
  // The bytes start right behind the report number, where a message packet would have its 'C'.
  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));
  std::vector<std::vector<uint8_t>> reports = sent();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<uint8_t> expected(HID_REPORT_SIZE, 0);
  expected[1] = 'R';
  EXPECT_EQ(reports[0], expected);

  std::vector<uint8_t> many(80, 0x11);
  // 80 bytes do not fit behind the report number: the first 64 are sent and the other 16 are
  // dropped, with no second report.
  hid.send_short_report(80, many.data());
  reports = sent();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], 0);
  EXPECT_EQ(std::vector<uint8_t>(reports[0].begin() + 1, reports[0].end()), std::vector<uint8_t>(64, 0x11));
}

TEST_F(Transport, ReplySplitOverSeveralCallsIsDeliveredOnce) {
  command({'@', 0, 2, 'B', 0});
  std::vector<uint8_t> got;
  // First of three packets of 60, 60 and 7 bytes, each with its own starting value so that its
  // place in the buffer can be recognised.
  ASSERT_TRUE(send_report(machine, machine_report(3, 1, 60, 0x10)));
  hid.receive_message();
  EXPECT_FALSE(take(got));
  ASSERT_TRUE(send_report(machine, machine_report(3, 2, 60, 0x50)));
  hid.receive_message();
  hid.receive_message();  // nothing waiting: assembly resumes next time
  EXPECT_FALSE(take(got));
  // A partly assembled reply leaves the command outstanding; only taking the complete one clears
  // the flag.
  EXPECT_EQ(hid.command_outstanding, 1);
  ASSERT_TRUE(send_report(machine, machine_report(3, 3, 7, 0x90)));
  hid.receive_message();
  ASSERT_TRUE(take(got));
  // 60 + 60 + 7. The second packet starts at 60 and the third at 120, so the last byte is 0x90 + 6
  // = 0x96 at index 126.
  ASSERT_EQ(got.size(), 127u);
  EXPECT_EQ(got[0], 0x10);
  EXPECT_EQ(got[59], 0x10 + 59);
  EXPECT_EQ(got[60], 0x50);
  EXPECT_EQ(got[120], 0x90);
  EXPECT_EQ(got[126], 0x96);
  EXPECT_EQ(hid.command_outstanding, 0);
  EXPECT_FALSE(take(got));  // delivered once
}

TEST_F(Transport, LostMiddlePacketLeavesZeros) {
  // A first reply fills the buffer, so the zeros come from the clearing at the send.
  command({'@', 0, 2, 'B', 0});
  // The values run from 0x20 to 0x5B, so all 180 bytes are non-zero and anything left behind would
  // show in the second reply.
  for (uint8_t s = 1; s <= 3; ++s) send_report(machine, machine_report(3, s, 60, 0x20));
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  ASSERT_EQ(got.size(), 180u);

  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(3, 1, 60, 0x30));
  // Sequence 3 goes to (3 - 1) * 60 = 120 whatever came before, and being the last of the total it
  // completes the reply: 120 + 5 = 125 bytes.
  send_report(machine, machine_report(3, 3, 5, 0x70));
  hid.receive_message();
  ASSERT_TRUE(take(got));
  ASSERT_EQ(got.size(), 125u);
  EXPECT_EQ(got[0], 0x30);
  for (size_t i = 60; i < 120; ++i) EXPECT_EQ(got[i], 0) << i;
  EXPECT_EQ(got[120], 0x70);
}

TEST_F(Transport, UntakenReplyIsDiscardedByTheNextWrite) {
  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(1, 1, 10, 0x40));
  hid.receive_message();
  EXPECT_TRUE(hid.message_waiting());
  // This write comes while a complete 10-byte reply is still waiting, and drops it.
  command({'@', 0, 2, 'Z', 0});
  std::vector<uint8_t> got;
  EXPECT_FALSE(take(got));
  EXPECT_EQ(hid.command_outstanding, 1);
  send_report(machine, machine_report(2, 1, 60, 0x01));
  hid.receive_message();
  EXPECT_FALSE(take(got));
  send_report(machine, machine_report(2, 2, 3, 0x80));
  hid.receive_message();
  ASSERT_TRUE(take(got));
  // 60 + 3: the new reply starts at index 0, not behind the 10 discarded bytes.
  ASSERT_EQ(got.size(), 63u);
  EXPECT_EQ(got[0], 0x01);
  EXPECT_EQ(got[60], 0x80);
}

TEST_F(Transport, MessageTooLongToSendStillDiscardsTheUntakenReply) {
  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(1, 1, 10, 0x40));
  hid.receive_message();
  ASSERT_TRUE(hid.message_waiting());
  // One byte over the limit, so no packet is sent.
  std::vector<uint8_t> too_long(size_t(HID_MAX_MESSAGE) + 1, 0x5A);
  hid_write_callback(&hid, uint32_t(too_long.size()), too_long.data());
  EXPECT_TRUE(sent().empty());
  // The callback drops the old reply and sets the flag even when the message itself cannot go out.
  EXPECT_EQ(hid.command_outstanding, 1);
  std::vector<uint8_t> got;
  EXPECT_FALSE(take(got));
}

TEST_F(Transport, LatePacketEndsAtTheLastByteOfTheBuffer) {
  command({'@', 0, 2, 'B', 0});
  // Sequence 200 would belong at 199 * 60 = 11940, beyond the 8192-byte buffer. The packet is
  // moved back to end at the last byte: 8192 - 5 = 8187.
  send_report(machine, machine_report(200, 200, 5, 0xA0));
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  ASSERT_EQ(got.size(), size_t(HID_RECEIVE_BUFFER_SIZE));  // cut at the end of the buffer
  EXPECT_EQ(got[8186], 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[8187 + size_t(i)], 0xA0 + i) << i;
}

TEST_F(Transport, LatePacketBehindWaitingReplyStaysInsideTheBuffer) {
  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(1, 1, 40, 0x01));
  // Its place, at least 149 * 60 = 8940, is past the end, so it is moved back to 8192 - 60 = 8132,
  // well clear of the 40 bytes already waiting.
  send_report(machine, machine_report(150, 150, 60, 0xB0));
  hid.receive_message();
  // A call stops once it has completed a reply, so the second report needs a second call.
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  ASSERT_EQ(got.size(), size_t(HID_RECEIVE_BUFFER_SIZE));
  EXPECT_EQ(got[0], 0x01);
  EXPECT_EQ(got[39], 0x01 + 39);
  EXPECT_EQ(got[8132], 0xB0);
  EXPECT_EQ(got[8191], 0xB0 + 59);
}

TEST_F(Transport, FullBufferCutsFurtherReplies) {
  command({'@', 0, 2, 'B', 0});
  // The packet is moved back, not trimmed at its tail. Placed at 136 * 60 = 8160, index 8191 would
  // hold payload byte 31; it holds byte 59, so the packet starts at 8132.
  send_report(machine, machine_report(137, 137, 60, 0x01));  // 8220 bytes: cut to 8192
  send_report(machine, machine_report(1, 1, 60, 0x02));      // no room at all
  hid.receive_message();
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  EXPECT_EQ(got.size(), size_t(HID_RECEIVE_BUFFER_SIZE));
  // Had the second reply been written over the end, this would be 0x02 + 59.
  EXPECT_EQ(got[8191], 0x01 + 59);
}

TEST_F(Transport, ReadCallbackWithNothingWaiting) {
  command({'@', 0, 2, 'B', 0});
  EXPECT_EQ(hid.command_outstanding, 1);
  std::vector<uint8_t> got;
  EXPECT_FALSE(take(got));
  // An empty queue changes nothing: there is still no reply, and the command stays outstanding.
  hid.receive_message();
  EXPECT_FALSE(take(got));
  EXPECT_EQ(hid.command_outstanding, 1);
}

TEST_F(Transport, EmptyReplyIsNeverTaken) {
  command({'@', 0, 2, 'B', 0});
  // The only packet of its total, so the reply is complete, but it carries no bytes. The read
  // callback treats that as nothing to take, and the command stays outstanding.
  send_report(machine, machine_report(1, 1, 0, 0));
  hid.receive_message();
  std::vector<uint8_t> got;
  EXPECT_FALSE(take(got));
  EXPECT_EQ(hid.command_outstanding, 1);
}

TEST_F(Transport, PayloadLengthAboveSixtyIsTakenAsSixty) {
  command({'@', 0, 2, 'B', 0});
  Report r = machine_report(1, 1, 60, 0x10);
  // A length byte of 255 claims more than the report holds: 5 bytes of number and header leave 65
  // - 5 = 60.
  r[4] = 0xFF;
  send_report(machine, r);
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  ASSERT_EQ(got.size(), 60u);
  EXPECT_EQ(got[59], 0x10 + 59);
}

// Headers that break the rule 1 <= sequence <= total: sequence 0, or a sequence above the total,
// including a total of 0.
struct BadHeader {
  uint8_t total, sequence;
};

class BadHeaders : public Transport, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(BadHeaders, ReportIsDroppedAndAssemblyGoesOn) {
  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(GetParam().total, GetParam().sequence, 60, 0x66));
  send_report(machine, machine_report(1, 1, 4, 0x22));
  // One call passes over the bad report and goes on to the good one, whose 4 bytes must start at
  // index 0 with nothing of the 0x66 payload before them.
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x22, 0x23, 0x24, 0x25}));
}

INSTANTIATE_TEST_SUITE_P(Headers, BadHeaders,
                         ::testing::Values(BadHeader{0, 0}, BadHeader{3, 0}, BadHeader{0, 1}, BadHeader{2, 3},
                                           BadHeader{1, 255}));

TEST_F(Transport, InputWaitingBeforeAWriteIsReadAfterIt) {
  // Nobody reads while no command is out: the reports wait in the queue.
  send_report(machine, machine_report(1, 1, 3, 0x31));
  // A write clears the assembled reply, not the device's input queue, so the report sent earlier
  // is still there to be read.
  command({'@', 0, 2, 'B', 0});
  hid.receive_message();
  std::vector<uint8_t> got;
  ASSERT_TRUE(take(got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x31, 0x32, 0x33}));
}

TEST_F(Transport, DatagramsOfOtherSizesAreIgnored) {
  command({'@', 0, 2, 'B', 0});
  Report r = machine_report(1, 1, 2, 0x44);
  // Sizes of 64, 66 and 0 bytes follow, one short of a report, one over it, and empty.
  send_datagram(machine, r.data(), 64);
  std::vector<uint8_t> longer(r.begin(), r.end());
  longer.push_back(0);
  send_datagram(machine, longer.data(), longer.size());
  // On a seqpacket socket an empty datagram reads as 0 bytes, just like the end of the connection.
  // It must not make the transport count the device as gone.
  send_datagram(machine, r.data(), 0);
  hid.receive_message();
  std::vector<uint8_t> got;
  EXPECT_FALSE(take(got));
  EXPECT_FALSE(hid.is_gone());
  send_report(machine, r);
  hid.receive_message();
  ASSERT_TRUE(take(got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x44, 0x45}));
}

struct GoneRecord {
  int calls = 0;
  std::string path;
};

void record_gone(GoneRecord& r, const char* path) {
  ++r.calls;
  // Copied into a string, so the record does not depend on how long the caller's pointer stays
  // valid.
  r.path = path;
}

TEST_F(Transport, EndOfConnectionOnReadIsReportedOnce) {
  GoneRecord record;
  // The hook holds a reference to a local, so it has to be cleared before the test returns.
  hooks().hid_gone.set([&record](const char* path) { record_gone(record, path); });
  command({'@', 0, 2, 'B', 0});
  send_report(machine, machine_report(1, 1, 2, 0x01));
  ::shutdown(machine, SHUT_RDWR);
  hid.receive_message();  // the report still arrives
  std::vector<uint8_t> got;
  EXPECT_TRUE(take(got));
  EXPECT_EQ(record.calls, 0);
  // The report queued before the shutdown was read first; only this call finds the end of the
  // connection.
  hid.receive_message();
  EXPECT_TRUE(hid.is_gone());
  // Once the device is gone, further reads and writes must not call the hook again.
  hid.receive_message();
  hid.send_message(3, reinterpret_cast<const uint8_t*>("abc"));
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.path, PATH);
  hooks().hid_gone.clear();
}

TEST_F(Transport, HangUpOnWriteIsReported) {
  GoneRecord record;
  hooks().hid_gone.set([&record](const char* path) { record_gone(record, path); });
  ::shutdown(machine, SHUT_RDWR);
  // A hang-up goes unnoticed until the next read or write; here the write finds it.
  EXPECT_FALSE(hid.is_gone());
  hid.send_short_report(1, reinterpret_cast<const uint8_t*>("R"));
  EXPECT_TRUE(hid.is_gone());
  EXPECT_EQ(record.calls, 1);
  hooks().hid_gone.clear();
}

TEST(TransportOpen, FreshObjectIsClosed) {
  CUsbhidioc hid;
  EXPECT_FALSE(hid.is_opened());
  EXPECT_EQ(hid.no_message, 1);
  EXPECT_EQ(hid.command_outstanding, 0);
  for (char c : hid.device_path) EXPECT_EQ(c, 0);
  uint8_t report[HID_REPORT_SIZE];
  EXPECT_FALSE(hid.read_input_report(report));
  EXPECT_FALSE(hid.write_output_report(report));
}

TEST(TransportOpen, PathLongerThan255IsRefused) {
  SocketpairBackend backend;
  BackendScope scope(&backend);
  // 5 + 250 = 255 characters, the longest path accepted; path256 has one more.
  std::string path255 = "/dev/" + std::string(250, 'a');
  std::string path256 = path255 + "b";
  backend.add(path255, VID, PID);
  // Both paths are registered, so only the length can be the reason for the refusal.
  backend.add(path256, VID, PID);
  CUsbhidioc too_long;
  EXPECT_FALSE(too_long.open_device_path(path256.c_str(), VID, PID));
  EXPECT_FALSE(too_long.is_opened());
  CUsbhidioc fits;
  ASSERT_TRUE(fits.open_device_path(path255.c_str(), VID, PID));
  EXPECT_EQ(std::string(fits.device_path), path255);
}

TEST(TransportOpen, OpenByPathChecksTheIds) {
  SocketpairBackend backend;
  BackendScope scope(&backend);
  backend.add("/dev/hidraw1", VID, PID);
  CUsbhidioc hid;
  EXPECT_FALSE(hid.open_device_path("/dev/hidraw1", VID, 0x0003));
  EXPECT_FALSE(hid.open_device_path("/dev/hidraw2", VID, PID));
  EXPECT_FALSE(hid.open_device_path(nullptr, VID, PID));
  // The three refusals leave the object usable: the same one now opens.
  EXPECT_TRUE(hid.open_device_path("/dev/hidraw1", VID, PID));
}

TEST(TransportFind, SuccessiveObjectsFindSuccessiveMachines) {
  SocketpairBackend backend;
  BackendScope scope(&backend);
  backend.add("/dev/hidraw0", VID, 0x0001);
  backend.add("/dev/hidraw1", VID, PID);
  backend.add("/dev/" + std::string(300, 'x'), VID, PID);  // skipped: path too long
  backend.add("/dev/hidraw3", VID, PID);
  backend.refused.push_back("/dev/hidraw3");
  backend.add("/dev/hidraw4", VID, PID);

  // The index is shared by all objects and keeps its value between tests, so it is reset here.
  hid_interface_index = 0;
  CUsbhidioc first, second, third;
  ASSERT_TRUE(first.find_device(VID, PID));
  EXPECT_STREQ(first.device_path, "/dev/hidraw1");
  // The index counts the matching entries looked at. hidraw0 has another product ID and does not
  // count, so hidraw1 makes it 1.
  EXPECT_EQ(hid_interface_index, 1);
  EXPECT_TRUE(first.find_device(VID, PID));  // already opened: nothing more looked at
  EXPECT_EQ(hid_interface_index, 1);
  ASSERT_TRUE(second.find_device(VID, PID));
  EXPECT_STREQ(second.device_path, "/dev/hidraw4");
  // Three more entries were looked at: the overlong path, the refused hidraw3, and hidraw4, which
  // opened. 1 + 3 = 4.
  EXPECT_EQ(hid_interface_index, 4);
  EXPECT_FALSE(third.find_device(VID, PID));
  EXPECT_FALSE(third.is_opened());
  EXPECT_EQ(hid_interface_index, 5);  // past the end of the list too
}

TEST(TransportFind, NothingInstalledFindsNothing) {
  // With no backend installed, both ways of opening must return false rather than call an empty
  // hook.
  hooks().hid_backend.clear();
  hid_interface_index = 0;
  CUsbhidioc hid;
  EXPECT_FALSE(hid.find_device(VID, PID));
  EXPECT_FALSE(hid.open_device_path("/dev/hidraw0", VID, PID));
}

TEST(TransportCallbacks, WriteCallbackSetsOutstandingAndAlwaysSucceeds) {
  SocketpairBackend backend;
  BackendScope scope(&backend);
  backend.add("/dev/hidraw0", VID, PID);
  CUsbhidioc hid;
  ASSERT_TRUE(hid.open_device_path("/dev/hidraw0", VID, PID));
  ::shutdown(backend.machine_end("/dev/hidraw0"), SHUT_RDWR);
  uint8_t frame[5] = {'@', 0, 2, 'B', 0x85};
  // The device has hung up, yet the callback returns true and marks the command outstanding: its
  // result does not tell a caller whether anything was sent.
  EXPECT_TRUE(hid_write_callback(&hid, 5, frame));
  EXPECT_EQ(hid.command_outstanding, 1);
}

}  // namespace
