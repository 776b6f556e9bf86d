// The simulated machine on its own and driven report by report.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/hooks.h"
#include "link/command_machine.h"
#include "link/machine.h"
#include "sim/sim_machine.h"

using Bytes = std::vector<uint8_t>;

TEST(SimProfiles, AllNamesFoundAndDistinct) {
  const std::vector<std::string> names = sim_profile_names();
  std::set<std::string> unique(names.begin(), names.end());
  // The set drops duplicates, so equal sizes prove that no name is listed twice.
  EXPECT_EQ(unique.size(), names.size());
  for (const char* n : {"old16", "new32", "log256", "queue", "imagebank", "pcjob", "sd", "dev15", "big256"}) {
    SCOPED_TRACE(n);
    const SimProfile* p = find_sim_profile(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, n);
  }
  EXPECT_EQ(find_sim_profile("nothing"), nullptr);
  const SimProfile& pc = *find_sim_profile("pcjob");
  EXPECT_TRUE(pc.flag_byte2 & 0x08);
  EXPECT_TRUE(pc.flag_byte2 & 0x10);
  EXPECT_NE(pc.deviceType, 15);
  EXPECT_NE(pc.deviceType, 16);
  EXPECT_EQ(find_sim_profile("sd")->deviceType, 10);
  EXPECT_TRUE(find_sim_profile("log256")->log_record_256());
  EXPECT_TRUE(find_sim_profile("queue")->log_queue());
  EXPECT_FALSE(find_sim_profile("old16")->new_identification);
  EXPECT_TRUE(find_sim_profile("imagebank")->image_bank);
}

TEST(SimMachineTest, StatusReplyCarriesItsSumAndScript) {
  SimMachine m(*find_sim_profile("old16"));
  SimStatus s;
  s.function = 1;
  s.state = 4;
  m.script_status(s);
  // The length 2 covers the letter and the sum, and the sum is 0x40 + 0x00 + 0x02 + 0x42 = 0x84.
  const Bytes b{0x40, 0x00, 0x02, 0x42, 0x84};
  Bytes r = m.handle_frame(b.data(), b.size());
  ASSERT_EQ(r.size(), 33u);
  EXPECT_EQ(r[0], 0x23);
  // 30 is the 33 bytes of the reply less the start byte and the two length bytes.
  EXPECT_EQ(get_BE_u16(r.data() + 1), 30);
  EXPECT_EQ(r[6], 1);
  EXPECT_EQ(r[7], 4);
  uint32_t sum = 0;
  // The sum runs over the first 32 bytes, start byte included, and its low 8 bits must equal the
  // last byte.
  for (size_t i = 0; i + 1 < r.size(); ++i) sum += r[i];
  EXPECT_EQ(r.back(), uint8_t(sum));
  EXPECT_EQ(m.frames.size(), 1u);
  EXPECT_EQ(m.frames[0], b);
  // The last status stays once the script is used up.
  r = m.handle_frame(b.data(), b.size());
  EXPECT_EQ(r[6], 1);
}

TEST(SimMachineTest, FaultsApplyToTheNextMatchingReply) {
  FakeClock clock;
  // The hook holds the address of this local clock, so it is cleared at the end of the test,
  // before the clock goes out of scope.
  hooks().clock.set(returning(&clock));
  SimMachine m(*find_sim_profile("old16"));
  const Bytes b{0x40, 0x00, 0x02, 0x42, 0x84};
  uint8_t buf[256];
  uint32_t n = 0;
  // A fault can be tied to a command letter, as here, or be added without one, as SHORT3 is below.
  // Each is used up by one reply, so the next write meets only the fault added after it.
  m.add_fault(SimFault::DROP, 'B');
  m.write_frame(b.data(), b.size());
  EXPECT_FALSE(m.read_reply(buf, sizeof buf, &n));
  m.add_fault(SimFault::SHORT3);
  m.write_frame(b.data(), b.size());
  ASSERT_TRUE(m.read_reply(buf, sizeof buf, &n));
  EXPECT_EQ(n, 3u);
  SimFaultEntry late;
  late.fault = SimFault::LATE;
  late.late_ms = 500;
  m.add_fault(late);
  m.write_frame(b.data(), b.size());
  // The delay counts from the write and its limit is inclusive: nothing at 499 ms, the full reply
  // at 500 ms. The failed read in between does not lose the waiting reply.
  clock.advance_ms(499);
  EXPECT_FALSE(m.read_reply(buf, sizeof buf, &n));
  clock.advance_ms(1);
  ASSERT_TRUE(m.read_reply(buf, sizeof buf, &n));
  EXPECT_EQ(n, 33u);
  // A write discards a reply that was not taken.
  m.write_frame(b.data(), b.size());
  const Bytes a{0x40, 0x00, 0x02, 0x41, 0x83};
  m.write_frame(a.data(), a.size());
  ASSERT_TRUE(m.read_reply(buf, sizeof buf, &n));
  // The 46 bytes can't be the 33-byte reply to 'B', so the second write replaced it. The read
  // after this one finds nothing, as no older reply was queued behind it.
  EXPECT_EQ(n, 4u + 42u);
  EXPECT_FALSE(m.read_reply(buf, sizeof buf, &n));
  hooks().clock.clear();
}

