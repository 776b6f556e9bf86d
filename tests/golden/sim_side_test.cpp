// The simulated machine against the golden vectors: it must read the PC's
// frames as they are written there and answer with exactly the bytes written
// there. Built without the PC side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "golden_vectors.h"
#include "sim/sim_device_info.h"
#include "sim/sim_job.h"
#include "sim/sim_log_record.h"
#include "sim/sim_machine.h"

namespace {

using golden::Bytes;

// Returns a copy, so a test can change its profile without affecting the next one. The name must
// exist, since the lookup result is dereferenced unchecked.
SimProfile profile_named(const char* name) { return *find_sim_profile(name); }

// Hands the frame straight to the machine and returns its reply, with no engine or transport in
// between.
Bytes answer(SimMachine& m, const Bytes& frame) { return m.handle_frame(frame.data(), frame.size()); }

// Adds up everything before the last byte modulo 256 and compares the total with that byte. For 23
// 00 02 00 the sum is 0x25. Writing the bound as i + 1 keeps an empty reply from wrapping around,
// and such a reply counts as bad.
bool sum_good(const Bytes& reply) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < reply.size(); ++i) sum = uint8_t(sum + reply[i]);
  return !reply.empty() && reply.back() == sum;
}

// "#", the length, result 0 and these data bytes, no trailer.
Bytes plain_reply(const Bytes& data) {
  Bytes r(4 + data.size(), 0);
  r[0] = 0x23;
  // The length leaves out the mark and itself: 60 data bytes make a frame of 64 bytes with length
  // 61.
  put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
  std::copy(data.begin(), data.end(), r.begin() + 4);
  return r;
}

// Cuts a fixed-width field at its first zero byte. Without one, find returns npos and the full
// width is kept. The caller must make sure that at + width lies inside the reply.
std::string text_at(const Bytes& b, size_t at, size_t width) {
  std::string s(reinterpret_cast<const char*>(b.data() + at), width);
  return s.substr(0, s.find('\0'));
}

}  // namespace

// ---- the PC's frames, read ----

TEST(GoldenSim, StatusPollIsAnsweredWithItsSum) {
  SimMachine m(profile_named("old16"));
  const Bytes reply = answer(m, golden::STATUS_POLL);
  EXPECT_EQ(m.status_polls, 1u);
  ASSERT_EQ(reply.size(), 4u + 28u + 1u);
  EXPECT_EQ(reply[0], 0x23);
  // The length includes the trailer: one result byte, 28 data bytes and one sum byte make 30.
  EXPECT_EQ(get_BE_u16(reply.data() + 1), 30);
  EXPECT_TRUE(sum_good(reply));
}

TEST(GoldenSim, LogFetchOfRecord300) {
  SimMachine m(profile_named("old16"));
  Bytes held(128);
  // The values 1 to 128 are all different and none is zero, so a shifted or zero-filled record in
  // the reply would show.
  for (size_t i = 0; i < held.size(); ++i) held[i] = uint8_t(i + 1);
  m.log_records.push_back({golden::LOG_FETCH_300_NUMBER, held});
  const Bytes reply = answer(m, golden::LOG_FETCH_300);
  // Shows which number the machine read out of the frame, apart from the record it then returned.
  EXPECT_EQ(m.requests.log_fetched, std::vector<uint32_t>{golden::LOG_FETCH_300_NUMBER});
  ASSERT_EQ(reply.size(), 4u + 128u + 1u);
  EXPECT_EQ(reply[3], 0x00);
  EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 132), held);
  EXPECT_TRUE(sum_good(reply));
}

TEST(GoldenSim, BoardListOfThirtyBoards) {
  SimProfile p = profile_named("old16");
  p.boardQty = 30;
  SimMachine m(p);
  const Bytes first = answer(m, golden::BOARD_LIST_FIRST_25);
  ASSERT_EQ(first.size(), 4u + 25u * 40u);
  EXPECT_EQ(text_at(first, 4, 16), "BOARD-01");
  // Entries are 40 bytes wide, so the 25th starts at 4 + 24 * 40 = 964. The reply ends with it at
  // 1004 and has no trailer.
  EXPECT_EQ(text_at(first, 4 + 24 * 40, 16), "BOARD-25");
  const Bytes next = answer(m, golden::BOARD_LIST_NEXT_5);
  ASSERT_EQ(next.size(), 4u + 5u * 40u);
  // The second request continues the numbering, so its first entry is the 26th board.
  EXPECT_EQ(text_at(next, 4, 16), "BOARD-26");
}

