// Requests of the windows against the simulated machine: their order, their
// frames byte for byte, their refusals and their results.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace {

// Byte 0 is the marker, bytes 1 and 2 the total length with the high byte first, byte 3 stays 0
// and the payload starts at byte 4. The length counts the four header bytes too: a payload of 56
// bytes gives 60, so the packet begins 23 00 3C 00.
Bytes data_packet(const Bytes& payload, uint8_t first = 0x23) {
  Bytes p(payload.size() + 4, 0);
  p[0] = first;
  p[1] = uint8_t(p.size() >> 8);
  p[2] = uint8_t(p.size());
  for (size_t i = 0; i < payload.size(); ++i) p[4 + i] = payload[i];
  return p;
}

// The first frame of each cycle's request, as (letter, sub-command).
std::vector<std::pair<uint8_t, uint8_t>> first_after_status(const std::vector<Bytes>& frames) {
  // Only a 0x40 frame standing directly behind a status poll is taken. Data packets and second
  // commands of the same cycle have another frame before them and drop out, and so does a request
  // at index 0, which the caller has to add itself.
  std::vector<std::pair<uint8_t, uint8_t>> out;
  const Bytes poll = status_poll();
  // Written as i + 1 < size() because size() - 1 would wrap around on an empty list.
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    if (frames[i] == poll && frames[i + 1] != poll && frames[i + 1][0] == 0x40)
      out.emplace_back(frames[i + 1][3], frames[i + 1].size() > 5 ? frames[i + 1][4] : 0);
  return out;
}

// Both requests are up before the next cycle, so the order on the wire is the engine's own choice.
// The copy has to wait for the cycle after the nickname, with a status poll between them.
TEST(Requests, NicknameGoesBeforeCopyOnePerCycle) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.request_set_nickname("Line 7");
  rig.engine.flag_request_run_copy = 1;
  rig.run_cycles(3);
  // Five frames are indexed below: two for the nickname, a poll, the copy and another poll.
  std::vector<Bytes> f = rig.all_frames();
  ASSERT_GE(f.size(), 5u);
  // The name travels in a field of 56 bytes filled up with zeros. The memcpy takes the six letters
  // without their terminator; the zeros behind them end the text.
  Bytes name(56, 0);
  std::memcpy(name.data(), "Line 7", 6);
  // The list begins with the request and not with a poll, because the poll whose answer lets it go
  // was already out when the records were cleared.
  EXPECT_EQ(f[0], W({0x05}));
  EXPECT_EQ(f[1], data_packet(name));
  EXPECT_EQ(f[1].size(), 60u);
  EXPECT_EQ(f[2], status_poll());
  EXPECT_EQ(f[3], W({0x2A}));
  EXPECT_EQ(f[4], status_poll());
  EXPECT_EQ(rig.sim.nickname, "Line 7");
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_RUN_COPY));
}

// The name itself is a second frame that depends on the reply to W 0x05. With result 0x02 the
// exchange ends after the command, and the machine sees no data packet at all.
TEST(Requests, NicknameRefusedSendsNoName) {
  Rig rig;
  rig.start();
  rig.sim.requests.nickname_result = 0x02;
  rig.clear_records();
  rig.engine.request_set_nickname("Refused");
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], W({0x05}));
  EXPECT_TRUE(rig.sim.requests.data_packets.empty());
}

// 200 letters are cut to 63, with the terminator in byte 63. No cycle is needed, since the cut
// happens in the call. The limit of strnlen keeps the check inside the field even if no terminator
// were there.
TEST(Requests, OverLongNicknameIsCutToTheField) {
  Rig rig;
  std::string text(200, 'n');
  rig.engine.request_set_nickname(text.c_str());
  EXPECT_EQ(strnlen(rig.engine.nickname_text, sizeof rig.engine.nickname_text), 63u);
  EXPECT_EQ(rig.engine.nickname_text[63], 0);
}

