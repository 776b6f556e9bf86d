// Command frames and reply checking against a hand-fed link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/hooks.h"
#include "common/time_text.h"
#include "link/command_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A link the test feeds by hand: writes are kept, one reply waits to be read.
struct FakeLink {
  // Each write is copied out of the engine's buffer, so earlier frames stay comparable after the
  // engine builds the next one.
  std::vector<Bytes> writes;
  Bytes reply;
  // One-shot flag: give() sets it and the next read clears it, so a reply is seen by one
  // receive_answer call and later calls find nothing.
  bool reply_waiting = false;
  uint32_t report_length = 0;  // overrides the reported length when not 0
  std::vector<std::string> lines;

  // Returns false when no reply waits, which the engine sees as nothing received yet. The copy
  // stops at REPLY_BUFFER_SIZE, while the reported length may be larger through report_length, so
  // a test can claim an overlong reply without overrunning the buffer.
  static bool read(void* c, uint32_t* length, uint8_t* buffer) {
    FakeLink& l = *static_cast<FakeLink*>(c);
    if (!l.reply_waiting) return false;
    l.reply_waiting = false;
    const size_t n = l.reply.size() < COMMAND_MACHINE::REPLY_BUFFER_SIZE ? l.reply.size()
                                                                           : COMMAND_MACHINE::REPLY_BUFFER_SIZE;
    std::memcpy(buffer, l.reply.data(), n);
    *length = l.report_length ? l.report_length : uint32_t(l.reply.size());
    return true;
  }
  static bool write(void* c, uint32_t length, uint8_t* bytes) {
    static_cast<FakeLink*>(c)->writes.emplace_back(bytes, bytes + length);
    return true;
  }
  static void debug(void* c, const char* text) { static_cast<FakeLink*>(c)->lines.push_back(text); }
  void give(const Bytes& r) {
    reply = r;
    reply_waiting = true;
  }
};

// Drives COMMAND_MACHINE without its polling loop: a test sends a command, hands a reply to the
// link and calls receive_answer itself. Time moves only when the test advances the fake clock, so
// time-outs are exact to the millisecond. The reply builders differ only in the trailer they
// append.
struct FramesFixture : ::testing::Test {
  FakeClock clock;
  // Declared before the engine, which is given its address and so must be destroyed first.
  MACHINE_INFO info;
  COMMAND_MACHINE engine{&info};
  FakeLink link;

