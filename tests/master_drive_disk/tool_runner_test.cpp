// The disk tools are started without a shell, with a fixed environment, no
// inherited descriptors and a time-out that ends them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include "master_drive/disk/tool_runner.h"

namespace {

std::vector<std::string> lines_of(const std::vector<std::string>& argv, ToolOutcome* outcome = nullptr) {
  std::vector<std::string> lines;
  ToolOutcome o = run_tool(argv, 10000, [&](const std::string& line) { lines.push_back(line); });
  if (outcome) *outcome = o;
  return lines;
}

}  // namespace

TEST(ToolRunner, FixedEnvironmentNoShellNoInheritedDescriptors) {
  setenv("PORTWATCH_SECRET_OF_THE_CALLER", "1", 1);
  int leaked = open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  std::vector<std::string> env = lines_of({find_system_tool("env")});
  EXPECT_EQ(env, (std::vector<std::string>{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
  // The listing's own descriptor aside, only 0, 1 and 2 are open.
  std::vector<std::string> fds = lines_of({find_system_tool("ls"), "/proc/self/fd"});
  EXPECT_LE(fds.size(), 4u);
  for (const std::string& fd : fds) EXPECT_LE(atoi(fd.c_str()), 3) << fd;
  close(leaked);
  // An argument is one argument: no shell sees it.
  std::vector<std::string> echo = lines_of({find_system_tool("echo"), "a; rm -rf / $(id)"});
  EXPECT_EQ(echo, (std::vector<std::string>{"a; rm -rf / $(id)"}));
  ToolOutcome o;
  lines_of({find_system_tool("cat")}, &o);  // stdin is /dev/null: cat ends at once
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(find_system_tool("../bin/sh"), "");
}

TEST(ToolRunner, ATimeOutEndsTheTool) {
  auto t = std::chrono::steady_clock::now();
  ToolOutcome o = run_tool({find_system_tool("sleep"), "30"}, 300, nullptr);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  EXPECT_TRUE(o.started);
  EXPECT_TRUE(o.timed_out);
  EXPECT_FALSE(o.ok());
  EXPECT_LT(s, 5.0);
  o = run_tool({"/nonexistent/mkfs.fat"}, 300, nullptr);
  EXPECT_FALSE(o.started);
  o = run_tool({find_system_tool("false")}, 3000, nullptr);
  EXPECT_EQ(o.exit_code, 1);
}

TEST(ToolRunner, AToolEndsWhenTheProgramThatStartedItDies) {
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  pid_t program = fork();
  if (program == 0) {
    // The "program": starts a long tool and dies without stopping it.
    RunningTool tool;
    std::string why;
    pid_t started = tool.start({find_system_tool("sleep"), "30"}, nullptr, why) ? tool.process() : -1;
    if (write(pids[1], &started, sizeof started) != sizeof started) _exit(1);
    _exit(0);
  }
  close(pids[1]);
  pid_t tool = -1;
  ASSERT_EQ(read(pids[0], &tool, sizeof tool), static_cast<ssize_t>(sizeof tool));
  close(pids[0]);
  int status = 0;
  waitpid(program, &status, 0);
  ASSERT_GT(tool, 0);
  // Gone, or a zombie of whoever adopted it.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::string stat;
    FILE* f = fopen(("/proc/" + std::to_string(tool) + "/stat").c_str(), "r");
    if (!f) {
      ended = true;
      break;
    }
    char buffer[512] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    stat.assign(buffer, n);
    size_t paren = stat.rfind(')');
    ended = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
    if (!ended) usleep(20000);
  }
  EXPECT_TRUE(ended) << "the tool outlived the program";
  if (!ended) kill(tool, SIGKILL);
}