// All 29 flags go up together, so the frames can only come out in the engine's own order of
// precedence. The array below runs nearly backwards to that order; anyone who adds a request must
// place it in the expected list by its precedence, not by its place in the array.
TEST(Requests, IdleListIsTakenInItsOrder) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  static const uint8_t upload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  COMMAND_MACHINE& m = rig.engine;
  // The engine is given a pointer here, so the bytes must stay alive until the upload has been
  // served.
  m.upload_data = upload;
  m.upload_size = sizeof upload;
  // One port makes the repeat request a single W 0x55; more ports would send more commands within
  // the same cycle.
  m.repeat_ports[0] = 3;
  m.repeat_port_qty = 1;
  uint8_t* all[] = {&m.flag_request_W6F,
                    &m.flag_request_download_C9,
                    &m.flag_request_repeat_ports,
                    &m.flag_request_end_of_PC_operation,
                    &m.flag_request_W39,
                    &m.flag_request_W38,
                    &m.flag_request_W37,
                    &m.flag_request_W36,
                    &m.flag_request_W28,
                    &m.flag_request_W33,
                    &m.flag_request_W35,
                    &m.flag_request_W46,
                    &m.flag_request_W34,
                    &m.flag_request_upload,
                    &m.flag_request_upload_wait,
                    &m.flag_request_run_copy_compare_WP,
                    &m.flag_request_run_copy_WP,
                    &m.flag_request_run_copy_compare,
                    &m.flag_request_run_compare,
                    &m.flag_request_run_copy,
                    &m.flag_request_download_device_info,
                    &m.flag_request_device_info,
                    &m.flag_request_write_setup,
                    &m.flag_request_read_setup,
                    &m.flag_request_get_clock,
                    &m.flag_request_Tarvik_info,
                    &m.flag_request_master_USB_back,
                    &m.flag_request_master_USB_to_PC,
                    &m.flag_request_set_nickname};
  rig.clear_records();
  for (uint8_t* flag : all) *flag = 1;
  // One request goes out per cycle, so 29 requests need at least 29 cycles; 40 leave room to
  // spare.
  rig.run_cycles(40);
  std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {'W', 0x05}, {'X', 0x1a}, {'X', 0x1c}, {'Y', 0x01}, {'W', 0x0A}, {'W', 0x1E}, {'W', 0x1F}, {'W', 0x29},
      {'W', 0x3D}, {'W', 0x2A}, {'W', 0x2B}, {'W', 0x2C}, {'W', 0x42}, {'W', 0x43}, {'W', 'G'},  {'W', 'H'},
      {'W', 0x34}, {'W', 0x46}, {'W', 0x35}, {'W', 0x33}, {'W', 0x28}, {'W', 0x36}, {'W', 0x37}, {'W', 0x38},
      {'W', 0x39}, {'W', 0x51}, {'W', 0x55}, {'W', 0x6F}, {'W', 0xC9}};
  std::vector<std::pair<uint8_t, uint8_t>> got = first_after_status(rig.all_frames());
  // The first request follows the status that was outstanding when the flags went up.
  std::vector<Bytes> f = rig.all_frames();
  ASSERT_FALSE(f.empty());
  got.insert(got.begin(), {f[0][3], f[0][4]});
  // The min only ever shortens the list. If a request is missing, the list stays too short and the
  // comparison shows it, instead of being filled up with zero pairs.
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);
  // Each flag must be taken down once it is served, or its request would go out again in a later
  // cycle.
  for (uint8_t* flag : all) EXPECT_EQ(*flag, 0);
}

// These two do not wait for an idle machine, unlike the copy request in CopyWhileBusy. They are
// raised in separate runs, so each must give exactly one frame.
TEST(Requests, ContinueAndFinishGoAtTheHeadOfABusyCycle) {
  Rig rig;
  rig.start();
  rig.sim.current_status = busy_status(1, 6);
  rig.run_cycles(2);
  rig.clear_records();
  rig.engine.flag_request_continue = 1;
  rig.run_cycles(2);
  rig.engine.flag_request_finish = 1;
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], W({0x0D}));
  EXPECT_EQ(f[1], W({0x0E}));
  // Each is followed by the status poll of its cycle.
  std::vector<Bytes> all = rig.all_frames();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == W({0x0D}) || all[i] == W({0x0E})) {
      // A command at the very end of the list would have no frame behind it to compare, so the
      // test stops here rather than read past the end.
      ASSERT_LT(i + 1, all.size());
      EXPECT_EQ(all[i + 1], status_poll());
    }
}

// The parameter is the function number carried by the idle status. Both 0 and 29 must let the copy
// go.
class CopyWhileBusy : public ::testing::TestWithParam<uint8_t> {};