  void SetUp() override {
    // Must come before anything is sent, since send times and the time texts in debug lines are
    // compared with this clock.
    hooks().clock.set(returning(&clock));
    engine.connect(FakeLink::read, &link, FakeLink::write, &link, FakeLink::debug, &link, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
    // Drops whatever connecting logged, so tests can expect an exact number of lines.
    link.lines.clear();
  }
  // The hook holds a pointer to this fixture's clock and must not outlive it.
  void TearDown() override { reset_hooks(); }

  // The big-endian length at bytes 1 and 2 counts everything after itself, trailer included. It is
  // written before summing because the sum covers it: a 7-byte body gives 11 bytes in all and a
  // length of 8. Only the low byte of the sum is kept.
  Bytes sum_reply(Bytes body) {  // body from byte 3 (result, data); adds header and sum
    Bytes r{0x23, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    r.push_back(0);
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) s += r[i];
    r.back() = uint8_t(s);
    return r;
  }
  // No trailer: the length covers the body alone, so a 7-byte body gives 10 bytes and a length of
  // 7.
  Bytes plain_reply(Bytes body) {
    Bytes r{0x23, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    return r;
  }
  // Room for the trailer is added first, so the length already counts it when the CRC is taken
  // over everything before the last two bytes.
  Bytes crc16_reply(Bytes body) {
    Bytes r{0x23, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    r.resize(r.size() + 2);
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    put_BE_u16(r.data() + r.size() - 2, CRC16(r.data(), uint32_t(r.size() - 2)));
    return r;
  }
  // The CRC covers the header and length as well as the body, and is stored big-endian.
  Bytes crc32_whole_reply(Bytes body) {
    Bytes r{0x23, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    r.resize(r.size() + 4);
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    put_BE_u32(r.data() + r.size() - 4, CRC_C32(r.data(), int32_t(r.size() - 4)));
    return r;
  }
  // Here the CRC leaves out the start byte, the length and the result byte. The body needs at
  // least its result byte, or the count passed to CRC_C32 would go negative.
  Bytes crc32_data_reply(Bytes body, bool little) {
    Bytes r{0x23, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    r.resize(r.size() + 4);
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    // Four leading bytes and four trailer bytes are left out: a 12-byte reply has its CRC taken
    // over 4 bytes.
    const uint32_t crc = CRC_C32(r.data() + 4, int32_t(r.size() - 8));
    if (little)
      put_LE_u32(r.data() + r.size() - 4, crc);
    else
      put_BE_u32(r.data() + r.size() - 4, crc);
    return r;
  }
};

}  // namespace

// The length 2 counts the letter and the sum, and the sum is 40h + 02h + 42h = 84h. The frame is
// also kept, as later tests rely on it for repeats and for choosing the trailer check.
TEST_F(FramesFixture, StatusCommandIsFiveBytes) {
  engine.send_command('B');
  ASSERT_EQ(link.writes.size(), 1u);
  EXPECT_EQ(link.writes[0], (Bytes{0x40, 0x00, 0x02, 0x42, 0x84}));
  EXPECT_EQ(engine.count_commands, 1u);
  EXPECT_EQ(engine.kept_command_length, 5u);
  EXPECT_EQ(engine.send_time, clock.tick_ms());
}

// Five data bytes give length 7: letter, data and sum. The last check pins the sum to a fixed
// number, so the loop above it cannot agree with the engine by sharing a mistake.
TEST_F(FramesFixture, LogFetchFrameCarriesItsSum) {
  const uint8_t data[] = {0x17, 0x00, 0x00, 0x01, 0x2C};
  engine.send_command_data(5, 'W', data);
  Bytes expected{0x40, 0x00, 0x07, 0x57, 0x17, 0x00, 0x00, 0x01, 0x2C};
  uint32_t sum = 0;
  for (uint8_t b : expected) sum += b;
  expected.push_back(uint8_t(sum));
  ASSERT_EQ(link.writes.size(), 1u);
  EXPECT_EQ(link.writes[0], expected);
  EXPECT_EQ(expected.back(), 0xE2);
}

// A data packet goes out exactly as given and restarts the time-out, but does not become the
// command to repeat. If it did, a time-out would resend the packet instead of the command that
// opened the exchange.
TEST_F(FramesFixture, DataPacketLeavesKeptCommandAndCount) {
  const uint8_t d[] = {0x0C};
  engine.send_command_data(1, 'W', d);
  const Bytes kept(engine.kept_command, engine.kept_command + engine.kept_command_length);
  // Moves the clock off the command's send time, so the check of send_time below proves the packet
  // updated it.
  clock.advance_ms(50);
  const Bytes packet{0x23, 0x00, 0x08, 0x00, 'P', 'A', 'S', 'S'};
  engine.send_data_packet(uint32_t(packet.size()), packet.data());
  EXPECT_EQ(engine.count_commands, 1u);
  EXPECT_EQ(Bytes(engine.kept_command, engine.kept_command + engine.kept_command_length), kept);
  EXPECT_EQ(engine.send_time, clock.tick_ms());
  ASSERT_EQ(link.writes.size(), 2u);
  EXPECT_EQ(link.writes[1], packet);
  // A time-out while waiting after the data packet repeats the kept command.
  clock.advance_ms(6000);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.writes.size(), 3u);
  EXPECT_EQ(link.writes[2], kept);
  EXPECT_EQ(engine.count_commands, 1u);
}

// The count is signed, so a negative one has to be refused as well as one that is too large.
// Nothing may reach the link in either case.
TEST_F(FramesFixture, RefusesMoreDataThanAFrameHolds) {
  uint8_t big[80] = {};
  EXPECT_FALSE(engine.send_command_data(65, 'W', big));
  EXPECT_FALSE(engine.send_command_data(-1, 'W', big));
  EXPECT_TRUE(link.writes.empty());
}

namespace {
// One command with the machine flags in force, the trailer its reply must carry, and what a
// damaged trailer leaves behind.
struct TrailerCase {
  const char* name;
  Bytes command;        // letter then data
  // These three are copied into MACHINE_INFO before the command is sent. In the table, log256
  // changes the outcome for W 17, and the two byte order flags change it for I.
  uint8_t log256 = 0;
  uint8_t same_order = 0;
  uint8_t little = 0;
  int kind;             // 0 none, 1 sum, 2 crc16, 3 crc32 whole, 4 crc32 data LE, 5 crc32 data BE
  const char* damaged_marker;  // text in the line of a damaged reply
  bool counted;         // a damaged reply moves count_crc_error
};
}  // namespace

// A reply does not say which trailer it has; the engine picks the check from the kept command and
// the flags. E 10 and E 11 use a CRC32 where E 1 and E 3 use a sum, and W 17 moves from sum to
// CRC16 with log256. For I, the CRC32 is little-endian when the two byte order flags are equal and
// big-endian when they differ, which amounts to the computer's own order.
TEST_F(FramesFixture, TrailerByKeptCommand) {
  const std::vector<TrailerCase> cases = {
      {"B", {'B'}, 0, 0, 0, 1, "sum=", false},
      {"W 1E", {'W', 0x1E}, 0, 0, 0, 1, "sum=", false},
      {"E 1", {'E', 1, 0, 1, 8}, 0, 0, 0, 1, "sum=", false},
      {"E 3", {'E', 3, 0, 1, 8}, 0, 0, 0, 1, "sum=", false},
      {"E 10", {'E', 10, 0, 1, 8}, 0, 0, 0, 3, "[Wrong CRC32]", true},
      {"E 11", {'E', 11, 0, 1, 8}, 0, 0, 0, 3, "[Wrong CRC32]", true},
      {"W 17 log256", {'W', 0x17, 0, 0, 0, 1}, 1, 0, 0, 2, "[Wrong CRC16]", false},
      {"W 17 log128", {'W', 0x17, 0, 0, 0, 1}, 0, 0, 0, 1, "sum=", false},
      {"I same LE", {'I', 0x41, 0}, 0, 1, 1, 4, "[Wrong CRC32]", true},
      {"I same BE", {'I', 0x41, 0}, 0, 1, 0, 5, "[Wrong CRC32]", true},
      {"I diff LE", {'I', 0x41, 0}, 0, 0, 1, 5, "[Wrong CRC32]", true},
      {"I diff BE", {'I', 0x41, 0}, 0, 0, 0, 4, "[Wrong CRC32]", true},
      {"A", {'A'}, 0, 0, 0, 0, nullptr, false},
      {"a", {'a'}, 0, 0, 0, 0, nullptr, false},
      {"X", {'X', 0x1a}, 0, 0, 0, 0, nullptr, false},
      {"Y", {'Y', 0x01}, 0, 0, 0, 0, nullptr, false},
      {"Z", {'Z', 0, 16}, 0, 0, 0, 0, nullptr, false},
      {"W 01", {'W', 0x01}, 0, 0, 0, 0, nullptr, false},
      {"W 0A", {'W', 0x0A}, 0, 0, 0, 0, nullptr, false},
  };
  const Bytes body{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  for (const TrailerCase& c : cases) {
    SCOPED_TRACE(c.name);
    info.set_u8(mi::flag_log_record_256, c.log256);
    info.set_u8(mi::flag_same_byte_order, c.same_order);
    info.set_u8(mi::flag_controller_little_endian, c.little);
    // The letter travels apart from the data, so the count is one less than the table entry; for
    // "B" it is 0.
    engine.send_command_data(int32_t(c.command.size() - 1), c.command[0], c.command.data() + 1);
    Bytes good;
    switch (c.kind) {
      case 0: good = plain_reply(body); break;
      case 1: good = sum_reply(body); break;
      case 2: good = crc16_reply(body); break;
      case 3: good = crc32_whole_reply(body); break;
      case 4: good = crc32_data_reply(body, true); break;
      case 5: good = crc32_data_reply(body, false); break;
    }
    link.give(good);
    // Taken before the good reply is read, to show that accepting it sends nothing and that the
    // damaged one later sends exactly one frame.
    const size_t writes = link.writes.size();
    EXPECT_TRUE(engine.receive_answer(engine.dataBuffer.get()));
    EXPECT_EQ(link.writes.size(), writes);
    EXPECT_EQ(Bytes(engine.dataBuffer.get(), engine.dataBuffer.get() + good.size()), good);
    // Without a trailer there is nothing to damage, and a changed last byte would pass as data.
    if (c.kind == 0) continue;

    // Flipping one bit of the last byte touches the trailer alone, so start byte and length still
    // pass and only the trailer check can refuse the reply.
    Bytes bad = good;
    bad.back() ^= 0x01;
    const uint32_t crc_errors = engine.count_crc_error;
    link.lines.clear();
    link.give(bad);
    EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
    ASSERT_EQ(link.lines.size(), 1u);
    EXPECT_NE(link.lines[0].find(c.damaged_marker), std::string::npos) << link.lines[0];
    EXPECT_EQ(engine.count_crc_error, crc_errors + (c.counted ? 1 : 0));
    ASSERT_EQ(link.writes.size(), writes + 1);  // repeated at once
    EXPECT_EQ(link.writes.back(), Bytes(engine.kept_command, engine.kept_command + engine.kept_command_length));
  }
  // No damaged reply may be booked under another cause, and no time-out can occur because the
  // clock stands still throughout.
  EXPECT_EQ(engine.count_wrong_start, 0u);
  EXPECT_EQ(engine.count_wrong_length, 0u);
  EXPECT_EQ(engine.count_time_out, 0u);
}

// The reply's bytes add up to 25h but it ends in 99h; the line shows the computed sum. "B" has no
// data, so cmd[4] is the frame's own sum byte, 84h = 132. A wrong sum moves none of the four error
// counters, and the repeat does not count as a new command.
TEST_F(FramesFixture, WrongSumLineAndImmediateRepeat) {
  engine.send_command('B');
  link.give(Bytes{0x23, 0x00, 0x02, 0x00, 0x99});
  const std::string time_text = get_current_time_text();
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], time_text + " [Wrong CheckSUM] CMD:B,cmd[4]=132,cmd[5]=0, length=5, sum=25h");
  EXPECT_EQ(engine.count_crc_error + engine.count_wrong_length + engine.count_wrong_start + engine.count_time_out, 0u);
  ASSERT_EQ(link.writes.size(), 2u);
  EXPECT_EQ(link.writes[1], (Bytes{0x40, 0x00, 0x02, 0x42, 0x84}));
  EXPECT_EQ(engine.count_commands, 1u);
}

// A length field of 7 promises 7 + 3 = 10 bytes, but 12 arrive. The line gives the received length
// and the first four bytes. "A" has no trailer check, so length is the only thing wrong.
TEST_F(FramesFixture, WrongLengthLineNamesReceivedLength) {
  engine.send_command('A');
  Bytes r(12, 0);
  r[0] = 0x23;
  r[1] = 0x00;
  r[2] = 0x07;  // says 10 bytes
  const std::string time_text = get_current_time_text();
  link.give(r);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], time_text + " [Wrong Data come in Length] length=12, DATA: 23h 00h 07h 00h\r\n");
  EXPECT_EQ(engine.count_wrong_length, 1u);
  EXPECT_EQ(link.writes.size(), 2u);
}