TEST(SimMachineTest, AnImageBankMachineHandsOverItsInformation) {
  SimMachine m(*find_sim_profile("imagebank"));
  const Bytes y3{0x40, 0x00, 0x03, 'Y', 0x03, 0x9F};
  Bytes r = m.handle_frame(y3.data(), y3.size());
  ASSERT_EQ(r.size(), 256u);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(get_BE_u16(r.data() + 1), 253);
  // the check the main window makes over the reply, then the block's own
  EXPECT_EQ(get_BE_u32(r.data() + 252), CRC_C32(r.data(), 252));
  // The block's own check has to pass before the fields below are worth reading, so a failure
  // stops the test here.
  ASSERT_TRUE(check_Tarvik_info_block(r.data()));
  EXPECT_EQ(tarvik_u32(r.data(), tarvik::byteQty_per_hddSector), 512u);
  EXPECT_EQ(tarvik_u32(r.data(), tarvik::max_image_qty), 8u);
  EXPECT_EQ(tarvik_u32(r.data(), tarvik::free_image_qty), 5u);
  // 2097152 sectors of 512 bytes make a bank of 1 GiB.
  EXPECT_EQ(tarvik_u32(r.data(), tarvik::SectorQty_per_dataBank), 2097152u);
  EXPECT_EQ(tarvik_u32(r.data(), tarvik::free_dataBank_qty), 10u);
  const Bytes y4{0x40, 0x00, 0x03, 'Y', 0x04, 0xA0};
  r = m.handle_frame(y4.data(), y4.size());
  // The length 9 is the result byte and eight data bytes. Three ones and five zeros agree with the
  // 8 images at most and the 5 free ones reported above.
  EXPECT_EQ(r, (Bytes{'#', 0x00, 0x09, 0x00, 1, 1, 1, 0, 0, 0, 0, 0}));
  // a machine without an image bank keeps its answers empty
  SimMachine plain(*find_sim_profile("old16"));
  // Four bytes are just the start byte, the length and the result, with no data behind them.
  EXPECT_EQ(plain.handle_frame(y3.data(), y3.size()).size(), 4u);
}

TEST(SimMachineTest, IdentifyBlockChecksum) {
  SimMachine good(*find_sim_profile("new32"));
  Bytes block = good.identify_block();
  // The CRC covers the first 252 bytes and sits little-endian in the last four of the 256, unlike
  // the big-endian one in the 'Y' reply above.
  EXPECT_EQ(CRC_C32(block.data(), 0xFC), get_LE_u32(block.data() + 0xFC));
  SimMachine bad(*find_sim_profile("new32_badcrc"));
  block = bad.identify_block();
  EXPECT_NE(CRC_C32(block.data(), 0xFC), get_LE_u32(block.data() + 0xFC));
}

