// Frames whose argument bytes cross a byte boundary, so the byte order of
// every number on the wire shows; the exact debug lines of the requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rig.h"

namespace {

// Compares whole lines, unlike debug_contains, which the other tests use to look for a part of a
// line.
bool has_line(const Rig& rig, const std::string& line) {
  return std::find(rig.debug.begin(), rig.debug.end(), line) != rig.debug.end();
}

// Gives the number of lines when the line is absent, so check has_line first; otherwise an absent
// line would count as coming last.
size_t line_index(const Rig& rig, const std::string& line) {
  return size_t(std::find(rig.debug.begin(), rig.debug.end(), line) - rig.debug.begin());
}

// Each byte is 7 more than the one before, modulo 256: seed 11 gives 11, 18, 25. Neighbours always
// differ, so a shifted or swapped piece shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(seed + i * 7);
  return d;
}

// ---- nickname packet: the first 56 bytes of the field, whatever the input ----

struct NicknameCase {
  const char* name;
  size_t length;
};

class NicknamePacket : public ::testing::TestWithParam<NicknameCase> {};

TEST_P(NicknamePacket, CarriesTheFirst56BytesOfTheField) {
  const NicknameCase& c = GetParam();
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  std::string text;
  // The letters repeat after 26, so the text has no zero byte and its length is exactly c.length.
  for (size_t i = 0; i < c.length; ++i) text.push_back(char('A' + i % 26));
  rig.engine.request_set_nickname(text.c_str());
  rig.run_cycles(2);
  std::vector<Bytes> f = rig.request_frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], W({0x05}));
  // The length stands high byte first in bytes 1 and 2 and counts the header too: 0x003C is 60,
  // that is 4 header bytes and 56 of text.
  Bytes expected = {0x23, 0x00, 0x3C, 0x00};
  // A short nickname is filled up with zeros, so the packet is 60 bytes long for every input. With
  // length 5, bytes 5 to 55 of the text are zero.
  for (size_t i = 0; i < 56; ++i) expected.push_back(i < c.length ? uint8_t(text[i]) : 0);
  EXPECT_EQ(f[1], expected);
  // The machine ends up with the text cut at 56 characters: 57 letters lose one, 5 letters stay as
  // they are.
  EXPECT_EQ(rig.sim.nickname, text.substr(0, 56));
}

// The lengths lie on both sides of the packet's limit, 56 and 57, with the empty text and much
// longer ones at the ends.
INSTANTIATE_TEST_SUITE_P(Table, NicknamePacket,
                         ::testing::Values(NicknameCase{"empty", 0}, NicknameCase{"short", 5},
                                           NicknameCase{"fills_the_packet", 56}, NicknameCase{"past_the_packet", 57},
                                           NicknameCase{"fills_the_field", 63}, NicknameCase{"past_the_field", 200}),
                         [](const ::testing::TestParamInfo<NicknameCase>& info) { return std::string(info.param.name); });

// ---- repeated ports: high byte first ----

TEST(WireBytes, RepeatedPortsAreSentHighByteFirst) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  // 0x0100 and 1 are each other's byte swap, so a wrong byte order would exchange the last two
  // frames. 0xFFFF looks the same either way and tests the upper end.
  const uint16_t ports[] = {0x0102, 0xFFFF, 0x0100, 1};
  for (size_t i = 0; i < 4; ++i) rig.engine.repeat_ports[i] = ports[i];
  rig.engine.request_report_repeat_ports(4);
  rig.run_cycles(2);
  std::vector<Bytes> expected = {W({0x55, 0, 0, 0x01, 0x02}), W({0x55, 0, 0, 0xFF, 0xFF}), W({0x55, 0, 0, 0x01, 0x00}),
                                 W({0x55, 0, 0, 0x00, 0x01})};
  EXPECT_EQ(rig.request_frames(), expected);
}

TEST(WireBytes, RepeatedPortsOfCountZeroSendNothing) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  rig.engine.request_report_repeat_ports(0);
  // The request is raised even for a count of zero. The engine must then clear the flag without
  // sending a frame, or the request would stay pending for good.
  EXPECT_EQ(rig.engine.flag_request_repeat_ports, 1);
  rig.run_cycles(2);
  EXPECT_TRUE(rig.request_frames().empty());
  EXPECT_EQ(rig.engine.flag_request_repeat_ports, 0);
}

