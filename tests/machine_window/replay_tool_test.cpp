// portwatch-replay from outside: lines in, the port boxes out, bad lines on stderr.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers.h"

namespace {

// Gives two lower-case digits per byte, high nibble first, so 0x3F becomes "3f". The info, status
// and record blocks go into the tool's text input in this form.
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ReplayTool, PrintsThePortBoxes) {
  MACHINE_INFO info = mwtest::machine(3, 2);
  mwtest::Wire rec(114, false);
  rec.u64(pr::capacity, 1000ull * 2048).u64(pr::completeSector, 1536ull * 2048).u32(pr::sectorsPerMB, 2048);
  rec.u8(pr::usbCardStatus, 2);
  auto status = mwtest::status(1, 4);
  {
    std::ofstream in("replay_test_in.txt", std::ios::binary);
    in << "print\n";
    in << "info " << hex(info.data(), MACHINE_INFO::SIZE) << "\n";
    in << "status " << hex(status.data(), 28) << "\r\n";
    in << "data 23 1 1 1 " << hex(rec.bytes.data(), 114) << "\n";
    in << "data 23 1 2 0\n";
    in << "status 00\n";
    in << "data 23 x 1 1\n";
    in << "\n";
    in << "print\n";
  }
  const std::string command = std::string(PORTWATCH_REPLAY_PATH) +
                              " < replay_test_in.txt > replay_test_out.txt 2> replay_test_err.txt";
  // Exit status 0 is expected although the input holds bad lines: they are reported on stderr, and
  // the print after them still works.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = read_file("replay_test_out.txt");
  const std::string err = read_file("replay_test_err.txt");
  std::remove("replay_test_in.txt");
  std::remove("replay_test_out.txt");
  std::remove("replay_test_err.txt");
  // The first print comes before the info line, so it gives a title and no ports. The second shows
  // the three ports; 1000M is 1000 * 2048 sectors at 2048 a megabyte.
  EXPECT_EQ(out,
            "title\tJOB\t\n"
            "title\tCOPY\tMaster\n"
            "0\t \t#646464\t \t#646464\n"
            "1\t         1000M\t#a6caf0\tWrite    1536M\t#a6caf0\n"
            "2\t \t#646464\t \t#646464\n");
  EXPECT_NE(err.find("line 6"), std::string::npos) << err;
  EXPECT_NE(err.find("line 7"), std::string::npos) << err;
  EXPECT_EQ(err.find("line 8"), std::string::npos) << err;
  EXPECT_EQ(err.find("line 5"), std::string::npos) << err;
}
