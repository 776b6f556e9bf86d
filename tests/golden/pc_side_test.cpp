// The PC side against the golden vectors: the frames it writes, and the
// replies, blocks and records it reads. The simulated machine serves only as
// the far end where a whole sequence must run; every byte compared here comes
// from the golden table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../link/engine_harness.h"
#include "common/byte_order.h"
#include "common/check_sum.h"
#include "common/clock.h"
#include "common/crc.h"
#include "golden_vectors.h"
#include "link/command_machine.h"
#include "link/transfers.h"
#include "log/log_record.h"
#include "machine_window/device_info.h"

namespace {

using golden::Bytes;

bool sent(const EngineHarness& h, const Bytes& frame) {
  return std::find(h.sim.frames.begin(), h.sim.frames.end(), frame) != h.sim.frames.end();
}

// A machine that answers "A" with the golden data (and "a" with the golden
// block when asked) and every other command with an empty reply: the PC reads
// nothing but the golden bytes.
struct ScriptedMachine {
  Bytes old_identification;
  Bytes identify_block;
  Bytes reply;
  bool waiting = false;
  std::vector<std::string> lines;

  static Bytes framed(const Bytes& data) {
    Bytes r(4 + data.size(), 0);
    r[0] = 0x23;
    put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
    std::copy(data.begin(), data.end(), r.begin() + 4);
    return r;
  }
  static bool read(void* c, uint32_t* length, uint8_t* buffer) {
    ScriptedMachine& m = *static_cast<ScriptedMachine*>(c);
    if (!m.waiting) return false;
    m.waiting = false;
    std::memcpy(buffer, m.reply.data(), m.reply.size());
    *length = uint32_t(m.reply.size());
    return true;
  }
  static bool write(void* c, uint32_t length, uint8_t* bytes) {
    ScriptedMachine& m = *static_cast<ScriptedMachine*>(c);
    const uint8_t letter = length > 3 ? bytes[3] : 0;
    // W 0x14 is refused, so no log numbers are asked for.
    const bool log_query = letter == 'W' && length > 4 && bytes[4] == 0x14;
    if (letter == 'A') m.reply = framed(m.old_identification);
    else if (letter == 'a') m.reply = framed(m.identify_block);
    else m.reply = Bytes{0x23, 0x00, 0x01, uint8_t(log_query ? 1 : 0)};
    m.waiting = true;
    return true;
  }
  static void debug(void* c, const char* text) { static_cast<ScriptedMachine*>(c)->lines.emplace_back(text); }
};

struct Identified {
  FakeClock clock{LocalTime{2026, 12, 18, 8, 30, 0, 0, 5}};
  MACHINE_INFO info;
  COMMAND_MACHINE engine{&info};
  ScriptedMachine machine;

  explicit Identified(Bytes old_identification, Bytes block = {}) {
    machine.old_identification = std::move(old_identification);
    machine.identify_block = std::move(block);
    install_clock(&clock);
    engine.connect(ScriptedMachine::read, &machine, ScriptedMachine::write, &machine, ScriptedMachine::debug,
                   &machine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 20000 && engine.phase != COMMAND_MACHINE::PHASE_POLL; ++i) {
      clock.advance_ms(1);
      engine.poll();
    }
  }
  ~Identified() { install_clock(nullptr); }
  Identified(const Identified&) = delete;
  Identified& operator=(const Identified&) = delete;
};

// The identification block with its check: the seeded CRC-32, little-endian.
Bytes whole_identify_block() {
  Bytes b = golden::IDENTIFY_BLOCK_HEAD;
  b.resize(256);
  put_LE_u32(b.data() + 0xFC, crc32_update(CRC_C32_seed(), b.data(), 0xFC));
  return b;
}

}  // namespace

// ---- checksums ----

TEST(GoldenPc, BlockChecks) {
  for (const golden::BlockCheck& c : golden::BLOCK_CHECKS) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_sum_rotate8(c.bytes.data(), uint8_t(c.bytes.size())), c.check);
  }
}