TEST_P(CopyWhileBusy, SentAfterTheFirstIdleStatus) {
  Rig rig;
  rig.start();
  rig.sim.current_status = busy_status(5, 4);
  rig.run_cycles(2);
  rig.clear_records();
  rig.engine.flag_request_run_copy = 1;
  rig.run_cycles(4);
  EXPECT_TRUE(rig.request_frames().empty());
  // The request is kept through the busy cycles, not dropped. That is the difference from
  // write_setup_values, which refuses at the call when the machine is busy.
  EXPECT_EQ(rig.engine.flag_request_run_copy, 1);
  rig.sim.current_status = idle_status(GetParam());
  // Taken at the switch, so every poll counted so far was answered before the idle status was set.
  // The copy needs exactly one more: if this count is 6, it must stand behind the seventh poll.
  uint32_t polls_at_switch = rig.sim.status_polls;
  rig.run_cycles(3);
  std::vector<Bytes> f = rig.all_frames();
  // The copy follows the first poll answered with the idle status.
  size_t polls_before = 0;
  bool found = false;
  for (const SentFrame& s : rig.sent) {
    if (s.bytes == W({0x2A})) { found = true; break; }
    if (s.bytes == status_poll()) ++polls_before;
  }
  // Without this check a copy that was not sent would show up below only as a wrong number of
  // polls.
  ASSERT_TRUE(found);
  EXPECT_EQ(polls_before, polls_at_switch + 1);
  EXPECT_EQ(count_of(f, W({0x2A})), 1u);
  EXPECT_EQ(rig.engine.flag_request_run_copy, 0);
}

INSTANTIATE_TEST_SUITE_P(IdleFunctions, CopyWhileBusy, ::testing::Values(uint8_t(0), uint8_t(29)));

// A pointer to member names the flag, so one test body can raise and check a different flag of the
// engine in each row.
struct SingleCase {
  const char* name;
  uint8_t COMMAND_MACHINE::*flag;
  uint8_t code;
  uint32_t event;  // 0: none
};

class SingleCommands : public ::testing::TestWithParam<SingleCase> {};

// The same four things are checked for each row: one frame only, the right code in it, the event
// or its absence, and the flag back at 0.
TEST_P(SingleCommands, SendTheirCommandAndRaiseTheirEvent) {
  const SingleCase& c = GetParam();
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.*c.flag = 1;
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], W({c.code}));
  // Code 0 in the table means that the reply is taken without telling the windows, so even one
  // event is an error.
  if (c.event == 0) {
    EXPECT_TRUE(rig.events.empty());
  } else {
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].code, c.event);
    EXPECT_EQ(rig.events[0].argument, 0u);
    // The data are the reply: "#", length, result, the sim's echo of the code.
    EXPECT_EQ(rig.events[0].data[0], 0x23);
    EXPECT_EQ(rig.events[0].data[3], 0x00);
    EXPECT_EQ(rig.events[0].data[4], c.code);
  }
  EXPECT_EQ(rig.engine.*c.flag, 0);
}

