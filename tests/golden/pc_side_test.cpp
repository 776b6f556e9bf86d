// The PC side against the golden vectors: the frames it writes, and the
// replies, blocks and records it reads. The simulated machine serves only as
// the far end where a whole sequence must run; every byte compared here comes
// from the golden table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../link/engine_harness.h"
#include "common/byte_order.h"
#include "common/check_sum.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/hooks.h"
#include "golden_vectors.h"
#include "link/command_machine.h"
#include "link/transfers.h"
#include "log/log_record.h"
#include "machine_window/device_info.h"

namespace {

using golden::Bytes;

// Matches the whole frame byte for byte, anywhere in what the simulated machine recorded. It says
// nothing about order or number, so tests that depend on those count or collect the frames
// themselves.
bool sent(const EngineHarness& h, const Bytes& frame) {
  return std::find(h.sim.frames.begin(), h.sim.frames.end(), frame) != h.sim.frames.end();
}

// A machine that answers from a table of (letter, sub-command) with a result
// and data and nothing else, so the PC reads nothing but golden bytes. What
// the table leaves out is answered with result 0 and no data, but W 0x14 with
// 1 (no log), so no log numbers are asked for.
struct ScriptedMachine {
  struct Answer {
    uint8_t result = 0;
    Bytes data;
  };
  // With the letter in the high byte, 'W' (0x57) with 0x16 becomes 0x5716, and 'A' (0x41) alone
  // becomes 0x4100. A letter without a sub-command therefore shares its key with the same letter
  // and sub-command 0.
  std::map<uint16_t, Answer> answers;  // letter << 8 | sub-command (0 for a letter without one)
  std::vector<Bytes> frames;           // every frame the PC wrote
  Bytes reply;
  bool waiting = false;
  std::vector<std::string> lines;

  static uint16_t key(uint8_t letter, uint8_t sub = 0) { return uint16_t(letter << 8 | sub); }
  // The length field counts what follows it, hence the size minus 3: an answer without data is 4
  // bytes long and carries length 1, for the result byte alone.
  static Bytes framed(const Answer& a) {
    Bytes r(4 + a.data.size(), 0);
    r[0] = 0x23;
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    r[3] = a.result;
    std::copy(a.data.begin(), a.data.end(), r.begin() + 4);
    return r;
  }
  // The engine's read callback. A reply can be read once: clearing waiting makes the next call
  // return false until another frame is written or HandFed::take puts a reply in place.
  static bool read(void* c, uint32_t* length, uint8_t* buffer) {
    ScriptedMachine& m = *static_cast<ScriptedMachine*>(c);
    if (!m.waiting) return false;
    m.waiting = false;
    std::memcpy(buffer, m.reply.data(), m.reply.size());
    *length = uint32_t(m.reply.size());
    return true;
  }
  // The engine's write callback. It records the frame and prepares the answer at once, so a reply
  // is ready for the next read; one that was not read yet is replaced.
  static bool write(void* c, uint32_t length, uint8_t* bytes) {
    ScriptedMachine& m = *static_cast<ScriptedMachine*>(c);
    m.frames.emplace_back(bytes, bytes + length);
    const uint8_t letter = length > 3 ? bytes[3] : 0;
    // Byte 4 counts as a sub-command only in a W frame longer than 5 bytes. A shorter W frame,
    // like a frame of another letter, is looked up under sub-command 0.
    const uint8_t sub = letter == 'W' && length > 5 ? bytes[4] : 0;
    const auto found = m.answers.find(key(letter, sub));
    Answer a;
    if (found != m.answers.end()) a = found->second;
    else if (letter == 'W' && sub == 0x14) a.result = 1;
    m.reply = framed(a);
    m.waiting = true;
    return true;
  }
  static void debug(void* c, const char* text) { static_cast<ScriptedMachine*>(c)->lines.emplace_back(text); }
  bool wrote(const Bytes& frame) const { return std::find(frames.begin(), frames.end(), frame) != frames.end(); }
};

// Runs an engine against a ScriptedMachine until identification ends in PHASE_POLL, so a test only
// supplies answers and then reads info. The clock and the machine are members because the hook and
// the callbacks point at them for as long as the engine works.
struct Identified {
  FakeClock clock{LocalTime{2026, 12, 18, 8, 30, 0, 0, 5}};
  MACHINE_INFO info;
  COMMAND_MACHINE engine{&info};
  ScriptedMachine machine;

