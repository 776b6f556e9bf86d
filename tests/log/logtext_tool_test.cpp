// portwatch-logtext run on files: the record size by option or machine file,
// the lines as the daily file holds them, and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/machine_info.h"
#include "log/log_database.h"
#include "log/log_text.h"
#include "record_builders.h"

namespace {
// The status stays -1 when the pipe can't be opened or a signal ends the tool, so it can't pass
// for the 0, 1 or 2 the tests expect.
struct ToolRun {
  int status = -1;
  std::string out;
};

// The shell splits args at spaces, so an empty string passes no argument and a path must hold no
// space. stderr is dropped; out is standard output alone.
ToolRun run_tool(const std::string& args) {
  ToolRun r;
  std::string cmd = std::string(LOGTEXT_TOOL) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class LogTextTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the new name over the X's, so this must be a writable array. The path is
    // relative to the working directory, which the tool inherits.
    char name[] = "logtext_tool_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = join_path(dir, name);
    EXPECT_TRUE(write_file_atomically(p, bytes.data(), bytes.size()));
    return p;
  }
  std::string dir;
};
}  // namespace

TEST_F(LogTextTool, PrintsEveryRecordOfBothSizes) {
  auto h = make_log_database_header();
  std::vector<uint8_t> small(h.begin(), h.end()), big(h.begin(), h.end());
  Rec128 a;
  a.no(41).fn(1).target(1).text("S");
  Rec128 b;
  b.no(42).fn(22).status(2);
  Rec256 c;
  c.no(7).fn(14).percent(50);
  small.insert(small.end(), a.b.begin(), a.b.end());
  small.insert(small.end(), b.b.begin(), b.b.end());
  small.insert(small.end(), 60, 0xEE);  // a trailing part is no record
  big.insert(big.end(), c.b.begin(), c.b.end());
  std::string p128 = file("a.LOGDATA", small), p256 = file("b.LOGDATA", big);
  // The expected lines come from convert_To_Text itself, so the test covers how the tool splits
  // the file and picks a layout, not the wording of a line.
  std::string lines128 = convert_To_Text(a.data(), false) + "\n" + convert_To_Text(b.data(), false) + "\n";

  ToolRun r = run_tool(p128);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines128);
  r = run_tool("--log128 " + p128);
  EXPECT_EQ(r.out, lines128);
  r = run_tool("--log256 " + p256);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, convert_To_Text(c.data(), true) + "\n");

  MACHINE_INFO info;
  info.set_u8(mi::flag_log_record_256, 1);
  std::string mi256 = file("mi256", std::vector<uint8_t>(info.raw.begin(), info.raw.end()));
  r = run_tool("--log128 " + p256 + " " + mi256);  // the machine file decides
  EXPECT_EQ(r.out, convert_To_Text(c.data(), true) + "\n");
  // The reverse case: flag 0 must win over --log256, so each option is seen to lose to the machine
  // file.
  info.set_u8(mi::flag_log_record_256, 0);
  std::string mi128 = file("mi128", std::vector<uint8_t>(info.raw.begin(), info.raw.end()));
  r = run_tool("--log256 " + p128 + " " + mi128);
  EXPECT_EQ(r.out, lines128);
}

TEST_F(LogTextTool, Refusals) {
  auto h = make_log_database_header();
  std::vector<uint8_t> good(h.begin(), h.end());
  std::string p = file("g.LOGDATA", good);
  // A header with no records after it is a valid, empty database: exit 0 and no output.
  EXPECT_EQ(run_tool(p).status, 0);
  EXPECT_EQ(run_tool(p).out, "");
  // Exit 2 answers a wrong command line: no file, an unknown option or a third path. Exit 1 below
  // answers a file that is missing or not accepted.
  EXPECT_EQ(run_tool("").status, 2);
  EXPECT_EQ(run_tool("--bogus " + p).status, 2);
  EXPECT_EQ(run_tool(p + " " + p + " " + p).status, 2);
  EXPECT_EQ(run_tool(join_path(dir, "missing")).status, 1);
  EXPECT_EQ(run_tool(p + " " + file("short_mi", std::vector<uint8_t>(100))).status, 1);
  std::vector<uint8_t> bad = good;
  // One changed header byte is enough for a refusal.
  bad[3] = 'X';
  EXPECT_EQ(run_tool(file("bad.LOGDATA", bad)).status, 1);
  EXPECT_EQ(run_tool(file("short.LOGDATA", std::vector<uint8_t>(200))).status, 1);
}