// ---- log fetch: the record number big-endian, the acknowledgement alone ----

struct LogNumberCase {
  const char* name;
  const char* profile;
  std::vector<Bytes> frames;
};

class LogFetchFrames : public ::testing::TestWithParam<LogNumberCase> {};

TEST_P(LogFetchFrames, ByteForByte) {
  const LogNumberCase& c = GetParam();
  Rig rig(c.profile);
  rig.start();
  rig.run_cycles(1);
  // The record length follows the profile, so the same test covers the 128-byte and the 256-byte
  // layout.
  const size_t size = rig.sim.profile.log_record_256() ? 256 : 128;
  // The number's bytes are 01 02 01 2C; read from the other end they would be 2C 01 02 01. The low
  // byte also seeds the content, so the two records differ and a mix-up shows.
  for (uint32_t n = 0x0102012Cu; n < 0x0102012Cu + 2; ++n) rig.sim.log_records.push_back({n, pattern(size, uint8_t(n))});
  rig.clear_records();
  rig.run_cycles(2);
  EXPECT_EQ(rig.request_frames(), c.frames);
  ASSERT_EQ(rig.records.size(), 2u);
  EXPECT_EQ(rig.records[0], pattern(size, uint8_t(0x2C)));
  EXPECT_EQ(rig.records[1], pattern(size, uint8_t(0x2D)));
}

// Only the queue profile expects W 0x1C after each record, and it must come before the next record
// is asked for. The other two profiles send the number requests alone.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFetchFrames,
    ::testing::Values(
        LogNumberCase{"normal", "old16", {W({0x17, 0x01, 0x02, 0x01, 0x2C}), W({0x17, 0x01, 0x02, 0x01, 0x2D})}},
        LogNumberCase{"log256", "log256", {W({0x17, 0x01, 0x02, 0x01, 0x2C}), W({0x17, 0x01, 0x02, 0x01, 0x2D})}},
        LogNumberCase{"queue",
                      "queue",
                      {W({0x17, 0x01, 0x02, 0x01, 0x2C}), W({0x1C}), W({0x17, 0x01, 0x02, 0x01, 0x2D}), W({0x1C})}}),
    [](const ::testing::TestParamInfo<LogNumberCase>& info) { return std::string(info.param.name); });

// ---- downloads: a total past 255 bytes, read big-endian ----

TEST(WireBytes, DownloadOf330BytesReadsItsTotalBigEndian) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = pattern(320, 11);
  // The block adds 10 bytes to the 320 of data. The total of 330 is 0x014A, which needs both bytes
  // of the number.
  rig.sim.requests.download_c9 = SimMachine::make_download_block(data);
  ASSERT_EQ(rig.sim.requests.download_c9.size(), 330u);
  // A piece of 0x0123 bytes splits the 330 in two. With its bytes swapped it would be 0x2301, far
  // more than the whole block.
  rig.sim.requests.download_piece = 0x0123;  // 291, then 39
  rig.engine.flag_request_download_C9 = 1;
  rig.run_cycles(2);
  // One PASS packet answers each piece, hence two. Its length of 8 is the 4 header bytes and the 4
  // letters.
  const Bytes pass = {0x23, 0x00, 0x08, 0x00, 'P', 'A', 'S', 'S'};
  EXPECT_EQ(rig.request_frames(), (std::vector<Bytes>{W({0xC9}), pass, pass}));
  EXPECT_EQ(rig.engine.download_total, 330u);
  EXPECT_EQ(rig.engine.download_chunk, 0x0123u);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_DOWNLOAD_DONE));
  // The event reports the 320 bytes of data, without the 10 that the block adds around them.
  EXPECT_EQ(rig.events[0].argument, 320u);
  EXPECT_TRUE(std::equal(rig.events[0].data.begin(), rig.events[0].data.end(), data.begin()));
  EXPECT_TRUE(rig.messages.empty());
}

// ---- uploads: size, value, chunk size and chunk lengths past 255 ----