  explicit Identified(const std::map<uint16_t, ScriptedMachine::Answer>& answers) {
    machine.answers = answers;
    // The hook is set before connect, so the engine already sees the fake clock when it starts to
    // work.
    hooks().clock.set(returning(&clock));
    engine.connect(ScriptedMachine::read, &machine, ScriptedMachine::write, &machine, ScriptedMachine::debug,
                   &machine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Each pass moves the fake clock by 1 ms, which gives the engine at most 20 seconds of its own
    // time. Running out raises no failure here, which is why the tests assert the phase before
    // they read info.
    for (int i = 0; i < 20000 && engine.phase != COMMAND_MACHINE::PHASE_POLL; ++i) {
      clock.advance_ms(1);
      engine.poll();
    }
  }
  // The hook points at this object's clock. A destructor body runs before the members are
  // destroyed, so the hook is cleared while the clock still exists.
  ~Identified() { hooks().clock.clear(); }
  // A copy would be left with pointers into the first object: the engine was given &info, the
  // callbacks &machine and the hook &clock.
  Identified(const Identified&) = delete;
  Identified& operator=(const Identified&) = delete;
};

// An engine whose replies the test hands over one by one.
struct HandFed {
  FakeClock clock;
  MACHINE_INFO info;
  COMMAND_MACHINE engine{&info};
  ScriptedMachine machine;
  // Connects without polling, so no identification runs and the frames recorded are just those the
  // test sends itself.
  HandFed() {
    hooks().clock.set(returning(&clock));
    engine.connect(ScriptedMachine::read, &machine, ScriptedMachine::write, &machine, ScriptedMachine::debug,
                   &machine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ~HandFed() { hooks().clock.clear(); }
  HandFed(const HandFed&) = delete;
  HandFed& operator=(const HandFed&) = delete;
  // Hands over this reply in place of the machine's; true when it passed.
  bool take(const Bytes& reply) {
    // Replaces the answer that the write callback prepared for the command just sent.
    // receive_answer then fetches this one through the read callback, into the engine's
    // dataBuffer.
    machine.reply = reply;
    machine.waiting = true;
    return engine.receive_answer(engine.dataBuffer.get());
  }
};

// The identification block with its check: the seeded CRC-32, little-endian.
Bytes whole_identify_block() {
  Bytes b = golden::IDENTIFY_BLOCK_HEAD;
  // The golden head is 252 (0xFC) bytes long, and growing it to 256 makes room for the check at
  // 0xFC to 0xFF. The CRC runs over the first 252 bytes only, so it does not cover itself.
  b.resize(256);
  put_LE_u32(b.data() + 0xFC, crc32_update(CRC_C32_seed(), b.data(), 0xFC));
  return b;
}

}  // namespace

// ---- checksums ----

TEST(GoldenPc, BlockChecks) {
  for (const golden::BlockCheck& c : golden::BLOCK_CHECKS) {
    SCOPED_TRACE(c.what);
    // The length goes in as a single byte, so a golden case must stay within 255 bytes to be
    // checked whole.
    EXPECT_EQ(check_sum_rotate8(c.bytes.data(), uint8_t(c.bytes.size())), c.check);
  }
}

TEST(GoldenPc, CrcCheckValues) {
  EXPECT_EQ(CRC16(golden::CRC16_DIGITS.data(), uint32_t(golden::CRC16_DIGITS.size())), golden::CRC16_DIGITS_VALUE);
  // Starts from an explicit 0 instead of CRC_C32_seed(), so this pins the update step by itself,
  // on one byte.
  EXPECT_EQ(crc32_update(0, golden::CRC32_ONE.data(), 1), golden::CRC32_ONE_FROM_ZERO);
}

// ---- frames the PC writes ----

TEST(GoldenPc, StatusPoll) {
  EngineHarness h("old16");
  ASSERT_TRUE(h.identify());
  ASSERT_TRUE(h.run_status_cycles(1));
  EXPECT_TRUE(sent(h, golden::STATUS_POLL));
}

TEST(GoldenPc, LogFetchOfRecord300) {
  SimProfile p = profile_named("old16");
  p.log_start_no = golden::LOG_FETCH_300_NUMBER;
  // The next number is one past the last, so a start of n and a next of n + 1 describe a log of
  // exactly one record, the one pushed below.
  p.log_next_no = golden::LOG_FETCH_300_NUMBER + 1;
  EngineHarness h(p);
  h.sim.log_records.push_back({golden::LOG_FETCH_300_NUMBER, Bytes(128, 0)});
  ASSERT_TRUE(h.identify());
  ASSERT_TRUE(h.run_status_cycles(2));
  EXPECT_TRUE(sent(h, golden::LOG_FETCH_300));
}

TEST(GoldenPc, BoardListOfThirtyBoards) {
  SimProfile p = profile_named("old16");
  // Thirty boards take two requests, a full one for 25 and one for the remaining 5, so both the
  // page size and the remainder are checked.
  p.boardQty = 30;
  EngineHarness h(p);
  ASSERT_TRUE(h.identify());
  EXPECT_TRUE(sent(h, golden::BOARD_LIST_FIRST_25));
  EXPECT_TRUE(sent(h, golden::BOARD_LIST_NEXT_5));
}

TEST(GoldenPc, AllPortRecordsInPages) {
  struct Case {
    const char* profile;
    const Bytes& first;
    const Bytes& second;
  };
  // Sixteen ports in pages: records of 114 bytes go 8 to a page (912 bytes), giving 8 + 8, and
  // records of 90 bytes go 11 to a page (990 bytes), giving 11 + 5.
  const Case cases[] = {{"old16", golden::RECORDS_114_FIRST_PAGE, golden::RECORDS_114_SECOND_PAGE},
                        {"old16_90", golden::RECORDS_90_FIRST_PAGE, golden::RECORDS_90_SECOND_PAGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SimProfile p = profile_named(c.profile);
    p.log_supported = false;
    EngineHarness h(p);
    ASSERT_TRUE(h.identify());
    h.engine.window_open = 1;
    h.sim.script_statuses({sim_status(1, 3), sim_status(0, 0)});  // waiting for targets: all records
    ASSERT_TRUE(h.run_status_cycles(2));
    EXPECT_TRUE(sent(h, c.first));
    EXPECT_TRUE(sent(h, c.second));
  }
}

TEST(GoldenPc, DeviceInformationDownload) {
  EngineHarness h("old16");
  ASSERT_TRUE(h.identify());
  h.sim.requests.download_3d = golden::DOWNLOAD_BLOCK_66;
  h.sim.requests.download_piece = 60;
  h.engine.flag_request_device_info = 1;
  ASSERT_TRUE(h.run_status_cycles(3));
  EXPECT_TRUE(sent(h, golden::DOWNLOAD_DEVICE_INFO));
  // sent() cannot tell one packet from two, so they are counted: 66 bytes in pieces of 60 take one
  // packet for the first 60 bytes and one for the last 6.
  EXPECT_EQ(std::count(h.sim.frames.begin(), h.sim.frames.end(), golden::PASS_PACKET), 2);
  EXPECT_EQ(h.engine.download_total, 66u);
  EXPECT_EQ(h.engine.download_chunk, 60u);
}

TEST(GoldenPc, UploadOf150BytesInChunksOf64) {
  EngineHarness h("old16");
  ASSERT_TRUE(h.identify());
  h.sim.requests.upload_chunk = 64;
  Bytes data(150);
  // Steps of 3 modulo 256 do not repeat within 150 bytes, so a chunk cut at a wrong offset cannot
  // match. The chunks start with the values 1, 193 and 129.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + 1);
  // Remembers how many frames identification produced, so that the collection below begins with
  // the upload.
  const size_t mark = h.sim.frames.size();
  h.engine.send_file_to_controller_async(uint32_t(data.size()), data.data());
  ASSERT_TRUE(h.run_status_cycles(2));
  std::vector<Bytes> expected = {golden::UPLOAD_150};
  struct Chunk {
    size_t from;
    const Bytes& head;
  };
  const Chunk chunks[] = {{0, golden::UPLOAD_CHUNK_HEAD_64}, {64, golden::UPLOAD_CHUNK_HEAD_64},
                          {128, golden::UPLOAD_CHUNK_HEAD_22}};
  for (const Chunk& c : chunks) {
    const size_t from = c.from;
    Bytes chunk = c.head;
    // The last chunk is the short one: at offset 128 only 150 - 128 = 22 bytes remain. No trailer
    // is appended, so a chunk frame ends with its data.
    const size_t n = std::min<size_t>(64, data.size() - from);
    chunk.insert(chunk.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + n));
    expected.push_back(chunk);
  }
  std::vector<Bytes> upload;
  // Status polls go on between the upload frames and are left out. The comparison then demands the
  // opening frame and the three chunks, in this order and with nothing else among them.
  for (size_t i = mark; i < h.sim.frames.size(); ++i)
    if (h.sim.frames[i] != golden::STATUS_POLL) upload.push_back(h.sim.frames[i]);
  EXPECT_EQ(upload, expected);
  EXPECT_EQ(h.engine.flag_upload_done, 1);
}

// ---- what the PC reads ----

TEST(GoldenPc, EmptyReplyWithItsSum) {
  HandFed f;
  f.engine.send_command('B');
  EXPECT_TRUE(f.take(golden::EMPTY_REPLY_WITH_SUM));
  Bytes damaged = golden::EMPTY_REPLY_WITH_SUM;
  // Flipping one bit of the last byte damages the sum alone, so the refusal can only come from the
  // trailer test.
  damaged.back() ^= 0x01;
  EXPECT_FALSE(f.take(damaged));
}

TEST(GoldenPc, StatusReply) {
  HandFed f;
  f.engine.send_command('B');
  ASSERT_TRUE(f.take(golden::STATUS_REPLY));
  // The status data begins at offset 4, after the mark, the two length bytes and the result.
  f.engine.take_status(f.engine.dataBuffer.get() + 4);
  const MACHINE_STATUS& st = f.engine.machine_status;
  EXPECT_EQ(st.function_code(), 1);
  EXPECT_EQ(st.state(), 4);
  EXPECT_EQ(st.option_bits(), 0x5A);
  EXPECT_EQ(st.job_option_bits(), 0x03);
  EXPECT_EQ(st.counter(0), 1u);
  EXPECT_EQ(st.counter(1), 2u);
  EXPECT_EQ(st.counter(2), 3u);
  EXPECT_EQ(st.log_first_no(), 300u);
  EXPECT_EQ(st.log_count(), 2u);
}

TEST(GoldenPc, LogRecordRepliesByTheirTrailers) {
  struct Case {
    const char* what;
    bool long_form;
    const Bytes& reply;
  };
  const Case cases[] = {{"short, 8-bit sum", false, golden::LOG_REPLY_SHORT},
                        {"long, CRC-16", true, golden::LOG_REPLY_LONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandFed f;
    // This flag selects the trailer the engine expects on a log record: the 8-bit sum when it is
    // 0, the CRC-16 when it is 1. It has to be set before the reply is taken.
    f.info.set_u8(mi::flag_log_record_256, c.long_form ? 1 : 0);
    // Sub-command 0x17 followed by the record number in big-endian order: 0x0000012B is 256 + 43 =
    // 299.
    const uint8_t fetch[] = {0x17, 0x00, 0x00, 0x01, 0x2B};
    f.engine.send_command_data(5, 'W', fetch);
    ASSERT_EQ(f.machine.frames.size(), 1u);
    EXPECT_EQ(f.machine.frames[0], golden::LOG_FETCH_299);
    EXPECT_TRUE(f.take(c.reply));
    Bytes damaged = c.reply;
    damaged.back() ^= 0x01;
    EXPECT_FALSE(f.take(damaged));
    // The same reply from a machine of the other form fails that form's test.
    HandFed other;
    // The constructor of the second HandFed has moved the clock hook to its own clock, so f is not
    // used again after this point.
    other.info.set_u8(mi::flag_log_record_256, c.long_form ? 0 : 1);
    other.engine.send_command_data(5, 'W', fetch);
    EXPECT_FALSE(other.take(c.reply));
  }
}

TEST(GoldenPc, DownloadBlockOf66) {
  const Bytes& b = golden::DOWNLOAD_BLOCK_66;
  EXPECT_TRUE(download_block_good(b.data(), uint32_t(b.size())));
  // One byte short, the block lacks its second check byte and must be refused.
  EXPECT_FALSE(download_block_good(b.data(), uint32_t(b.size() - 1)));
  Bytes damaged = b;
  // The 64 data bytes come first and the checks follow, one for each 32 bytes, so index 64 is the
  // check of the first half.
  damaged[64] ^= 0x01;
  EXPECT_FALSE(download_block_good(damaged.data(), uint32_t(damaged.size())));
}

TEST(GoldenPc, OldIdentification) {
  Identified m({{ScriptedMachine::key('A'), {0, golden::OLD_IDENTIFICATION_2_40_6}}});
  ASSERT_EQ(m.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  const MACHINE_INFO& i = m.info;
  EXPECT_EQ(i.modelName(), "SIM-DUP16");
  // The old identification gives the version text with a leading v, while the identification block
  // further down gives it without.
  EXPECT_EQ(i.version(), "v2.40.6");
  EXPECT_EQ(i.controller_version_MAJOR(), 2);
  EXPECT_EQ(i.controller_version_SUB(), 40);
  EXPECT_EQ(i.controller_version_MINOR(), 6);
  EXPECT_EQ(i.systemTotalBufferSize(), 512u);
  EXPECT_EQ(i.maxDeviceQty(), 16u);
  EXPECT_EQ(i.deviceType(), 2);
  EXPECT_EQ(i.machineType(), 5);
  EXPECT_EQ(i.flag_port_record_114(), 1);
  EXPECT_EQ(i.flag_log_record_256(), 0);
  EXPECT_EQ(i.flag_same_byte_order(), 0);
}

TEST(GoldenPc, IdentificationCountsAndLogNumbers) {
  using K = ScriptedMachine;
  // W 0x14 needs its own entry although it carries no data: left out of the table it would be
  // answered with 1, and the engine would not ask for the log numbers.
  Identified m({{K::key('A'), {0, golden::OLD_IDENTIFICATION_2_40_6}},
                {K::key('W', 0x02), {0, golden::PORT_COUNTS}},
                {K::key('W', 0x14), {0, {}}},
                {K::key('W', 0x16), {0, golden::LOG_NUMBERS}}});
  ASSERT_EQ(m.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  EXPECT_TRUE(m.machine.wrote(golden::ASK_PORT_COUNTS));
  EXPECT_TRUE(m.machine.wrote(golden::ASK_LOG_NUMBERS));
  EXPECT_EQ(m.info.boardQty(), 1u);
  EXPECT_EQ(m.info.portQty_per_board(), 16u);
  EXPECT_EQ(m.info.portQty_per_Row(), 8);
  EXPECT_EQ(m.info.support_LogRecord(), 1);
  EXPECT_EQ(m.info.Machine_LOG_startNo(), 7u);
  // The next new number is exclusive: 7 and 10 stand for the records 7, 8 and 9.
  EXPECT_EQ(m.info.Machine_LOG_nextNewNo(), 10u);
}

TEST(GoldenPc, IdentificationBlock) {
  Bytes old = golden::OLD_IDENTIFICATION_2_40_6;
  old[41] = 0x01;  // the machine has an identification block
  Identified m({{ScriptedMachine::key('A'), {0, old}}, {ScriptedMachine::key('a'), {0, whole_identify_block()}}});
  ASSERT_EQ(m.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  // The identification took the block: the ports come from W 0x02 after it.
  EXPECT_EQ(m.info.productNumber(), "PN-0032");
  // The old identification alone leaves this flag 0, so a 1 here must come from the block.
  EXPECT_EQ(m.info.flag_same_byte_order(), 1);

  // Parsing into a fresh MACHINE_INFO shows what the block alone supplies, without values from the
  // old identification or from the W 0x02 answer.
  MACHINE_INFO i;
  m.engine.parse_identify_block(whole_identify_block().data(), &i);
  EXPECT_EQ(i.productNumber(), "PN-0032");
  EXPECT_EQ(i.version(), "2.50.1");
  EXPECT_EQ(i.controller_version_MAJOR(), 2);
  EXPECT_EQ(i.controller_version_SUB(), 50);
  EXPECT_EQ(i.controller_version_MINOR(), 1);
  EXPECT_EQ(i.u32(mi::FPGA_Version), 0x1234u);
  EXPECT_EQ(i.u32(mi::build_code), 77u);
  EXPECT_EQ(i.boardQty(), 2u);
  EXPECT_EQ(i.maxDeviceQty(), 32u);
  EXPECT_EQ(i.portQty_per_board(), 16u);
  EXPECT_EQ(i.u16(mi::machine_DNS), 0x0A0B);
  // Offsets are in bytes, so + 6 reaches the fourth 16-bit word of machine_DNS.
  EXPECT_EQ(i.u16(mi::machine_DNS + 6), 0x1011);
  EXPECT_EQ(i.portQty_per_Row(), 8);
  EXPECT_EQ(i.modelName(), "SIM-DUP32");
  EXPECT_EQ(i.systemTotalBufferSize(), 512u);
  EXPECT_EQ(i.deviceType(), 2);
  EXPECT_EQ(i.machineType(), 5);
  EXPECT_EQ(i.flag_port_record_114(), 1);
  EXPECT_EQ(i.flag_controller_little_endian(), 1);
  // The golden block is little-endian and both flags must be 1, so this test expects to run on a
  // little-endian PC.
  EXPECT_EQ(i.flag_same_byte_order(), 1);

  // The mark written big-endian gives both byte-order flags 0.
  Bytes big = whole_identify_block();
  const uint8_t mark[4] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(big.data() + 0xF8, mark, 4);
  MACHINE_INFO other;
  m.engine.parse_identify_block(big.data(), &other);
  EXPECT_EQ(other.flag_controller_little_endian(), 0);
  EXPECT_EQ(other.flag_same_byte_order(), 0);
}

TEST(GoldenPc, PortRecordWidenedFrom90) {
  // All 114 bytes are compared and out starts uninitialised, so the conversion must also write the
  // bytes that have no source in the 90-byte record.
  uint8_t out[114];
  convert_port_record_90_to_114(golden::PORT_RECORD_90.data(), out);
  EXPECT_EQ(Bytes(out, out + 114), golden::PORT_RECORD_114_OF_90);
}

namespace {

// The fields both forms of the golden job record share.
template <class Record>
void expect_golden_job(const Record& r) {
  EXPECT_EQ(r.logNo(), 299u);
  EXPECT_EQ(r.portNo(), 7);
  // The year is stored without its century: 26 stands for 2026.
  EXPECT_EQ(r.year(), 26);
  EXPECT_EQ(r.month(), 12);
  EXPECT_EQ(r.day(), 18);
  EXPECT_EQ(r.hour(), 8);
  EXPECT_EQ(r.minute(), 30);
  EXPECT_EQ(r.second(), 5);
  EXPECT_EQ(r.targetType(), 1);
  EXPECT_EQ(r.functionCode(), 5);
  EXPECT_EQ(r.capacity(), 0x00EE0000u);
  EXPECT_EQ(r.dataSize(), 0x00200000u);
  EXPECT_EQ(r.failAddress(), 0x1F3u);
  EXPECT_EQ(r.readSpeed(), 40000u);
  EXPECT_EQ(r.writeSpeed(), 30000u);
  EXPECT_EQ(r.runTime(), 75u);
  // The cast brings the value to one type, so the comparison does not depend on which integer type
  // each record form returns.
  EXPECT_EQ(uint32_t(r.copyTime()), 40u);
  EXPECT_EQ(uint32_t(r.compareTime()), 35u);
  EXPECT_EQ(r.VID(), 0x1234);
  EXPECT_EQ(r.PID(), 0x5678);
  EXPECT_EQ(r.sectorSize(), 512);
  EXPECT_EQ(r.targetText(), "SIMUSB00010007");
}

}  // namespace

TEST(GoldenPc, LogRecordsOfBothForms) {
  {
    SCOPED_TRACE("short");
    expect_golden_job(LOG_RECORD_128::from_stored(golden::LOG_RECORD_SHORT.data()));
    // The short form spreads its outcome over a mark and a result, whereas the long form has a
    // single result. That is why these checks stay outside expect_golden_job.
    EXPECT_EQ(LOG_RECORD_128::from_stored(golden::LOG_RECORD_SHORT.data()).resultMark(), 0x50);
    EXPECT_EQ(LOG_RECORD_128::from_stored(golden::LOG_RECORD_SHORT.data()).result(), 2);
    EXPECT_EQ(stored_log_number(golden::LOG_RECORD_SHORT.data(), false), 299u);
  }
  {
    SCOPED_TRACE("long");
    expect_golden_job(LOG_RECORD_256::from_stored(golden::LOG_RECORD_LONG.data()));
    EXPECT_EQ(LOG_RECORD_256::from_stored(golden::LOG_RECORD_LONG.data()).result(), 80);
    EXPECT_EQ(stored_log_number(golden::LOG_RECORD_LONG.data(), true), 299u);
  }
}

TEST(GoldenPc, DeviceInformationOfOneUsbPort) {
  const Bytes& d = golden::DEVICE_INFO_ONE_USB;
  const DEVICE_INFO_BLOCK block(d.data(), d.size(), false);
  EXPECT_EQ(block.device_count(), 1);
  EXPECT_EQ(block.record_size(), 96);
  EXPECT_EQ(block.device_type(), 1);
  // An assertion, because record(0) below may only be read when the block holds that record.
  ASSERT_EQ(block.readable_records(), 1u);
  const DEVICE_INFO_RECORD r = block.record(0);
  EXPECT_EQ(r.status(), 3);
  EXPECT_EQ(r.be16(usb_rec::vendorId), 0x0781);
  EXPECT_EQ(r.be16(usb_rec::productId), 0x5567);
  EXPECT_EQ(r.text(usb_rec::serialNo, usb_rec::serialNo_width), "SIM00000000000000001");
  EXPECT_EQ(r.be32(usb_rec::capacity), 31116288u);
  EXPECT_EQ(r.be16(usb_rec::bytesPerSector), 512);
  EXPECT_EQ(r.text(usb_rec::vendor, usb_rec::vendor_width), "SimDisk");
  EXPECT_EQ(r.text(usb_rec::product, usb_rec::product_width), "Sim Stick");
  EXPECT_EQ(r.text(usb_rec::revision, usb_rec::revision_width), "1.00");
}
