// Downloads and uploads against the simulated machine: the block check, the
// "PASS" pieces, the chunked upload with its confirmations, their messages.
#include <gtest/gtest.h>

#include <cstring>

#include "common/check_sum.h"
#include "rig.h"

namespace {

// Bytes 1 and 2 hold the size of the whole packet, here 8, as in chunk_packet(). Unlike a command
// frame it carries no sum byte.
Bytes pass_packet() { return {0x23, 0x00, 0x08, 0x00, 'P', 'A', 'S', 'S'}; }

// The step of 13 is odd, so no value repeats within 256 bytes and a shifted or swapped piece shows
// up in a comparison. Seed 3 gives 3, 16, 29 and so on.
Bytes data_bytes(size_t n, uint8_t seed) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(seed + i * 13);
  return d;
}

TEST(CheckSumRotate8, KnownValues) {
  uint8_t zeros[32] = {};
  // Adding zeros leaves only the rotation of the start value 1, and 32 single-bit turns are four
  // full rounds of a byte, so 1 comes back.
  EXPECT_EQ(check_sum_rotate8(zeros, 32), 0x01);
  // Each step rotates right by one bit and then adds the byte. From 0x01: 0x80 + 0x61 = 0xE1, then
  // 0xF0 + 0x62 = 0x52 after the carry is dropped, then 0x29 + 0x63 = 0x8C.
  EXPECT_EQ(check_sum_rotate8(reinterpret_cast<const uint8_t*>("abc"), 3), 0x8C);
  uint8_t counting[32];
  for (int i = 0; i < 32; ++i) counting[i] = uint8_t(i);
  EXPECT_EQ(check_sum_rotate8(counting, 32), 0x41);
  // A count of 0 covers 256 bytes.
  uint8_t big[256];
  for (int i = 0; i < 256; ++i) big[i] = uint8_t(i * 5);
  uint8_t c = 1;
  // The expected value comes from the same rule written out over all 256 bytes, so the test needs
  // no stored constant.
  for (int i = 0; i < 256; ++i) c = uint8_t(uint8_t((c >> 1) | (c << 7)) + big[i]);
  EXPECT_EQ(check_sum_rotate8(big, 0), c);
}

// ---- downloads ----

struct DeviceInfoRig : Rig {
  // The polling is already running and the records are empty when a test body begins, so the first
  // request frame a test sees is its own. clear_records() is needed after start() because start()
  // keeps messages and deliveries.
  DeviceInfoRig() {
    start();
    run_cycles(1);
    clear_records();
  }
  // Picks out one kind, so that a start notice does not count as a delivered block.
  std::vector<RecordedDelivery> of_kind(uint32_t kind) const {
    std::vector<RecordedDelivery> out;
    for (const RecordedDelivery& d : deliveries)
      if (d.kind == kind) out.push_back(d);
    return out;
  }
};

TEST(Download, DeviceInformationOf66BytesDelivers64) {
  DeviceInfoRig rig;
  Bytes data = data_bytes(64, 3);
  rig.sim.requests.download_3d = SimMachine::make_download_block(data);
  // The block is the 64 data bytes plus 2 more. These 2 are part of the announced total but not of
  // the delivered length.
  ASSERT_EQ(rig.sim.requests.download_3d.size(), 66u);
  rig.sim.requests.download_piece = 30;
  // This flag asks for the whole sequence with W 0x29 and W 0x28 in front. The tests that raise
  // flag_request_download_device_info see W 0x3D as the first frame.
  rig.engine.flag_request_device_info = 1;
  rig.run_cycles(2);
  // W 0x29, W 0x28, W 0x3D, then "PASS" for pieces of 30, 30 and 6.
  std::vector<Bytes> expected = {W({0x29}), W({0x28}), W({0x3D}), pass_packet(), pass_packet(), pass_packet()};
  EXPECT_EQ(rig.request_frames(), expected);
  ASSERT_EQ(rig.deliveries.size(), 2u);
  EXPECT_EQ(rig.deliveries[0].kind, uint32_t(PORT_DATA_DEVICE_INFO_START));
  EXPECT_EQ(rig.deliveries[1].kind, uint32_t(PORT_DATA_DEVICE_INFO));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.deliveries[1].data.begin()));
  EXPECT_EQ(rig.deliveries[1].length, 64u);
  EXPECT_EQ(rig.engine.download_total, 66u);
  // The chunk size stays at 30 although the last piece brought only 6 bytes.
  EXPECT_EQ(rig.engine.download_chunk, 30u);
  EXPECT_TRUE(rig.messages.empty());
}