// The first five bytes have a matching sum, but ten bytes arrive where the length field promises
// five. The single line is about the start byte, so that is judged before the length.
TEST_F(FramesFixture, WrongStartLineShowsTenBytes) {
  engine.send_command('B');
  const Bytes r{0x24, 0x00, 0x02, 0x00, 0x26, 1, 2, 3, 4, 5};
  const std::string time_text = get_current_time_text();
  link.give(r);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], time_text + " [Wrong Data come in]  24h 00h 02h 00h 26h 01h 02h 03h 04h 05h\r\n");
  EXPECT_EQ(engine.count_wrong_start, 1u);
  EXPECT_EQ(link.writes.size(), 2u);
}

// The reply has 3 header bytes, 5 body bytes and a 4-byte trailer, hence length=12. The command's
// first data byte, 41h, is printed in decimal as 65.
TEST_F(FramesFixture, WrongCrc32LineNamesBothValues) {
  info.set_u8(mi::flag_same_byte_order, 1);
  info.set_u8(mi::flag_controller_little_endian, 1);
  const uint8_t d[] = {0x41, 0x00};
  engine.send_command_data(2, 'I', d);
  Bytes r = crc32_data_reply({0x00, 1, 2, 3, 4}, true);
  // The correct CRC is saved from the trailer before it is overwritten, because the line must show
  // both the received and the computed value.
  const uint32_t calc = get_LE_u32(r.data() + r.size() - 4);
  put_LE_u32(r.data() + r.size() - 4, 0x12345678);
  const std::string time_text = get_current_time_text();
  link.give(r);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.lines.size(), 1u);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "%s [Wrong CRC32] CMD:I,cmd[4]=65,cmd[5]=0, length=12, CRC32=12345678h, calc_CRC32=%Xh",
                time_text.c_str(), calc);
  EXPECT_EQ(link.lines[0], expected);
  EXPECT_EQ(engine.count_crc_error, 1u);
}