TEST(SimHid, SplitsMessagesAsTheTransportDoes) {
  struct Case { size_t length; std::vector<uint8_t> payloads; };
  // A message ends with a report of fewer than 60 payload bytes, even if that one is empty. So 60
  // bytes take two reports, 125 take three (60 + 60 + 5), and an empty message still takes one.
  const Case cases[] = {{60, {60, 0}}, {0, {0}}, {125, {60, 60, 5}}, {5, {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes msg(c.length);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i);
    const auto reports = SimHidAdapter::split_message(msg.data(), msg.size());
    ASSERT_EQ(reports.size(), c.payloads.size());
    for (size_t k = 0; k < reports.size(); ++k) {
      // A report is 65 bytes: a zero, 'C', the number of reports, this report's number from 1, its
      // payload length, then 60 payload bytes.
      EXPECT_EQ(reports[k][0], 0);
      EXPECT_EQ(reports[k][1], 'C');
      EXPECT_EQ(reports[k][2], reports.size());
      EXPECT_EQ(reports[k][3], k + 1);
      EXPECT_EQ(reports[k][4], c.payloads[k]);
      for (size_t i = 0; i < c.payloads[k]; ++i) EXPECT_EQ(reports[k][5 + i], uint8_t(k * 60 + i));
      // The unused rest of the payload area must be zero, not left over from an earlier report.
      for (size_t i = c.payloads[k]; i < 60; ++i) EXPECT_EQ(reports[k][5 + i], 0);
    }
  }
}

namespace {
// The PC side of a report link: frames out as reports, reports in assembled.
struct ReportLink {
  // Members are built in the order they are declared, so the machine has to stay above the adapter
  // that is bound to it.
  SimMachine machine;
  SimHidAdapter adapter{machine};
  size_t reports_out = 0;
  size_t reports_in = 0;
  explicit ReportLink(const SimProfile& p) : machine(p) {}
  // Static because the engine takes a plain function and a context pointer; the context is the
  // ReportLink itself.
  static bool write(void* c, uint32_t length, uint8_t* bytes) {
    ReportLink& l = *static_cast<ReportLink*>(c);
    for (const auto& r : SimHidAdapter::split_message(bytes, length)) {
      l.adapter.write_report(r.data());
      ++l.reports_out;
    }
    return true;
  }
  // Puts one message together and returns true at the report whose number equals the total, or
  // false once the adapter has no more. The buffer must hold the whole message, as no size is
  // passed in.
  static bool read(void* c, uint32_t* length, uint8_t* buffer) {
    ReportLink& l = *static_cast<ReportLink*>(c);
    uint8_t r[65];
    size_t got = 0;
    while (l.adapter.read_report(r)) {
      ++l.reports_in;
      // The place comes from the report's number. For a 256-byte message the fifth report starts
      // at 240 and carries 16 bytes, which makes the length 256.
      const size_t place = size_t(r[3] - 1) * 60;
      std::memcpy(buffer + place, r + 5, r[4]);
      got = place + r[4];
      if (r[2] == r[3]) {
        *length = uint32_t(got);
        return true;
      }
    }
    return false;
  }
};
}  // namespace

TEST(SimHid, EngineIdentifiesAndPollsReportByReport) {
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  ReportLink link(*find_sim_profile("new32"));
  MACHINE_INFO info;
  COMMAND_MACHINE engine(&info);
  engine.connect(ReportLink::read, &link, ReportLink::write, &link, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr);
  // The limit of 10000 steps, 10 s of fake time, makes an engine that never reaches polling fail
  // the test instead of hanging it.
  for (int i = 0; i < 10000 && engine.phase != COMMAND_MACHINE::PHASE_POLL; ++i) {
    clock.advance_ms(1);
    engine.poll();
  }
  ASSERT_EQ(engine.phase, COMMAND_MACHINE::PHASE_POLL);
  EXPECT_EQ(info.machineID(), "SIM0000032");
  EXPECT_EQ(info.productNumber(), "PN-0032");
  // The 256-byte block took five reports.
  EXPECT_GT(link.reports_in, link.reports_out);
  SimStatus s;
  s.function = 1;
  s.state = 4;
  link.machine.script_status(s);
  engine.window_open = 1;
  for (int i = 0; i < 200; ++i) {
    clock.advance_ms(1);
    engine.poll();
  }
  // The counters are unsigned, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(engine.count_wrong_length + engine.count_wrong_start + engine.count_crc_error + engine.count_time_out, 0u);
  EXPECT_EQ(engine.machine_status.function_code(), 1);
  // The one-byte report "R" carries no frame and is not answered.
  uint8_t r[65] = {};
  // With 'R' in place of 'C' the adapter must pass nothing on, so the machine's list of frames
  // keeps its length.
  r[1] = 'R';
  const size_t frames = link.machine.frames.size();
  link.adapter.write_report(r);
  EXPECT_EQ(link.machine.frames.size(), frames);
  hooks().clock.clear();
}