// The WP commands raise the same events as the plain ones: 0x2A and 0x42 both give EVENT_RUN_COPY,
// 0x2C and 0x43 both give EVENT_RUN_COPY_COMPARE. Continue and finish are sent to an idle machine
// here, so they do not depend on a busy one.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleCommands,
    ::testing::Values(SingleCase{"copy", &COMMAND_MACHINE::flag_request_run_copy, 0x2A, EVENT_RUN_COPY},
                      SingleCase{"compare", &COMMAND_MACHINE::flag_request_run_compare, 0x2B, EVENT_RUN_COMPARE},
                      SingleCase{"copy_compare", &COMMAND_MACHINE::flag_request_run_copy_compare, 0x2C,
                                 EVENT_RUN_COPY_COMPARE},
                      SingleCase{"copy_WP", &COMMAND_MACHINE::flag_request_run_copy_WP, 0x42, EVENT_RUN_COPY},
                      SingleCase{"copy_compare_WP", &COMMAND_MACHINE::flag_request_run_copy_compare_WP, 0x43,
                                 EVENT_RUN_COPY_COMPARE},
                      SingleCase{"W34", &COMMAND_MACHINE::flag_request_W34, 0x34, EVENT_W34_REPLY},
                      SingleCase{"W46", &COMMAND_MACHINE::flag_request_W46, 0x46, EVENT_W46_REPLY},
                      SingleCase{"W35", &COMMAND_MACHINE::flag_request_W35, 0x35, EVENT_W35_REPLY},
                      SingleCase{"W33", &COMMAND_MACHINE::flag_request_W33, 0x33, EVENT_W33_REPLY},
                      SingleCase{"W28", &COMMAND_MACHINE::flag_request_W28, 0x28, EVENT_W28_REPLY},
                      SingleCase{"W36", &COMMAND_MACHINE::flag_request_W36, 0x36, EVENT_W36_REPLY},
                      SingleCase{"W37", &COMMAND_MACHINE::flag_request_W37, 0x37, EVENT_W37_REPLY},
                      SingleCase{"W38", &COMMAND_MACHINE::flag_request_W38, 0x38, EVENT_W38_REPLY},
                      SingleCase{"W39", &COMMAND_MACHINE::flag_request_W39, 0x39, EVENT_W39_REPLY},
                      SingleCase{"W6F", &COMMAND_MACHINE::flag_request_W6F, 0x6F, 0},
                      SingleCase{"continue", &COMMAND_MACHINE::flag_request_continue, 0x0D, 0},
                      SingleCase{"finish", &COMMAND_MACHINE::flag_request_finish, 0x0E, 0}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

// The pause is measured between the W 0x51 and the next status poll, on the simulated clock, so
// the result does not depend on the speed of the PC running the test.
TEST(Requests, EndOfPcOperationWaitsAbout100msWithoutTakingTheReply) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.flag_request_end_of_PC_operation = 1;
  rig.run_cycles(2);
  size_t at = 0;
  for (size_t i = 0; i < rig.sent.size(); ++i)
    if (rig.sent[i].bytes == W({0x51})) at = i;
  // Index 0 doubles as "not found", which works only while other frames stand before the command
  // in the list.
  ASSERT_NE(at, 0u);
  ASSERT_LT(at + 1, rig.sent.size());
  EXPECT_EQ(rig.sent[at + 1].bytes, status_poll());
  uint32_t gap = rig.sent[at + 1].tick - rig.sent[at].tick;
  EXPECT_GT(gap, 100u);
  EXPECT_LT(gap, 110u);
}

// An answer of 0x41 lets the digits follow in a data packet; with 0x05 the cycle goes straight on
// to its poll. The event and the Finish line come either way, so neither tells a window that the
// clock was really set.
TEST(Requests, ClockSetWhileBusyGoesFirstAndRaisesClockSetEvenWhenRefused) {
  for (uint8_t answer : {uint8_t(0x41), uint8_t(0x05)}) {
    Rig rig;
    rig.start();
    rig.sim.current_status = busy_status(1, 4);
    rig.sim.requests.clock_set_result = answer;
    rig.run_cycles(2);
    rig.clear_records();
    rig.engine.request_set_machine_clock();
    // The text is fixed when the request is made. It is copied here so that the packet and the
    // debug lines are compared with the time of the request, not with a later one.
    std::string digits(rig.engine.clock_text);
    ASSERT_EQ(digits.size(), 14u);
    rig.run_cycles(2);
    // The poll outstanding at the request is answered, then the next cycle
    // begins with the clock, before its own poll.
    std::vector<Bytes> f = rig.all_frames();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], W({0x0C}));
    if (answer == 0x41) {
      ASSERT_GE(f.size(), 3u);
      EXPECT_EQ(f[1], data_packet(Bytes(digits.begin(), digits.end())));
      // 14 digits and 4 header bytes, with no terminator and no checksum byte.
      EXPECT_EQ(f[1].size(), 18u);
      EXPECT_EQ(f[2], status_poll());
      EXPECT_EQ(rig.sim.requests.received_clock, digits);
    } else {
      EXPECT_EQ(f[1], status_poll());
      EXPECT_TRUE(rig.sim.requests.received_clock.empty());
    }
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_CLOCK_SET));
    EXPECT_TRUE(rig.debug_contains("SET_MACHINE_CLOCK = [" + digits + "]"));
    EXPECT_TRUE(rig.debug_contains("SET_MACHINE_CLOCK = [" + digits + "] Finish !"));
  }
}