// The limit is inclusive: nothing happens at 5999 ms, and the repeat goes out at 6000 ms. This
// line carries no time text in front, unlike the lines for wrong replies. Repeats raise
// count_time_out but leave count_commands at 1.
TEST_F(FramesFixture, TimeOutRepeatsEverySixSeconds) {
  engine.send_command('B');
  const Bytes b{0x40, 0x00, 0x02, 0x42, 0x84};
  clock.advance_ms(5999);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 1u);
  EXPECT_TRUE(link.lines.empty());
  clock.advance_ms(1);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.writes.size(), 2u);
  EXPECT_EQ(link.writes[1], b);
  EXPECT_EQ(engine.count_time_out, 1u);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], " [Cmd Time Out] CMD: 40h 00h 02h 42h 84h, already get 0 bytes\r\n");
  // The repeat restarts the time-out.
  clock.advance_ms(5999);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 2u);
  clock.advance_ms(1);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 3u);
  EXPECT_EQ(engine.count_time_out, 2u);
  EXPECT_EQ(engine.count_commands, 1u);
}

// The tick starts 4096 ms before the 32-bit wrap, so after 5000 ms it reads 904. The elapsed time
// has to be an unsigned difference, which still gives 5000; comparing against send time plus 6000
// would go wrong here.
TEST_F(FramesFixture, TimeOutSurvivesTickWrap) {
  clock.set_tick(0xFFFFF000u);
  engine.send_command('B');
  clock.advance_ms(5000);  // past the wrap
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 1u);
  clock.advance_ms(1000);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 2u);
  EXPECT_EQ(engine.count_time_out, 1u);
}

