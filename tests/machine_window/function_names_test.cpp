// Function names, the job title rules and the statistics packet.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "common/crc.h"
#include "helpers.h"
#include "machine_window/function_names.h"

// These tests pin how function codes become texts and how a statistics packet reaches the display.
// The first one checks the code-to-name table by itself, and the job title tests then add option
// bits and the master flag, first through make_job_title and then through a PortDisplay that
// receives statuses. The statistics tests build a big-endian packet with its CRC, deliver it as a
// machine message and read back the little-endian status copy and the texts. The last test calls
// the text builder directly with counters written into a status.
TEST(FunctionNames, TheWholeTable) {
  const std::pair<int, const char*> names[] = {
      {0, "STANDBY"}, {1, "COPY"}, {2, "TEST_COPY"}, {3, "VERIFY"}, {4, "COMPARE"}, {5, "COPY+COMPARE"},
      {6, "ASYNC COPY"}, {7, "ASYNC_TEST_COPY"}, {8, "ASYNC_VERIFY"}, {9, "ASYNC COMPARE"},
      {10, "ASYNC COPY+COMPARE"}, {11, "QUICK ERASE"}, {12, "FULL ERASE"}, {13, "DoD ERASE"}, {14, "H3 TEST"},
      {15, "H5 TEST"}, {16, "CAPACITY_CHECK"}, {17, "A2 FAKE PICKER"}, {20, "MEASURE SPEED"},
      {21, "SHOW DEVICE INFO"}, {22, "BURN-IN"}, {23, "BURN-IN(COPY+COMPARE)"}, {24, "FORMAT(AUTO)"},
      {25, "FORMAT(FAT16)"}, {26, "FORMAT(FAT32)"}, {27, "VERIFY_AND_FORMAT"}, {28, "CHECK_VIRUS"},
      {29, "STANDBY"}, {32, "H6 TEST"}, {33, "GET_ALL_DEVICE_INFO"}, {40, "RELEASE WRITE PROTECT"},
      {54, "COPY USB-CDROM"}, {55, "COPY USBCD+FORMAT USB"}, {58, "FORMAT(exFAT)"}, {71, "COPY(T)"},
      {72, "COMPARE(T)"}, {73, "COPY+COMPARE(T)"}, {74, "H2 TEST"}, {75, "H2 WRITE"}, {79, "USB SIGNAL TEST"},
      {80, "SET WRITE PROTECT"}, {81, "RELEASE WRITE PROTECT"}, {82, "SHOW WRITE PROTECT INFO"},
      {83, "SHOW DEVICE"}, {84, "COPY+WRITE PROTECT"}, {85, "COPY+COMP+WRITE PROTECT"}, {86, "H2 COMPARE"},
      {88, "CHECK USB PARAMETER"}, {89, "NSA ERASE"}};
  EXPECT_EQ(sizeof(names) / sizeof(names[0]), 49u);
  int named = 0;
  for (const auto& [code, name] : names) EXPECT_EQ(get_function_name(code), name) << code;
  // A code without a name comes back as its own number, so this loop counts the named codes from 0
  // to 255. Together with the table above, 49 means that no code outside the table has gained a
  // name.
  for (int code = 0; code < 256; ++code)
    if (get_function_name(code) != std::to_string(code)) ++named;
  EXPECT_EQ(named, 49);
  // Gaps in the table, the top of the byte range and negative codes all fall back to the decimal
  // text.
  EXPECT_EQ(get_function_name(30), "30");
  EXPECT_EQ(get_function_name(255), "255");
  EXPECT_EQ(get_function_name(-1), "-1");
}

// The option bits mean different things per function. For code 1, bit 0x01 adds (WP) and 0x04
// turns it into (P. WP), but 0x04 alone adds nothing. For code 5 the protecting bit is 0x02, so
// 0x01 leaves the title plain. For codes 15 and 74, 0x08 puts "USB Check+" in front and 0x10 puts
// "+Format" behind. Code 23 is not a master job although its name contains COPY+COMPARE.
TEST(JobTitle, Rules) {
  struct Case {
    uint8_t function, options;
    const char* title;
    bool master;
  } cases[] = {
      {15, 0x18, "USB Check+H5+Format", false}, {15, 0x00, "H5", false}, {74, 0x08, "USB Check+H2", false},
      {74, 0x10, "H2+Format", false},           {1, 0x05, "COPY(P. WP)", true}, {1, 0x01, "COPY(WP)", true},
      {1, 0x04, "COPY", true},                  {5, 0x01, "COPY+COMPARE", true}, {5, 0x02, "COPY+COMPARE(WP)", true},
      {5, 0x06, "COPY+COMPARE(P. WP)", true},   {30, 0, "30", false},       {29, 0, "STANDBY", false},
      {0, 0, "STANDBY", false},                 {4, 0, "COMPARE", true},    {6, 0, "ASYNC COPY", true},
      {9, 0, "ASYNC COMPARE", true},            {10, 0, "ASYNC COPY+COMPARE", true}, {71, 0, "COPY(T)", true},
      {72, 0, "COMPARE(T)", true},              {73, 0, "COPY+COMPARE(T)", true}, {84, 0, "COPY+WRITE PROTECT", true},
      {85, 0, "COPY+COMP+WRITE PROTECT", true}, {23, 0, "BURN-IN(COPY+COMPARE)", false},
  };
  for (const Case& c : cases) {
    auto s = mwtest::status(c.function, 0, c.options);
    JobTitle t = make_job_title(s.data());
    EXPECT_EQ(t.title, c.title) << int(c.function) << " " << int(c.options);
    EXPECT_EQ(t.master, c.master) << int(c.function);
  }
}