TEST(Download, W28RefusedIsSentAgainAtOnce) {
  DeviceInfoRig rig;
  rig.sim.requests.download_3d = SimMachine::make_download_block(data_bytes(32, 1));
  // Two refusals and the accepted try make three W 0x28 frames, and the block still arrives once.
  rig.sim.requests.w28_refusals = 2;
  rig.engine.flag_request_device_info = 1;
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  EXPECT_EQ(count_of(f, W({0x28})), 3u);
  EXPECT_EQ(rig.of_kind(PORT_DATA_DEVICE_INFO).size(), 1u);
}

TEST(Download, T65IsReceivedWholeThenStartedAgainAndRefusedAfterThreeRestarts) {
  DeviceInfoRig rig;
  Bytes block = SimMachine::make_download_block(data_bytes(64, 9));
  block.pop_back();  // 65 bytes
  rig.sim.requests.download_3d = block;
  rig.sim.requests.download_piece = 60;
  rig.engine.flag_request_download_device_info = 1;
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  // Each try: W 0x3D and two "PASS" (60 + 5 bytes), the whole 65 received.
  std::vector<Bytes> one_try = {W({0x3D}), pass_packet(), pass_packet()};
  std::vector<Bytes> expected;
  // One first try and three restarts give 4 times 3 frames, 12 in all.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), one_try.begin(), one_try.end());
  EXPECT_EQ(f, expected);
  EXPECT_TRUE(rig.of_kind(PORT_DATA_DEVICE_INFO).empty());
  // The restarts themselves show nothing; one message comes when the last try has failed.
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].text, "Command Error !");
  EXPECT_EQ(rig.messages[0].caption, "dataBuffer[3] != EX_ANSWER_READY_TO_SEND_DATA");
}

TEST(Download, ABadCheckByteStartsAgainAndTheGoodBlockIsDelivered) {
  DeviceInfoRig rig;
  Bytes data = data_bytes(96, 5);
  rig.sim.requests.download_3d = SimMachine::make_download_block(data);
  rig.sim.requests.download_bad_check_times = 1;
  // The block has 96 + 2 = 98 bytes, so a piece size of 99 brings it in one "PASS" and each try is
  // just two frames.
  rig.sim.requests.download_piece = 99;
  rig.engine.flag_request_download_device_info = 1;
  rig.run_cycles(2);
  std::vector<Bytes> expected = {W({0x3D}), pass_packet(), W({0x3D}), pass_packet()};
  EXPECT_EQ(rig.request_frames(), expected);
  std::vector<RecordedDelivery> got = rig.of_kind(PORT_DATA_DEVICE_INFO);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got[0].data.begin()));
  // A restart that succeeds stays invisible to the user.
  EXPECT_TRUE(rig.messages.empty());
}

TEST(Download, AlwaysBadIsRefusedAfterThreeRestarts) {
  DeviceInfoRig rig;
  rig.sim.requests.download_3d = SimMachine::make_download_block(data_bytes(32, 5));
  // 100 is far more than the four tries, so no try can get a good block.
  rig.sim.requests.download_bad_check_times = 100;
  rig.engine.flag_request_download_C9 = 1;
  rig.sim.requests.download_c9 = rig.sim.requests.download_3d;
  rig.run_cycles(3);
  EXPECT_EQ(count_of(rig.request_frames(), W({0xC9})), 4u);
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].text, "Command Error !");
  // A failed W 0xC9 download must not raise the done event, because that event is how this command
  // reports its data.
  EXPECT_TRUE(rig.events.empty());
}

TEST(Download, NotReadyShowsCommandErrorAndDeliversNothing) {
  DeviceInfoRig rig;
  rig.sim.requests.download_result = 0x00;
  rig.engine.flag_request_download_device_info = 1;
  rig.run_cycles(2);
  // A machine that is not ready is not asked again: no "PASS" follows and there is no restart,
  // unlike after a bad check byte.
  EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{W({0x3D})});
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].text, "Command Error !");
  EXPECT_EQ(rig.messages[0].caption, "dataBuffer[3] != EX_ANSWER_READY_TO_SEND_DATA");
  EXPECT_TRUE(rig.of_kind(PORT_DATA_DEVICE_INFO).empty());
}