struct UploadFormCase {
  const char* name;
  bool wait;  // "G" through the waiting entry point, else "H"
  Bytes command;
};

class UploadFrames : public ::testing::TestWithParam<UploadFormCase> {};

TEST_P(UploadFrames, ByteForByte) {
  const UploadFormCase& c = GetParam();
  Rig rig;
  rig.start();
  // Chunks of 256 bytes cut the 300 into 256 and 44, so one chunk length needs the high byte and
  // the other does not.
  rig.sim.requests.upload_chunk = 0x0100;
  rig.run_cycles(1);
  rig.clear_records();
  Bytes data = pattern(300, 3);
  // The waiting form drives the engine itself and returns when the upload is over. The other form
  // only leaves a request, so the test has to run the cycles.
  if (c.wait) {
    ASSERT_TRUE(rig.engine.send_file_to_controller(300, data.data(), 0xA1B2C3D4));
  } else {
    rig.engine.send_file_to_controller_async(300, data.data());
    rig.run_cycles(2);
  }
  // Here too the length includes the 4 header bytes: 260 is 0x0104 for the first chunk and 48 is
  // 0x30 for the second.
  Bytes first = {0x00, 0x01, 0x04, 0x00};
  first.insert(first.end(), data.begin(), data.begin() + 256);
  Bytes second = {0x00, 0x00, 0x30, 0x00};
  second.insert(second.end(), data.begin() + 256, data.end());
  EXPECT_EQ(rig.request_frames(), (std::vector<Bytes>{c.command, first, second}));
  EXPECT_EQ(rig.sim.requests.uploaded, data);
  EXPECT_EQ(rig.engine.flag_upload_done, 1);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].code, uint32_t(EVENT_UPLOAD_DONE));
  EXPECT_TRUE(rig.messages.empty());
}

// The size 300 is 0x0000012C in both forms. G adds the caller's 32-bit value after it, also high
// byte first, while H ends with the size.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadFrames,
    ::testing::Values(UploadFormCase{"G", true, W({'G', 0x00, 0x00, 0x01, 0x2C, 0xA1, 0xB2, 0xC3, 0xD4})},
                      UploadFormCase{"H", false, W({'H', 0x00, 0x00, 0x01, 0x2C})}),
    [](const ::testing::TestParamInfo<UploadFormCase>& info) { return std::string(info.param.name); });

// ---- debug lines, whole ----

TEST(DebugLines, ClockSetWritesBothLinesInOrder) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  // Month, day, hour, minute and second include single digits, so the expected text 20301109080706
  // shows that each is padded to two.
  rig.clock.set_local_time(LocalTime{2030, 11, 9, 8, 7, 6, 0, 6});
  rig.engine.request_set_machine_clock();
  rig.run_cycles(2);
  const std::string start = "SET_MACHINE_CLOCK = [20301109080706]";
  const std::string end = "SET_MACHINE_CLOCK = [20301109080706] Finish !";
  // The start line is the beginning of the end line, so a search for a part would find it in
  // either. Matching whole lines proves that both were written.
  ASSERT_TRUE(has_line(rig, start));
  ASSERT_TRUE(has_line(rig, end));
  EXPECT_LT(line_index(rig, start), line_index(rig, end));
}

TEST(DebugLines, ImageBankSupportLine) {
  // One profile with the support and one without, each on a fresh rig, so the second line cannot
  // come from the first run.
  for (const char* profile : {"imagebank", "old16"}) {
    Rig rig(profile);
    rig.start();
    rig.run_cycles(1);
    rig.engine.flag_request_Tarvik_info = 1;
    rig.run_cycles(2);
    const bool supported = std::string(profile) == "imagebank";
    EXPECT_TRUE(has_line(rig, supported ? "flag_machine_support_Tarvik_device = [1]"
                                        : "flag_machine_support_Tarvik_device = [0]"))
        << profile;
  }
}

TEST(DebugLines, AWaitThatGivesUpNamesItself) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.sim.requests.mute.push_back('W' << 8 | 0x1E);
  uint8_t out[256];
  EXPECT_FALSE(rig.engine.read_setup_values(out));
  EXPECT_TRUE(has_line(rig, "read_setup_values: wait given up, no progress for 30 s"));
}

}  // namespace