// A reply this short is dropped without a line, a repeat or a counter, and it does not restart the
// time-out: 2000 + 3999 ms is still quiet, and one more millisecond reaches 6000.
TEST_F(FramesFixture, ThreeByteReplyDroppedThenTimeOut) {
  engine.send_command('B');
  clock.advance_ms(2000);
  link.give(Bytes{0x23, 0x00, 0x02});
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_TRUE(link.lines.empty());
  EXPECT_EQ(link.writes.size(), 1u);
  clock.advance_ms(3999);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 1u);
  clock.advance_ms(1);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(link.writes.size(), 2u);
  EXPECT_EQ(engine.count_time_out + engine.count_wrong_length + engine.count_wrong_start, 1u);
}

// The link reports 5 bytes more than the buffer holds, 131072 + 5 = 131077. Even the largest
// length field, FFFFh, promises only 65538 bytes, so the reply is refused by length, and the line
// shows the length the link reported.
TEST_F(FramesFixture, OverlongReplyRefusedAsWrongLength) {
  engine.send_command('A');
  Bytes r(COMMAND_MACHINE::REPLY_BUFFER_SIZE, 0);
  r[0] = 0x23;
  r[1] = 0xFF;
  r[2] = 0xFF;
  link.give(r);
  link.report_length = uint32_t(COMMAND_MACHINE::REPLY_BUFFER_SIZE + 5);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  EXPECT_EQ(engine.count_wrong_length, 1u);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_NE(link.lines[0].find("[Wrong Data come in Length] length=131077, DATA: 23h FFh FFh 00h"), std::string::npos);
  EXPECT_EQ(link.writes.size(), 2u);
}

// Six 4-byte fields grow to 8 bytes, which accounts for the 24 extra bytes; the rest is moved
// unchanged, partly in another order. For example, the field at 56 lands at 40, ahead of the one
// from 24.
TEST(PortRecordConversion, WidensTheOldForm) {
  uint8_t in[90];
  // Every byte differs and has its top bit set, so a misplaced field shows up and so does a
  // widening that extends the sign instead of filling with zeros.
  for (int i = 0; i < 90; ++i) in[i] = uint8_t(0x80 + i);
  in[0] = 0x00; in[1] = 0x00; in[2] = 0x12; in[3] = 0x34;
  uint8_t out[114];
  convert_port_record_90_to_114(in, out);
  const uint8_t head[8] = {0, 0, 0, 0, 0, 0, 0x12, 0x34};
  EXPECT_EQ(0, std::memcmp(out, head, 8));
  struct Map { int in, out, size; bool widened; };
  const Map maps[] = {{4, 8, 4, true},   {8, 16, 4, true},  {16, 24, 4, true}, {20, 32, 4, true},
                      {56, 40, 4, true}, {24, 48, 12, false}, {36, 60, 12, false}, {48, 72, 8, false},
                      {12, 80, 4, false}, {60, 84, 4, false}, {64, 88, 8, false}, {72, 96, 18, false}};
  for (const Map& m : maps) {
    SCOPED_TRACE(m.out);
    if (m.widened) {
      EXPECT_EQ(get_BE_u32(out + m.out), 0u);
      EXPECT_EQ(0, std::memcmp(out + m.out + 4, in + m.in, 4));
    } else {
      EXPECT_EQ(0, std::memcmp(out + m.out, in + m.in, size_t(m.size)));
    }
  }
}