TEST(Download, ATotalPastTheBufferIsRefusedBeforeAnyPiece) {
  DeviceInfoRig rig;
  rig.sim.requests.download_3d = SimMachine::make_download_block(data_bytes(32, 5));
  // This is 131072 + 1, one byte past 128 KiB. The block itself has only 34 bytes, so it is the
  // announced total alone that is refused, with no "PASS" sent.
  rig.sim.requests.download_stated_total = 131073;
  rig.engine.flag_request_download_device_info = 1;
  rig.run_cycles(3);
  EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{W({0x3D})});
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].text, "Command Error !");
}

TEST(Download, APiecePastTheAnnouncedTotalIsRefusedNotRestarted) {
  DeviceInfoRig rig;
  rig.sim.requests.download_3d = SimMachine::make_download_block(data_bytes(64, 5));  // 66 bytes sent
  // The first piece of 60 bytes already exceeds the announced 33. A second W 0x3D among the frames
  // would mean that the download had been restarted.
  rig.sim.requests.download_stated_total = 33;
  rig.sim.requests.download_piece = 60;
  rig.engine.flag_request_download_device_info = 1;
  rig.run_cycles(3);
  std::vector<Bytes> expected = {W({0x3D}), pass_packet()};
  EXPECT_EQ(rig.request_frames(), expected);
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].text, "Command Error !");
  EXPECT_TRUE(rig.of_kind(PORT_DATA_DEVICE_INFO).empty());
}

// A machine whose pieces stop coming (every "PASS" answered with nothing, or
// a block shorter than its announced total): after 3 empty pieces in a row
// the download ends as a failed one, and the engine polls again.
TEST(Download, ThreeEmptyPiecesInARowEndTheDownload) {
  struct Case {
    const char* name;
    uint8_t command;
    uint32_t piece;
    uint32_t stated_total;
    // The 66-byte block in pieces of 30 takes three: 30, 30 and 6. With 99 announced the engine
    // goes on asking for the missing 33 bytes.
    size_t pieces_with_data;
  };
  const Case cases[] = {
      {"never advances, W 0x3D", 0x3D, 0, 0, 0},
      {"never advances, W 0xC9", 0xC9, 0, 0, 0},
      {"shorter than announced", 0x3D, 30, 99, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a rig of its own. The old one resets the hooks at the end of the loop body,
    // before the next one sets them.
    DeviceInfoRig rig;
    Bytes block = SimMachine::make_download_block(data_bytes(64, 5));
    if (c.command == 0x3D) rig.sim.requests.download_3d = block;
    else rig.sim.requests.download_c9 = block;
    rig.sim.requests.download_piece = c.piece;
    rig.sim.requests.download_stated_total = c.stated_total;
    if (c.command == 0x3D) rig.engine.flag_request_download_device_info = 1;
    else rig.engine.flag_request_download_C9 = 1;
    rig.run_cycles(4);
    std::vector<Bytes> expected = {W({c.command})};
    // Three empty pieces follow those with data, so the cases that never advance expect 1 + 3
    // frames and the short block 1 + 3 + 3. No second command may appear, since this failure is
    // not restarted.
    for (size_t i = 0; i < c.pieces_with_data + 3; ++i) expected.push_back(pass_packet());
    EXPECT_EQ(rig.request_frames(), expected);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text, "Command Error !");
    EXPECT_EQ(rig.messages[0].caption, "dataBuffer[3] != EX_ANSWER_READY_TO_SEND_DATA");
    EXPECT_TRUE(rig.of_kind(PORT_DATA_DEVICE_INFO).empty());
    EXPECT_TRUE(rig.events.empty());
    // The message is the same as for other failed downloads, so only the debug line shows that the
    // empty pieces ended it.
    EXPECT_TRUE(rig.debug_contains("3 empty pieces in a row"));
    // A request flag left standing would start the download again at a later poll.
    EXPECT_EQ(rig.engine.flag_request_download_device_info, 0);
    EXPECT_EQ(rig.engine.flag_request_download_C9, 0);
    // Back to polling: status polls follow and nothing more is asked.
    const size_t polls = count_of(rig.all_frames(), status_poll());
    rig.run_cycles(3);
    // run_cycles() does not report when it runs out of ticks, so the polls are counted here to
    // show that they really went on.
    EXPECT_GE(count_of(rig.all_frames(), status_poll()), polls + 3);
    EXPECT_EQ(rig.request_frames(), expected);
  }
}

TEST(Download, C9RaisesDownloadDoneWithTheDataLength) {
  DeviceInfoRig rig;
  Bytes data = data_bytes(64, 77);
  rig.sim.requests.download_c9 = SimMachine::make_download_block(data);
  rig.engine.flag_request_download_C9 = 1;
  rig.run_cycles(2);
  // This command hands its block over through an event, not a port data delivery. The argument is
  // the data length, 66 - 2 = 64.
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_DOWNLOAD_DONE));
  EXPECT_EQ(rig.events[0].argument, 64u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.events[0].data.begin()));
}