// The fields are all different and of one digit after the year, so swapped fields or a missing
// leading zero would show. The last two values of LocalTime do not appear in the text. The request
// is accepted without a started rig, so there is no idle check in this call.
TEST(Requests, ClockTextIsThePcsLocalTime) {
  Rig rig;
  rig.clock.set_local_time(LocalTime{2031, 2, 3, 4, 5, 6, 0, 1});
  rig.engine.request_set_machine_clock();
  EXPECT_STREQ(rig.engine.clock_text, "20310203040506");
  EXPECT_EQ(rig.engine.flag_request_set_clock, 1);
}

// crc_errors is how many times the machine reports a bad checksum before it uses done_result.
// packets counts the data packets sent, and stored tells whether the machine holds the values at
// the end.
struct SetupCase {
  const char* name;
  uint32_t crc_errors;
  uint8_t done_result;
  uint8_t write_result;
  size_t packets;
  const char* message;  // null: none
  bool stored;
};

class SetupWrite : public ::testing::TestWithParam<SetupCase> {};

// A checksum error is tried again up to three times, each try beginning with a new W 0x1F. Three
// errors therefore end well on the fourth packet; a fourth error ends the tries with a message.
// Other results are not tried again.
TEST_P(SetupWrite, RetriesAndMessages) {
  const SetupCase& c = GetParam();
  Rig rig;
  rig.start();
  rig.sim.requests.setup_crc_errors = c.crc_errors;
  rig.sim.requests.setup_done_result = c.done_result;
  rig.sim.requests.setup_write_result = c.write_result;
  rig.run_cycles(1);
  rig.clear_records();
  uint8_t values[256];
  // As 3 is odd, each byte value occurs exactly once in the block, so a lost or shifted byte
  // cannot go unnoticed.
  for (int i = 0; i < 256; ++i) values[i] = uint8_t(i * 3 + 1);
  rig.engine.write_setup_values(values);
  rig.run_cycles(3);
  // The block is 256 bytes, which with the header makes 260. The checksum byte makes 261, and the
  // length has to count it: 0x0105 instead of the 0x0104 that data_packet wrote.
  Bytes expected_packet = data_packet(Bytes(values, values + 257 - 1));
  expected_packet.push_back(0);
  expected_packet[1] = 0x01;
  expected_packet[2] = 0x05;
  // The sum runs over the header too, so the length must be corrected first. The header gives 23 +
  // 01 + 05 + 00 = 29 hex, the 256 values add up to 80 hex modulo 256, and the last byte is A9
  // hex.
  uint8_t sum = 0;
  for (size_t i = 0; i < 260; ++i) sum = uint8_t(sum + expected_packet[i]);
  expected_packet[260] = sum;
  std::vector<Bytes> f = rig.request_frames();
  size_t packets = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i][0] == 0x23) {
      ++packets;
      EXPECT_EQ(f[i], expected_packet);
      EXPECT_EQ(f[i - 1], W({0x1F}));
    }
  }
  EXPECT_EQ(packets, c.packets);
  // Normally there is one command for each packet. When the command itself is refused there is no
  // packet, but the one W 0x1F was still sent.
  EXPECT_EQ(count_of(f, W({0x1F})), c.write_result == 0x41 ? c.packets : 1u);
  if (c.message) {
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].caption, "ERROR !");
    EXPECT_EQ(rig.messages[0].text, c.message);
    // Shown after the last data packet was answered, before anything else went out.
    EXPECT_EQ(rig.sent[rig.messages[0].frames_before - 1].bytes, expected_packet);
  } else {
    EXPECT_TRUE(rig.messages.empty());
  }
  bool stored = std::memcmp(rig.sim.requests.setup_values.data(), values, 256) == 0;
  EXPECT_EQ(stored, c.stored);
}