TEST(GoldenSim, PortRecordPages) {
  struct Case {
    const char* profile;
    const Bytes& frame;
    uint32_t first_port, count, size;
  };
  // Each profile's pages cover its 16 ports without a gap: 8 + 8 records of 114 bytes, and 11 + 5
  // of 90.
  const Case cases[] = {{"old16", golden::RECORDS_114_FIRST_PAGE, 0, 8, 114},
                        {"old16", golden::RECORDS_114_SECOND_PAGE, 8, 8, 114},
                        {"old16_90", golden::RECORDS_90_FIRST_PAGE, 0, 11, 90},
                        {"old16_90", golden::RECORDS_90_SECOND_PAGE, 11, 5, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " from port " + std::to_string(c.first_port));
    // Each case starts a fresh machine, so a second page must be answered from its frame alone,
    // without the first having been asked for.
    SimMachine m(profile_named(c.profile));
    const Bytes reply = answer(m, c.frame);
    // The first 90-byte page, for example, is 4 + 11 * 90 + 1 = 995 bytes long.
    ASSERT_EQ(reply.size(), 4u + c.count * c.size + 1u);
    EXPECT_TRUE(sum_good(reply));
    const Bytes first(reply.begin() + 4, reply.begin() + 4 + c.size);
    EXPECT_EQ(first, SimMachine::default_record(1, c.first_port, c.size));
  }
}

TEST(GoldenSim, DeviceInformationDownload) {
  SimMachine m(profile_named("old16"));
  // The golden block holds its 64 data bytes first and the two check bytes after them, so the
  // first 64 bytes are the plain data.
  const Bytes data(golden::DOWNLOAD_BLOCK_66.begin(), golden::DOWNLOAD_BLOCK_66.begin() + 64);
  m.requests.download_3d = SimMachine::make_download_block(data);
  m.requests.download_piece = 60;
  EXPECT_EQ(answer(m, golden::DOWNLOAD_DEVICE_INFO), golden::DOWNLOAD_READY_66);
  const Bytes& block = golden::DOWNLOAD_BLOCK_66;
  // The same frame is sent twice and gets different data, because the machine keeps its place in
  // the block: 60 bytes first, then the remaining 6.
  EXPECT_EQ(answer(m, golden::PASS_PACKET), plain_reply(Bytes(block.begin(), block.begin() + 60)));
  EXPECT_EQ(answer(m, golden::PASS_PACKET), plain_reply(Bytes(block.begin() + 60, block.end())));
}

// ---- the machine's own bytes ----

TEST(GoldenSim, BlockChecksOfADownload) {
  for (const golden::BlockCheck& c : golden::BLOCK_CHECKS) {
    if (c.bytes.size() != 32) continue;  // a download checks whole 32-byte blocks
    SCOPED_TRACE(c.what);
    const Bytes block = SimMachine::make_download_block(c.bytes);
    // One 32-byte block gains one check byte, which lands at index 32.
    ASSERT_EQ(block.size(), 33u);
    EXPECT_EQ(block[32], c.check);
  }
  const Bytes data(golden::DOWNLOAD_BLOCK_66.begin(), golden::DOWNLOAD_BLOCK_66.begin() + 64);
  EXPECT_EQ(SimMachine::make_download_block(data), golden::DOWNLOAD_BLOCK_66);
}

TEST(GoldenSim, EmptyReplyWithItsSum) {
  SimMachine m(profile_named("old16"));
  EXPECT_EQ(m.make_reply(0x00, nullptr, 0, SimTrailer::SUM8), golden::EMPTY_REPLY_WITH_SUM);
}