// Five leading 4-byte fields become 8-byte big-endian ones, so the bytes from 20 on move to 40 and
// later. The copied part ends at 67, and the five bytes after it must be zero.
TEST(PortRecordConversion, WidensTheOldInformationForm) {
  uint8_t in[48];
  for (int i = 0; i < 48; ++i) in[i] = uint8_t(1 + i);
  uint8_t out[72];
  // A non-zero fill proves that the zeros checked below were written by the conversion.
  std::memset(out, 0xEE, sizeof out);
  convert_port_record_48_to_72(in, out);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(get_BE_u32(out + 8 * k), 0u);
    EXPECT_EQ(0, std::memcmp(out + 8 * k + 4, in + 4 * k, 4));
  }
  EXPECT_EQ(0, std::memcmp(out + 40, in + 20, 16));
  EXPECT_EQ(0, std::memcmp(out + 56, in + 36, 2));
  EXPECT_EQ(0, std::memcmp(out + 58, in + 38, 9));
  for (int i = 67; i < 72; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(u32_to_BE_u64(0x12345678u), 0x12345678ull);
}

// The CRC16 line gives only the computed value, while the CRC32 line gives the received one too.
// Lengths follow from the 4-byte body: 3 + 4 + 2 = 9 and 3 + 4 + 4 = 11.
TEST_F(FramesFixture, DamagedTrailerLinesByteForByte) {
  struct Case {
    const char* name;
    Bytes command;  // letter then data
    uint8_t log256;
    int kind;  // 2 crc16, 3 crc32 whole
  };
  const Case cases[] = {
      {"W 17", {'W', 0x17, 0x00, 0x00, 0x01, 0x2C}, 1, 2},
      {"E 10", {'E', 10, 0x00, 0x01, 0x08}, 0, 3},
  };
  const Bytes body{0x00, 0x10, 0x20, 0x30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info.set_u8(mi::flag_log_record_256, c.log256);
    engine.send_command_data(int32_t(c.command.size() - 1), c.command[0], c.command.data() + 1);
    Bytes r = c.kind == 2 ? crc16_reply(body) : crc32_whole_reply(body);
    r.back() ^= 0xFF;
    const std::string time_text = get_current_time_text();
    char expected[200];
    if (c.kind == 2) {
      // Only the trailer was damaged, so a CRC over the bytes before it is still the value the
      // engine computes.
      const uint16_t calc = CRC16(r.data(), uint32_t(r.size() - 2));
      std::snprintf(expected, sizeof expected, "%s [Wrong CRC16] CMD:W,cmd[4]=23,cmd[5]=0, length=9, CRC16=%Xh",
                    time_text.c_str(), unsigned(calc));
    } else {
      const uint32_t calc = CRC_C32(r.data(), int32_t(r.size() - 4));
      std::snprintf(expected, sizeof expected,
                    "%s [Wrong CRC32] CMD:E,cmd[4]=10,cmd[5]=0, length=11, CRC32=%Xh, calc_CRC32=%Xh",
                    time_text.c_str(), unsigned(get_BE_u32(r.data() + r.size() - 4)), unsigned(calc));
    }
    link.lines.clear();
    link.give(r);
    EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
    ASSERT_EQ(link.lines.size(), 1u);
    EXPECT_EQ(link.lines[0], expected);
  }
}

// The whole kept frame is listed, including its sum: 40h + 06h + 57h + 03h + 1Ah + 00h + 05h =
// BFh.
TEST_F(FramesFixture, TimeOutLineNamesEveryByteOfTheKeptCommand) {
  const uint8_t d[] = {0x03, 0x1A, 0x00, 0x05};
  engine.send_command_data(4, 'W', d);
  clock.advance_ms(6000);
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], " [Cmd Time Out] CMD: 40h 00h 06h 57h 03h 1Ah 00h 05h BFh, already get 0 bytes\r\n");
}