// ---- uploads ----

Bytes chunk_packet(const Bytes& payload) {
  // Four header bytes stand before the payload, and the size in bytes 1 and 2, high byte first,
  // includes them. A payload of 64 gives 68, or 0x44. There is no sum byte at the end.
  Bytes p(payload.size() + 4, 0);
  p[1] = uint8_t(p.size() >> 8);
  p[2] = uint8_t(p.size());
  for (size_t i = 0; i < payload.size(); ++i) p[4 + i] = payload[i];
  return p;
}

TEST(Upload, Of150BytesInChunks64_64_22) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = data_bytes(150, 40);
  // This form waits: no ticks are run after it, so all frames, the event and the done flag must be
  // there when it returns.
  ASSERT_TRUE(rig.engine.send_file_to_controller(150, data.data(), 0x01020304));
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 4u);
  // After the letter come the size and then the value, each as four bytes with the high byte
  // first.
  EXPECT_EQ(f[0], W({'G', 0, 0, 0, 150, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(f[1], chunk_packet(Bytes(data.begin(), data.begin() + 64)));
  EXPECT_EQ(f[2], chunk_packet(Bytes(data.begin() + 64, data.begin() + 128)));
  EXPECT_EQ(f[3], chunk_packet(Bytes(data.begin() + 128, data.end())));
  EXPECT_EQ(f[1].size(), 68u);
  EXPECT_EQ(f[2].size(), 68u);
  // The rest is 150 - 128 = 22 bytes, plus the header of 4.
  EXPECT_EQ(f[3].size(), 26u);
  EXPECT_EQ(rig.sim.requests.uploaded, data);
  EXPECT_EQ(rig.sim.requests.upload_value, 0x01020304u);
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_UPLOAD_DONE));
  EXPECT_TRUE(rig.messages.empty());
}

TEST(Upload, AsyncFormSendsHAndReturnsAtOnce) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = data_bytes(70, 2);
  uint32_t runs = rig.pending_runs;
  rig.engine.send_file_to_controller_async(70, data.data());
  // An unchanged count shows that the call did not wait by running pending events. The upload goes
  // out during the cycles below.
  EXPECT_EQ(rig.pending_runs, runs);
  EXPECT_EQ(rig.engine.flag_request_upload, 1);
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 3u);
  // H carries only the size, without the four value bytes that follow it in G.
  EXPECT_EQ(f[0], W({'H', 0, 0, 0, 70}));
  EXPECT_EQ(f[1].size(), 68u);
  // 70 bytes split into 64 and 6, so the packets have 68 and 10 bytes.
  EXPECT_EQ(f[2].size(), 10u);
  EXPECT_EQ(rig.sim.requests.uploaded, data);
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
  EXPECT_EQ(rig.engine.flag_request_upload, 0);
}

TEST(Upload, LastResult05ShowsTheErrorCodeAndSetsDone) {
  Rig rig;
  rig.start();
  rig.sim.requests.upload_final_result = 0x05;
  rig.run_cycles(1);
  Bytes data = data_bytes(100, 2);
  EXPECT_FALSE(rig.engine.send_file_to_controller(100, data.data(), 0));
  // The done flag means that the upload has ended, not that it succeeded. The return value and the
  // missing event tell of the failure.
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].caption, "Command CRC Error !");
  EXPECT_EQ(rig.messages[0].text, "error code = 05h");
  EXPECT_TRUE(rig.events.empty());
}

TEST(Upload, AWrongCountBeforeTheLastChunkStopsItAndEndsTheWait) {
  Rig rig;
  rig.start();
  // Chunks are counted from 1 here, so the first confirmation is the wrong one.
  rig.sim.requests.upload_wrong_count_at = 1;
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = data_bytes(150, 2);
  EXPECT_FALSE(rig.engine.send_file_to_controller(150, data.data(), 0));
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 2u);  // W "G" and the first chunk only
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].caption, "Error");
  // The machine's count stands on the left and the engine's on the right; the simulator confirms
  // one byte more than the 64 sent.
  EXPECT_EQ(rig.messages[0].text, "65 != 64");
  // Stopped before the last chunk, the upload never counts as done, so the waiting call has to end
  // by giving up instead.
  EXPECT_EQ(rig.engine.flag_upload_done, 0);
  EXPECT_TRUE(rig.debug_contains("send_file_to_controller: wait given up"));
  // The machine goes on being polled, and nothing of the upload follows.
  rig.run_cycles(3);
  EXPECT_EQ(rig.request_frames().size(), 2u);
}