// In "other_result" the machine has the values although the user sees an error, and in "refused"
// nothing is stored and no message appears. The message therefore does not tell by itself whether
// the values arrived.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupWrite,
    ::testing::Values(SetupCase{"accepted", 0, 0x00, 0x41, 1, nullptr, true},
                      SetupCase{"three_crc_errors", 3, 0x00, 0x41, 4, nullptr, true},
                      SetupCase{"four_crc_errors", 4, 0x00, 0x41, 4, "Can't Set Machine (CRC Error) !", false},
                      SetupCase{"other_result", 0, 0x07, 0x41, 1, "Can't Set Machine !", true},
                      SetupCase{"refused", 0, 0x00, 0x02, 0, nullptr, false}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// The idle check is made in the call itself. The flag stays down, so the values are not sent later
// when the machine becomes idle; the window has to ask again.
TEST(Requests, WriteSetupValuesDroppedWhenBusy) {
  Rig rig;
  rig.start();
  rig.sim.current_status = busy_status(1, 4);
  rig.run_cycles(2);
  uint8_t values[256] = {};
  rig.engine.write_setup_values(values);
  EXPECT_EQ(rig.engine.flag_request_write_setup, 0);
}

TEST(Requests, ReadSetupValuesReturnsTheMachinesBlock) {
  Rig rig;
  rig.start();
  for (int i = 0; i < 256; ++i) rig.sim.requests.setup_values[i] = uint8_t(255 - i);
  rig.run_cycles(1);
  rig.clear_records();
  uint8_t out[256] = {};
  // No run_cycles is needed after the call: it waits for the reply itself and returns with the
  // block already in out.
  ASSERT_TRUE(rig.engine.read_setup_values(out));
  EXPECT_EQ(std::memcmp(out, rig.sim.requests.setup_values.data(), 256), 0);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], W({0x1E}));
}

// The first read leaves 0xAA everywhere, both in out and in whatever the engine keeps. The second
// reply brings only 10 bytes of 0x55, so an 0xAA behind them would be a leftover. The call returns
// true all the same, so the caller cannot see from it that the reply was short.
TEST(Requests, ShortSetupReplyLeavesZerosNotOldBytes) {
  Rig rig;
  rig.start();
  for (int i = 0; i < 256; ++i) rig.sim.requests.setup_values[i] = 0xAA;
  rig.run_cycles(1);
  uint8_t out[256];
  ASSERT_TRUE(rig.engine.read_setup_values(out));
  for (int i = 0; i < 256; ++i) rig.sim.requests.setup_values[i] = 0x55;
  SimFaultEntry cut;
  cut.fault = SimFault::TRUNCATE;
  cut.letter = 'W';
  cut.keep_bytes = 10;
  rig.sim.add_fault(cut);
  ASSERT_TRUE(rig.engine.read_setup_values(out));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0x55) << i;
  for (int i = 10; i < 256; ++i) EXPECT_EQ(out[i], 0x00) << i;
}

// Two commands are needed: W 0x0A, then W 0x0B. The 14 digits come without a terminator, so the
// length is given when the string is built.
TEST(Requests, GetMachineClockReturnsTheDigits) {
  Rig rig;
  rig.start();
  rig.sim.requests.clock_digits = "20991231235958";
  rig.run_cycles(1);
  rig.clear_records();
  uint8_t out[14] = {};
  ASSERT_TRUE(rig.engine.get_machine_clock(out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 14), "20991231235958");
  EXPECT_EQ(rig.engine.clock_supported, 1);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], W({0x0A}));
  EXPECT_EQ(f[1], W({0x0B}));
}

// A refused call must leave no trace: it returns false at once without running the pending work,
// raises no flag that would be served later, and does not write to result, which keeps its 77.
TEST(Requests, WaitingEntryPointsRefuseWhenNotIdle) {
  Rig rig;
  rig.start();
  rig.sim.current_status = busy_status(1, 4);
  rig.run_cycles(2);
  uint8_t out[256];
  uint32_t result = 77;
  static const uint8_t bytes[4] = {1, 2, 3, 4};
  uint32_t runs = rig.pending_runs;
  EXPECT_FALSE(rig.engine.get_machine_clock(out));
  EXPECT_FALSE(rig.engine.read_setup_values(out));
  EXPECT_FALSE(rig.engine.hand_master_USB_to_PC(bytes, &result));
  EXPECT_FALSE(rig.engine.take_back_master_USB());
  EXPECT_FALSE(rig.engine.send_file_to_controller(4, bytes, 0));
  EXPECT_EQ(rig.pending_runs, runs);
  EXPECT_EQ(result, 77u);
  EXPECT_EQ(rig.engine.flag_request_get_clock, 0);
  EXPECT_EQ(rig.engine.flag_request_read_setup, 0);
  EXPECT_EQ(rig.engine.flag_request_master_USB_to_PC, 0);
  EXPECT_EQ(rig.engine.flag_request_master_USB_back, 0);
  EXPECT_EQ(rig.engine.flag_request_upload_wait, 0);
  // Function 29 is idle for the polling, not for the entry points.
  rig.sim.current_status = idle_status(29);
  rig.run_cycles(2);
  EXPECT_FALSE(rig.engine.get_machine_clock(out));
}

