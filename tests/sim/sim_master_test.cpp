// The simulated machine's master drive: the mark written at byte 4224 of its
// image on the hand-over, the refusals, and the loop device it attaches after
// its delay and detaches on the take-back (root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "sim/sim_master.h"

namespace {

// Builds one command frame. The length field counts the letter, the data and the sum, so {0x19}
// under 'X' becomes 40 00 03 58 19 B4. The high length byte is fixed at 0, which limits data to
// 253 bytes.
std::vector<uint8_t> frame(uint8_t letter, std::vector<uint8_t> data) {
  std::vector<uint8_t> f(data.size() + 5);
  f[0] = 0x40;
  f[1] = 0;
  f[2] = uint8_t(data.size() + 2);
  f[3] = letter;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i) sum = uint8_t(sum + f[i]);
  f.back() = sum;
  return f;
}

// Result byte and first data byte of the reply to one X command.
std::pair<uint8_t, int> ask(SimMachine& m, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = frame('X', data);
  std::vector<uint8_t> r = m.handle_frame(f.data(), f.size());
  if (r.size() < 4) return {0xFF, -1};
  // The length field leaves out the start byte and itself, hence the 3. A declared total of 4 ends
  // at the result byte, and the data then reads as -1.
  const size_t total = size_t(r[1] << 8 | r[2]) + 3;
  return {r[3], total >= 5 && r.size() >= 5 ? int(r[4]) : -1};
}

struct Image {
  // ftruncate extends the new file to 8 MiB of zeros, and the tests rely on this when they expect
  // 0 in bytes that were not written.
  Image() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/simmaster_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    folder = ::mkdtemp(name.data());
    path = folder + "/master.img";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  ~Image() {
    // With an error_code, a failed removal does not throw a filesystem_error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::vector<uint8_t> at(off_t offset, size_t n) const {
    std::vector<uint8_t> out(n);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, out.data(), n, offset), ssize_t(n));
    ::close(fd);
    return out;
  }
  std::string folder, path;
};

TEST(SimMaster, HandOverWritesTheMarkAt4224) {
  Image image;
  SimMachine machine(*find_sim_profile("pcjob"));
  SimMasterOptions o;
  o.image = image.path;
  o.attach = false;
  SimMaster master(machine, o);
  EXPECT_EQ(ask(machine, {0x1a}), (std::pair<uint8_t, int>{0, 1}));
  EXPECT_EQ(ask(machine, {0x1b, 0x11, 0x22, 0x33, 0x44}), (std::pair<uint8_t, int>{0, 0}));
  EXPECT_EQ(image.at(4224, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  // The four bytes before the mark are still zero, so the write began exactly at 4224, which is 8
  // * 512 + 128.
  EXPECT_EQ(image.at(4220, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(ask(machine, {0x19}).first, 0);
  EXPECT_EQ(master.hand_overs(), 1u);
  EXPECT_TRUE(machine.requests.master_at_pc);
}

TEST(SimMaster, NoMasterAndRefusals) {
  Image image;
  SimMachine none(*find_sim_profile("pcjob"));
  SimMasterOptions no;
  no.no_master = true;
  SimMaster absent(none, no);
  EXPECT_EQ(ask(none, {0x1a}), (std::pair<uint8_t, int>{0, 0}));  // the PC's result 1

  SimMachine refusing(*find_sim_profile("pcjob"));
  SimMasterOptions r;
  r.image = image.path;
  r.refusals = 2;
  r.attach = false;
  SimMaster master(refusing, r);
  // A refusal shows in the data byte, 1 instead of 0, while the result byte stays 0. With refusals
  // at 2 the third request is accepted.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ask(refusing, {0x1b, 1, 2, 3, 4}), (std::pair<uint8_t, int>{0, 1}));
  EXPECT_EQ(image.at(4224, 4), (std::vector<uint8_t>{0, 0, 0, 0}));  // refused: nothing written
  EXPECT_EQ(ask(refusing, {0x1b, 1, 2, 3, 4}), (std::pair<uint8_t, int>{0, 0}));
  EXPECT_EQ(image.at(4224, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(SimMaster, AttachesAfterTheDelayAndDetachesOnTakeBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  Image image;
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  {
    // The inner block ends the machine and the master while the fake clock is still hooked in.
    SimMachine machine(*find_sim_profile("pcjob"));
    SimMasterOptions o;
    o.image = image.path;
    o.delay_ms = 3000;
    SimMaster master(machine, o);
    ask(machine, {0x1b, 1, 2, 3, 4});
    ask(machine, {0x19});
    master.poll();
    EXPECT_TRUE(master.loop_device().empty());
    // Fake time has not moved since the hand-over, so the whole delay is left.
    EXPECT_EQ(master.due_in_ms(), 3000);
    clock.advance_ms(3000);
    master.poll();
    ASSERT_FALSE(master.loop_device().empty()) << master.last_error;
    // Cuts off "/dev/", so /dev/loop0 gives loop0, the name used under /sys/block.
    const std::string name = master.loop_device().substr(5);
    std::string backing;
    ASSERT_TRUE(read_whole_file("/sys/block/" + name + "/loop/backing_file", backing));
    EXPECT_NE(backing.find("master.img"), std::string::npos);
    ask(machine, {0x1c});
    EXPECT_TRUE(master.loop_device().empty());
    // After the detach the entry may be unreadable or belong to another image. Only a backing file
    // that still names this image counts as a failure.
    EXPECT_FALSE(read_whole_file("/sys/block/" + name + "/loop/backing_file", backing) &&
                 backing.find(image.path) != std::string::npos);
  }
  hooks().clock.clear();
}

}  // namespace