TEST(Upload, AWrongCountOnTheLastChunkIsShownAndTheUploadEnds) {
  Rig rig;
  rig.start();
  rig.sim.requests.upload_wrong_count_at = 3;
  rig.run_cycles(1);
  Bytes data = data_bytes(150, 2);
  EXPECT_FALSE(rig.engine.send_file_to_controller(150, data.data(), 0));
  ASSERT_EQ(rig.messages.size(), 1u);
  // The confirmed count is a running total over all chunks: 151 against 150, not 23 against 22.
  EXPECT_EQ(rig.messages[0].text, "151 != 150");
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
  // A wrong count on the last chunk makes the call return false, yet the done flag and the done
  // event still come, because nothing is left to send.
  ASSERT_EQ(rig.events.size(), 1u);  // the result was 0
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_UPLOAD_DONE));
}

TEST(Upload, RefusedAtItsCommandEndsTheWait) {
  Rig rig;
  rig.start();
  rig.sim.requests.upload_result = 0x03;
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = data_bytes(10, 2);
  EXPECT_FALSE(rig.engine.send_file_to_controller(10, data.data(), 0));
  // The refusal answers the G command itself, so no chunk may follow it.
  EXPECT_EQ(rig.request_frames(), std::vector<Bytes>{W({'G', 0, 0, 0, 10, 0, 0, 0, 0})});
  // The wait request must be cleared, or the command would go out again with the next polls.
  EXPECT_EQ(rig.engine.flag_request_upload_wait, 0);
  EXPECT_TRUE(rig.debug_contains("send_file_to_controller: wait given up, the machine refused"));
}

TEST(Upload, ZeroBytesAreRefusedBeforeAnythingIsSent) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  uint8_t one = 1;
  // The pointer is valid, so it is the size of 0 that is refused. The async form returns nothing,
  // and its refusal shows only in the flags that stay 0.
  EXPECT_FALSE(rig.engine.send_file_to_controller(0, &one, 0));
  rig.engine.send_file_to_controller_async(0, &one);
  EXPECT_EQ(rig.engine.flag_request_upload, 0);
  EXPECT_EQ(rig.engine.flag_request_upload_wait, 0);
  // Raised by hand, the sequence itself refuses it too.
  rig.engine.upload_size = 0;
  // Setting the flag directly goes round the check in the two calls and reaches the one in the
  // polled sequence, which must send no frame and show no message.
  rig.engine.flag_request_upload = 1;
  rig.run_cycles(3);
  EXPECT_TRUE(rig.request_frames().empty());
  EXPECT_TRUE(rig.messages.empty());
}

TEST(Upload, ASecondUploadIsRefusedWhileOneIsPending) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  Bytes first = data_bytes(90, 1), second = data_bytes(20, 2);
  // No tick runs between these calls, so the first upload is still waiting when the other two
  // arrive.
  rig.engine.send_file_to_controller_async(90, first.data());
  EXPECT_FALSE(rig.engine.send_file_to_controller(20, second.data(), 0));
  rig.engine.send_file_to_controller_async(20, second.data());
  // Both refused calls must leave the pending size alone. The comparison of the uploaded bytes
  // below shows the same for the data pointer.
  EXPECT_EQ(rig.engine.upload_size, 90u);
  rig.run_cycles(3);
  EXPECT_EQ(rig.sim.requests.uploaded, first);
}

TEST(Upload, BothFormsPendingGoGFirstThenH) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  static const uint8_t data[5] = {9, 8, 7, 6, 5};
  rig.engine.upload_data = data;
  rig.engine.upload_size = 5;
  // Both flags are set by hand because the calls refuse a second upload while one is pending.
  rig.engine.flag_request_upload = 1;
  rig.engine.flag_request_upload_wait = 1;
  rig.run_cycles(4);
  std::vector<Bytes> f = rig.request_frames();
  // Five bytes fit into one chunk, so each upload takes two frames: its command and its chunk. The
  // commands are therefore frames 0 and 2.
  ASSERT_EQ(f.size(), 4u);
  // Index 4 is the first data byte of a command frame, after 0x40, the two length bytes and the
  // letter W.
  EXPECT_EQ(f[0][4], 'G');
  EXPECT_EQ(f[2][4], 'H');
}

}  // namespace