// The two answer bytes have opposite meanings: at X 0x1a a 1 means go on and a 0 refuses, at X
// 0x1b a 0 means go on and a 1 refuses. The result is 0 for handed over, 1 or 2 for the step that
// refused, and 9 for an error at any step.
struct HandOverCase {
  const char* name;
  uint8_t x1a_result, x1a_byte, x1b_result, x1b_byte, x19_result;
  uint32_t result;
  size_t commands;  // X 0x1a, 0x1b, 0x19 sent
};

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

// The call returns true in every row, even after an error, so the outcome has to be read from
// result. The busy mark must be down again on each of these ways out.
TEST_P(HandOver, ResultCodes) {
  const HandOverCase& c = GetParam();
  Rig rig;
  rig.start();
  SimMachine::Requests& r = rig.sim.requests;
  r.x1a_result = c.x1a_result;
  r.x1a_byte = c.x1a_byte;
  r.x1b_result = c.x1b_result;
  r.x1b_byte = c.x1b_byte;
  r.x19_result = c.x19_result;
  rig.run_cycles(1);
  rig.clear_records();
  const uint8_t id[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // A value that no row expects, so a result left unwritten would be noticed.
  uint32_t result = 1234;
  ASSERT_TRUE(rig.engine.hand_master_USB_to_PC(id, &result));
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rig.engine.master_to_PC_busy, 0);
  std::vector<Bytes> expected = {X({0x1a}), X({0x1b, 0xDE, 0xAD, 0xBE, 0xEF}), X({0x19})};
  // Cuts the full sequence after the step where the hand-over ends. In "error_at_1b" the 3 in the
  // reply gives result 9 after two commands, and X 0x19 is not sent.
  expected.resize(c.commands);
  EXPECT_EQ(rig.request_frames(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HandOver,
                         ::testing::Values(HandOverCase{"handed_over", 0, 1, 0, 0, 0, 0, 3},
                                           HandOverCase{"refused_at_1a", 0, 0, 0, 0, 0, 1, 1},
                                           HandOverCase{"refused_at_1b", 0, 1, 0, 1, 0, 2, 2},
                                           HandOverCase{"error_at_1a", 5, 1, 0, 0, 0, 9, 1},
                                           HandOverCase{"error_at_1b", 0, 1, 3, 0, 0, 9, 2},
                                           HandOverCase{"error_at_19", 0, 1, 0, 0, 4, 9, 3}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

// There is no result code to look at here: with answer 6 the call still returns true, sends its
// one frame and takes the busy mark down.
TEST(Requests, TakeBackSendsX1cWhateverTheResult) {
  for (uint8_t answer : {uint8_t(0), uint8_t(6)}) {
    Rig rig;
    rig.start();
    rig.sim.requests.x1c_result = answer;
    rig.run_cycles(1);
    rig.clear_records();
    ASSERT_TRUE(rig.engine.take_back_master_USB());
    EXPECT_EQ(rig.engine.master_back_busy, 0);
    EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{X({0x1c})});
  }
}

TEST(Requests, RepeatedPorts4_7_12EachAfterThePreviousReply) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  // The port numbers must be in the array before the call, which is given only their count.
  rig.engine.repeat_ports[0] = 4;
  rig.engine.repeat_ports[1] = 7;
  rig.engine.repeat_ports[2] = 12;
  rig.engine.request_report_repeat_ports(3);
  rig.run_cycles(2);
  // The port goes out as four bytes with the low byte last, all three commands being served by one
  // flag.
  std::vector<Bytes> expected = {W({0x55, 0, 0, 0, 4}), W({0x55, 0, 0, 0, 7}), W({0x55, 0, 0, 0, 12})};
  EXPECT_EQ(rig.request_frames(), expected);
  EXPECT_EQ(rig.sim.requests.repeat_ports, (std::vector<uint16_t>{4, 7, 12}));
  // One per tick pair: each command went out after the reply of the one before.
  std::vector<uint32_t> ticks;
  for (const SentFrame& s : rig.sent)
    if (s.bytes.size() > 4 && s.bytes[3] == 'W' && s.bytes[4] == 0x55) ticks.push_back(s.tick);
  // The three ticks are indexed below. Commands sent without waiting for a reply would share a
  // tick, and the differences would be 0.
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1] - ticks[0], 2u);
  EXPECT_EQ(ticks[2] - ticks[1], 2u);
}