TEST(GoldenPc, CrcCheckValues) {
  EXPECT_EQ(CRC16(golden::CRC16_DIGITS.data(), uint32_t(golden::CRC16_DIGITS.size())), golden::CRC16_DIGITS_VALUE);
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
  p.log_next_no = golden::LOG_FETCH_300_NUMBER + 1;
  EngineHarness h(p);
  h.sim.log_records.push_back({golden::LOG_FETCH_300_NUMBER, Bytes(128, 0)});
  ASSERT_TRUE(h.identify());
  ASSERT_TRUE(h.run_status_cycles(2));
  EXPECT_TRUE(sent(h, golden::LOG_FETCH_300));
}

TEST(GoldenPc, BoardListOfThirtyBoards) {
  SimProfile p = profile_named("old16");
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
  EXPECT_EQ(std::count(h.sim.frames.begin(), h.sim.frames.end(), golden::PASS_PACKET), 2);
  EXPECT_EQ(h.engine.download_total, 66u);
  EXPECT_EQ(h.engine.download_chunk, 60u);
}

// ---- what the PC reads ----

TEST(GoldenPc, EmptyReplyWithItsSum) {
  FakeClock clock;
  install_clock(&clock);
  MACHINE_INFO info;
  COMMAND_MACHINE engine(&info);
  ScriptedMachine m;
  engine.connect(ScriptedMachine::read, &m, ScriptedMachine::write, &m, ScriptedMachine::debug, &m, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
  engine.send_command('B');
  m.reply = golden::EMPTY_REPLY_WITH_SUM;
  m.waiting = true;
  EXPECT_TRUE(engine.receive_answer(engine.dataBuffer.get()));
  m.reply.back() ^= 0x01;
  m.waiting = true;
  EXPECT_FALSE(engine.receive_answer(engine.dataBuffer.get()));
  install_clock(nullptr);
}

TEST(GoldenPc, DownloadBlockOf66) {
  const Bytes& b = golden::DOWNLOAD_BLOCK_66;
  EXPECT_TRUE(download_block_good(b.data(), uint32_t(b.size())));
  EXPECT_FALSE(download_block_good(b.data(), uint32_t(b.size() - 1)));
  Bytes damaged = b;
  damaged[64] ^= 0x01;
  EXPECT_FALSE(download_block_good(damaged.data(), uint32_t(damaged.size())));
}

TEST(GoldenPc, OldIdentification) {
  Identified m(golden::OLD_IDENTIFICATION_2_40_6);
  ASSERT_EQ(m.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  const MACHINE_INFO& i = m.info;
  EXPECT_EQ(i.modelName(), "SIM-DUP16");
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

TEST(GoldenPc, IdentificationBlock) {
  Bytes old = golden::OLD_IDENTIFICATION_2_40_6;
  old[41] = 0x01;  // the machine has an identification block
  Identified m(old, whole_identify_block());
  ASSERT_EQ(m.engine.phase, COMMAND_MACHINE::PHASE_POLL);
  // The identification took the block: the ports come from W 0x02 after it.
  EXPECT_EQ(m.info.productNumber(), "PN-0032");
  EXPECT_EQ(m.info.flag_same_byte_order(), 1);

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
  EXPECT_EQ(i.u16(mi::machine_DNS + 6), 0x1011);
  EXPECT_EQ(i.portQty_per_Row(), 8);
  EXPECT_EQ(i.modelName(), "SIM-DUP32");
  EXPECT_EQ(i.systemTotalBufferSize(), 512u);
  EXPECT_EQ(i.deviceType(), 2);
  EXPECT_EQ(i.machineType(), 5);
  EXPECT_EQ(i.flag_port_record_114(), 1);
  EXPECT_EQ(i.flag_controller_little_endian(), 1);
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
  uint8_t out[114];
  convert_port_record_90_to_114(golden::PORT_RECORD_90.data(), out);
  EXPECT_EQ(Bytes(out, out + 114), golden::PORT_RECORD_114_OF_90);
}

TEST(GoldenPc, ShortLogRecord) {
  const LOG_RECORD_128 r = LOG_RECORD_128::from_stored(golden::LOG_RECORD_SHORT.data());
  EXPECT_EQ(r.logNo(), 299u);
  EXPECT_EQ(stored_log_number(golden::LOG_RECORD_SHORT.data(), false), 299u);
  EXPECT_EQ(r.year(), 26);
  EXPECT_EQ(r.month(), 12);
  EXPECT_EQ(r.day(), 18);
  EXPECT_EQ(r.hour(), 8);
  EXPECT_EQ(r.minute(), 30);
  EXPECT_EQ(r.second(), 5);
  EXPECT_EQ(r.targetType(), 1);
  EXPECT_EQ(r.functionCode(), 5);
  EXPECT_EQ(r.resultMark(), 0x50);
  EXPECT_EQ(r.result(), 2);
  EXPECT_EQ(r.capacity(), 0x00EE0000u);
  EXPECT_EQ(r.dataSize(), 0x00200000u);
  EXPECT_EQ(r.failAddress(), 0x1F3u);
  EXPECT_EQ(r.readSpeed(), 40000u);
  EXPECT_EQ(r.writeSpeed(), 30000u);
  EXPECT_EQ(r.runTime(), 75u);
  EXPECT_EQ(r.copyTime(), 40);
  EXPECT_EQ(r.compareTime(), 35);
  EXPECT_EQ(r.VID(), 0x1234);
  EXPECT_EQ(r.PID(), 0x5678);
  EXPECT_EQ(r.portNo(), 7);
  EXPECT_EQ(r.sectorSize(), 512);
  EXPECT_EQ(r.targetText(), "SIMUSB00010007");
}

TEST(GoldenPc, LongLogRecord) {
  const LOG_RECORD_256 r = LOG_RECORD_256::from_stored(golden::LOG_RECORD_LONG.data());
  EXPECT_EQ(r.logNo(), 299u);
  EXPECT_EQ(stored_log_number(golden::LOG_RECORD_LONG.data(), true), 299u);
  EXPECT_EQ(r.portNo(), 7);
  EXPECT_EQ(r.year(), 26);
  EXPECT_EQ(r.month(), 12);
  EXPECT_EQ(r.day(), 18);
  EXPECT_EQ(r.hour(), 8);
  EXPECT_EQ(r.minute(), 30);
  EXPECT_EQ(r.second(), 5);
  EXPECT_EQ(r.targetType(), 1);
  EXPECT_EQ(r.functionCode(), 5);
  EXPECT_EQ(r.result(), 80);
  EXPECT_EQ(r.capacity(), 0x00EE0000u);
  EXPECT_EQ(r.failAddress(), 0x1F3u);
  EXPECT_EQ(r.dataSize(), 0x00200000u);
  EXPECT_EQ(r.readSpeed(), 40000u);
  EXPECT_EQ(r.writeSpeed(), 30000u);
  EXPECT_EQ(r.runTime(), 75u);
  EXPECT_EQ(r.copyTime(), 40u);
  EXPECT_EQ(r.compareTime(), 35u);
  EXPECT_EQ(r.VID(), 0x1234);
  EXPECT_EQ(r.PID(), 0x5678);
  EXPECT_EQ(r.sectorSize(), 512);
  EXPECT_EQ(r.targetText(), "SIMUSB00010007");
}

TEST(GoldenPc, DeviceInformationOfOneUsbPort) {
  const Bytes& d = golden::DEVICE_INFO_ONE_USB;
  const DEVICE_INFO_BLOCK block(d.data(), d.size(), false);
  EXPECT_EQ(block.device_count(), 1);
  EXPECT_EQ(block.record_size(), 96);
  EXPECT_EQ(block.device_type(), 1);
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
