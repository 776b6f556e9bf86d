// Starts the disk tools (mkfs, the FUSE drivers) without a shell: an argument
// list, stdin from /dev/null, LC_ALL=C and a fixed PATH, no inherited
// descriptors, output collected line by line for the debug lines.
#pragma once
#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

// The absolute path of a tool in the system folders, empty when absent
// (PATH from the environment is never searched).
std::string find_system_tool(const std::string& name);

struct ToolOutcome {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1 when killed by a signal or not started
  std::string why;     // when not started or timed out
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

using ToolLineSink = std::function<void(const std::string& line)>;

// Runs a tool to its end; after `timeout_ms` it gets SIGTERM, 2 s later
// SIGKILL. run_pending_events() is called about every 20 ms meanwhile.
ToolOutcome run_tool(const std::vector<std::string>& argv, int timeout_ms, const ToolLineSink& output);

// A tool left running (a FUSE driver in the foreground): its output is read
// whenever drain() is called, and it is waited for by wait_exit().
class RunningTool {
 public:
  RunningTool() = default;
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // With `output_file` the tool writes there instead of into a pipe: a
  // driver that runs on while we do not read must never block on its output.
  bool start(const std::vector<std::string>& argv, const ToolLineSink& output, std::string& why,
             const std::string& output_file = "");
  // Reads what the tool wrote so far; true while it runs.
  bool drain();
  // Waits up to `timeout_ms` for the end; false when it still runs.
  bool wait_exit(int timeout_ms);
  bool running() const { return pid > 0 && !exited; }
  int exit_code() const { return code; }
  pid_t process() const { return pid; }
  // SIGTERM, then SIGKILL after 2 s; reaps it.
  void stop();

 private:
  pid_t pid = -1;
  int out_fd = -1;
  bool exited = false;
  int code = -1;
  std::string partial;
  ToolLineSink sink;
};