// The count is cut to the 1024 places of the array, so 5000 cannot make the engine read behind it.
// When busy, the call changes neither the flag nor the count.
TEST(Requests, RepeatedPortsCutToTheFieldAndDroppedWhenBusy) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.engine.request_report_repeat_ports(5000);
  EXPECT_EQ(rig.engine.repeat_port_qty, 1024);
  EXPECT_EQ(rig.engine.flag_request_repeat_ports, 1);
  // Taken down by hand so that the 1024 ports are not sent in the cycles below, and so that a flag
  // left over from the first call cannot be mistaken for one raised by the second.
  rig.engine.flag_request_repeat_ports = 0;
  rig.engine.repeat_port_qty = 0;
  rig.sim.current_status = busy_status(1, 4);
  rig.run_cycles(2);
  rig.engine.request_report_repeat_ports(3);
  EXPECT_EQ(rig.engine.flag_request_repeat_ports, 0);
  EXPECT_EQ(rig.engine.repeat_port_qty, 0);
}

// Y 0x01 asks whether the device is supported; only then do Y 0x03 and Y 0x04 follow, each with
// its own event. The different fill bytes, 0x11 and 0x22, show that the replies are not mixed up.
TEST(Requests, ImageBankSupportedRaisesBothEvents) {
  Rig rig("imagebank");
  rig.start();
  rig.sim.requests.tarvik_info = Bytes(256, 0x11);
  rig.sim.requests.tarvik_exist_table = Bytes(100, 0x22);
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.flag_request_Tarvik_info = 1;
  rig.run_cycles(2);
  std::vector<Bytes> expected = {command_frame('Y', {0x01}), command_frame('Y', {0x03}), command_frame('Y', {0x04})};
  EXPECT_EQ(rig.request_frames(), expected);
  EXPECT_EQ(rig.engine.flag_machine_support_Tarvik_device, 1);
  EXPECT_TRUE(rig.debug_contains("flag_machine_support_Tarvik_device = [1]"));
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_TARVIK_INFO));
  EXPECT_EQ(rig.events[0].data[4], 0x11);
  EXPECT_EQ(rig.events[1].code, uint32_t(EVENT_TARVIK_EXIST_TABLE));
  EXPECT_EQ(rig.events[1].data[4], 0x22);
}

TEST(Requests, ImageBankRefusedEndsAtY01) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.flag_request_Tarvik_info = 1;
  rig.run_cycles(2);
  EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{command_frame('Y', {0x01})});
  EXPECT_EQ(rig.engine.flag_machine_support_Tarvik_device, 0);
  // The flag could be 0 simply because nothing had set it; the debug line shows that the refusal
  // was really evaluated.
  EXPECT_TRUE(rig.debug_contains("flag_machine_support_Tarvik_device = [0]"));
  EXPECT_TRUE(rig.events.empty());
}

// The compare is asked for while the machine is busy, so it is still waiting at the disconnect. It
// must then go out exactly once on the new connection. A caller that no longer wants a request
// after a disconnect has to take its flag down itself.
TEST(Requests, FlagsSurviveADisconnectAndAreServedAfterTheNextIdentification) {
  Rig rig;
  rig.start();
  rig.sim.current_status = busy_status(1, 4);
  rig.run_cycles(1);
  rig.engine.flag_request_run_compare = 1;
  rig.engine.disconnect();
  rig.sim.current_status = idle_status();
  rig.start();
  rig.run_cycles(2);
  EXPECT_EQ(count_of(rig.request_frames(), W({0x2B})), 1u);
}

}  // namespace