TEST(JobTitle, SecondTitleStaysMaster) {
  PortDisplay d(mwtest::machine(8));
  EXPECT_EQ(d.job_title(), "JOB");
  EXPECT_EQ(d.second_title(), "");
  mwtest::send_status(d, 1, 4);
  EXPECT_EQ(d.job_title(), "COPY");
  EXPECT_EQ(d.second_title(), "Master");
  EXPECT_TRUE(d.job_title_changed());
  EXPECT_TRUE(d.second_title_changed());
  d.clear_changed();
  // Going back to standby replaces the job title but leaves the second title, and since its text
  // did not change, its changed flag must stay clear.
  mwtest::send_status(d, 0, 0);
  EXPECT_EQ(d.job_title(), "STANDBY");
  EXPECT_EQ(d.second_title(), "Master");
  EXPECT_FALSE(d.second_title_changed());
}

namespace {
// Builds a 26-byte packet with big-endian numbers. The CRC covers the 21 bytes from p[3] to p[23]
// and goes into the last two bytes, so it has to be computed after every other field is set.
std::vector<uint8_t> statistics_packet(uint8_t function, uint8_t state, uint32_t counter, uint32_t pass, uint32_t fail) {
  std::vector<uint8_t> p(26, 0);
  p[5] = function;
  p[6] = state;
  put_BE_u32(&p[12], counter);
  put_BE_u32(&p[16], pass);
  put_BE_u32(&p[20], fail);
  put_BE_u16(&p[24], CRC16(&p[3], 21));
  return p;
}
}  // namespace

TEST(JobStatistics, PacketWithItsCrc) {
  PortDisplay d(mwtest::machine(8));
  auto p = statistics_packet(1, 4, 9, 3, 1);
  // No PORT_DATA is passed, so there is no length to check and the CRC alone decides.
  d.on_machine_message(PORT_DATA_STATISTICS, p.data(), nullptr);
  EXPECT_EQ(d.machine_status()[2], 1);
  EXPECT_EQ(d.machine_status()[3], 4);
  // The packet's big-endian counters are stored little-endian, and at other offsets: 12 in the
  // packet becomes 8 here, 16 becomes 12 and 20 becomes 16.
  EXPECT_EQ(get_LE_u32(d.machine_status() + 8), 9u);
  EXPECT_EQ(get_LE_u32(d.job_statistics() + 12), 3u);
  EXPECT_EQ(get_LE_u32(d.job_statistics() + 16), 1u);
  const JobStatisticsTexts& t = d.job_statistics_texts();
  EXPECT_EQ(t.pass, "PASS:  3 PCS");
  EXPECT_EQ(t.fail, "FAIL:  1 PCS");
  // One failure out of 3 + 1 devices gives 25.0%, and the yield is the other 75.0%.
  EXPECT_EQ(t.failure_rate, "FAILURE RATE: 25.0%");
  EXPECT_EQ(t.yield, "YIELD: 75.0%");
  EXPECT_EQ(t.remaining, "");

  // A damaged packet changes nothing.
  auto bad = statistics_packet(5, 6, 1, 100, 100);
  // One flipped bit in the stored CRC is enough for the whole packet to be dropped.
  bad[24] ^= 1;
  d.on_machine_message(PORT_DATA_STATISTICS, bad.data(), nullptr);
  EXPECT_EQ(d.machine_status()[2], 1);
  EXPECT_EQ(d.job_statistics_texts().pass, "PASS:  3 PCS");
  // A short one neither.
  PORT_DATA pd;
  // The CRC of this packet is right, so only the announced length, one byte below 26, can cause
  // the refusal.
  pd.data_length = 25;
  auto good = statistics_packet(5, 6, 1, 100, 100);
  d.on_machine_message(PORT_DATA_STATISTICS, good.data(), &pd);
  EXPECT_EQ(d.machine_status()[2], 1);
}

TEST(JobStatistics, Texts) {
  auto s = mwtest::status(1, 4);
  JobStatisticsTexts t;
  put_LE_u32(&s[12], 0);
  put_LE_u32(&s[16], 0);
  // With no device counted both rates are a plain 0%, as there is no total to divide by.
  ASSERT_TRUE(make_job_statistics_texts(s.data(), 0, t));
  EXPECT_EQ(t.failure_rate, "FAILURE RATE: 0%");
  EXPECT_EQ(t.yield, "YIELD:  0%");
  put_LE_u32(&s[12], 7);
  ASSERT_TRUE(make_job_statistics_texts(s.data(), 10, t));
  EXPECT_EQ(t.failure_rate, "FAILURE RATE: 0%");
  EXPECT_EQ(t.yield, "YIELD: 100%");
  // What remains is the quantity less passed and failed devices: 10 - 7 = 3 here, and 10 - 7 - 3 =
  // 0 further down, where the text turns red.
  EXPECT_EQ(t.remaining, "(3)");
  EXPECT_FALSE(t.remaining_red);
  put_LE_u32(&s[16], 3);
  ASSERT_TRUE(make_job_statistics_texts(s.data(), 10, t));
  EXPECT_EQ(t.remaining, "(0)");
  EXPECT_TRUE(t.remaining_red);
  EXPECT_EQ(t.failure_rate, "FAILURE RATE: 30.0%");
  // No function, no texts.
  s[2] = 0;
  JobStatisticsTexts untouched;
  // The false return comes with an untouched output, so a caller keeps the texts it already had.
  EXPECT_FALSE(make_job_statistics_texts(s.data(), 10, untouched));
  EXPECT_EQ(untouched.pass, "");
}