TEST(GoldenSim, OldIdentification) {
  SimProfile p = profile_named("old16");
  // The identification fields are set one by one, so the golden bytes do not depend on the values
  // that old16 has for them.
  p.model_name = "SIM-DUP16";
  p.fw_major = 2;
  p.fw_sub = 40;
  p.fw_minor = 6;
  p.systemTotalBufferSize = 512;
  p.maxDeviceQty = 16;
  p.deviceType = 2;
  p.machineType = 5;
  p.flag_byte1 = 0;
  p.flag_byte2 = 0;
  p.flag_byte3 = 0;
  SimMachine m(p);
  EXPECT_EQ(m.old_identification_data(), golden::OLD_IDENTIFICATION_2_40_6);
}

TEST(GoldenSim, IdentificationBlock) {
  SimProfile p = profile_named("new32");
  p.product_number = "PN-0032";
  p.fw_major = 2;
  p.fw_sub = 50;
  p.fw_minor = 1;
  p.FPGA_Version = 0x1234;
  p.build_code = 77;
  p.boardQty = 2;
  p.maxDeviceQty = 32;
  p.portQty_per_board = 16;
  p.build_code_secondBoard = 0;
  const uint16_t dns[4] = {0x0A0B, 0x0C0D, 0x0E0F, 0x1011};
  std::memcpy(p.machine_DNS, dns, sizeof dns);
  p.portQty_per_Row = 8;
  p.model_name = "SIM-DUP32";
  p.systemTotalBufferSize = 512;
  p.deviceType = 2;
  p.flag_byte1 = 0;
  p.machineType = 5;
  p.flag_byte2 = 0x01;
  // 0x12345678 in little-endian order, lowest byte first.
  const uint8_t mark[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(p.byte_order_mark, mark, 4);
  p.block_crc_good = true;
  SimMachine m(p);
  const Bytes block = m.identify_block();
  ASSERT_EQ(block.size(), 256u);
  // The golden head ends where the check begins, so the 252 bytes and the CRC over them are
  // compared separately.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 0xFC), golden::IDENTIFY_BLOCK_HEAD);
  EXPECT_EQ(get_LE_u32(block.data() + 0xFC),
            crc32_update(CRC_C32_seed(), golden::IDENTIFY_BLOCK_HEAD.data(), 0xFC));
}

TEST(GoldenSim, PortRecordNarrowedTo90) {
  // The counterpart of the widening: the 114-byte record that the PC makes from the 90-byte one
  // must narrow to the same 90 bytes again.
  EXPECT_EQ(SimJob::narrow_port_record(golden::PORT_RECORD_114_OF_90, false), golden::PORT_RECORD_90);
}

TEST(GoldenSim, LogRecordsOfBothForms) {
  using F = SimLogField;
  // Both forms are written from the same field values; only the outcome differs, as a single
  // result in the long form and as a mark with a result in the short one.
  for (const bool long_form : {false, true}) {
    SCOPED_TRACE(long_form ? "long" : "short");
    SimLogRecordWriter r(long_form);
    r.set(F::NUMBER, 299)
        .set(F::PORT, 7)
        .set_time(2026, 12, 18, 8, 30, 5)
        .set(F::TARGET_TYPE, 1)
        .set(F::FUNCTION, 5)
        .set(F::CAPACITY, 0x00EE0000u)
        .set(F::DATA_SIZE, 0x00200000u)
        .set(F::FAIL_ADDRESS, 0x1F3)
        .set(F::READ_SPEED, 40000)
        .set(F::WRITE_SPEED, 30000)
        .set(F::RUN_TIME, 75)
        .set(F::COPY_TIME, 40)
        .set(F::COMPARE_TIME, 35)
        .set(F::VID, 0x1234)
        .set(F::PID, 0x5678)
        .set(F::SECTOR_SIZE, 512)
        .set_text("SIMUSB00010007");
    if (long_form) r.set(F::RESULT, 80);
    else r.set(F::RESULT_MARK, 0x50).set(F::RESULT, 2);
    EXPECT_EQ(r.bytes(), long_form ? golden::LOG_RECORD_LONG : golden::LOG_RECORD_SHORT);
  }
}

TEST(GoldenSim, DeviceInformationOfOneUsbPort) {
  SimProfile p = profile_named("old16");
  p.deviceType = 2;
  p.boardQty = 1;
  p.portQty_per_board = 1;
  EXPECT_EQ(sim_device_info_data(p), golden::DEVICE_INFO_ONE_USB);
}

TEST(GoldenSim, StatusReply) {
  SimMachine m(profile_named("old16"));
  m.current_status.function = 1;
  m.current_status.state = 4;
  m.current_status.option_bits = 0x5A;
  m.current_status.job_option_bits = 0x03;
  m.current_status.counters[0] = 1;
  m.current_status.counters[1] = 2;
  m.current_status.counters[2] = 3;
  // With log_from_records off, the two log values set next are what the reply must show, although
  // the test adds no records to the machine.
  m.current_status.log_from_records = false;
  m.current_status.log_first = 300;
  m.current_status.log_count = 2;
  EXPECT_EQ(answer(m, golden::STATUS_POLL), golden::STATUS_REPLY);
}

TEST(GoldenSim, LogRecordRepliesByTheirTrailers) {
  struct Case {
    const char* profile;
    const Bytes& record;
    const Bytes& reply;
  };
  // The request is the same for both profiles. The profile alone decides the record's form and its
  // trailer, and comparing the whole reply covers both.
  const Case cases[] = {{"old16", golden::LOG_RECORD_SHORT, golden::LOG_REPLY_SHORT},
                        {"log256", golden::LOG_RECORD_LONG, golden::LOG_REPLY_LONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SimMachine m(profile_named(c.profile));
    m.log_records.push_back({299, c.record});
    EXPECT_EQ(answer(m, golden::LOG_FETCH_299), c.reply);
  }
}

TEST(GoldenSim, IdentificationCountsAndLogNumbers) {
  SimProfile p = profile_named("old16");
  p.boardQty = 1;
  p.portQty_per_board = 16;
  p.portQty_per_Row = 8;
  p.log_start_no = 7;
  p.log_next_no = 10;
  SimMachine m(p);
  EXPECT_EQ(answer(m, golden::ASK_PORT_COUNTS), plain_reply(golden::PORT_COUNTS));
  EXPECT_EQ(answer(m, golden::ASK_LOG_NUMBERS), plain_reply(golden::LOG_NUMBERS));
}

TEST(GoldenSim, UploadOf150BytesInChunksOf64) {
  SimMachine m(profile_named("old16"));
  m.requests.upload_chunk = 64;
  // The machine answers the announced upload with the chunk size it wants, here 64, so 150 bytes
  // arrive as 64 + 64 + 22.
  EXPECT_EQ(answer(m, golden::UPLOAD_150), golden::UPLOAD_READY_64);
  const Bytes* heads[] = {&golden::UPLOAD_CHUNK_HEAD_64, &golden::UPLOAD_CHUNK_HEAD_64, &golden::UPLOAD_CHUNK_HEAD_22};
  const Bytes* held[] = {&golden::UPLOAD_HELD_64, &golden::UPLOAD_HELD_128, &golden::UPLOAD_HELD_150};
  Bytes sent;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Bytes chunk = *heads[k];
    // Byte 2 of the head holds the number of data bytes plus 4: 68 gives 64 and 26 gives 22.
    const size_t n = chunk[2] - 4u;
    // The values run on from chunk to chunk. sent must not grow until the loop is done, because
    // its size is the chunk's offset in the upload.
    for (size_t i = 0; i < n; ++i) chunk.push_back(uint8_t(sent.size() + i));
    sent.insert(sent.end(), chunk.begin() + 4, chunk.end());
    // Each answer reflects the running total the machine holds: 64, 128 and finally 150 bytes.
    EXPECT_EQ(answer(m, chunk), *held[k]);
  }
  EXPECT_EQ(m.requests.uploaded, sent);
  EXPECT_EQ(m.requests.upload_size, 150u);
}
