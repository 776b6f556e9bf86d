// Starting the disk tools (see tool_runner.h).
#include "master_drive/disk/tool_runner.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include "common/pending_events.h"

namespace {

const char* const system_folders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// posix_spawn with stdin /dev/null, stdout and stderr into a pipe, every other
// descriptor closed, and a fixed environment.
pid_t spawn_tool(const std::vector<std::string>& argv, int& out_fd, std::string& why) {
  out_fd = -1;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    why = "the tool is not installed";
    return -1;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char env_lang[] = "LC_ALL=C";
  char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {env_lang, env_path, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    why = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
    return -1;
  }
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  out_fd = pipe_fds[0];
  return pid;
}

// Reads what is there; false at the end of the output.
bool read_lines(int fd, std::string& partial, const ToolLineSink& sink) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      partial.append(buffer, static_cast<size_t>(n));
      size_t at;
      while ((at = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (sink && !line.empty()) sink(line);
        partial.erase(0, at + 1);
      }
      continue;
    }
    if (n == 0) {
      if (sink && !partial.empty()) sink(partial);
      partial.clear();
      return false;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string find_system_tool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  for (const char* folder : system_folders) {
    std::string path = std::string(folder) + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return path;
  }
  return "";
}

ToolOutcome run_tool(const std::vector<std::string>& argv, int timeout_ms, const ToolLineSink& output) {
  ToolOutcome outcome;
  RunningTool tool;
  if (!tool.start(argv, output, outcome.why)) return outcome;
  outcome.started = true;
  if (!tool.wait_exit(timeout_ms)) {
    outcome.timed_out = true;
    outcome.why = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
    tool.stop();
    return outcome;
  }
  outcome.exit_code = tool.exit_code();
  return outcome;
}

RunningTool::~RunningTool() {
  if (running()) stop();
  if (out_fd >= 0) close(out_fd);
}

bool RunningTool::start(const std::vector<std::string>& argv, const ToolLineSink& output, std::string& why) {
  sink = output;
  pid = spawn_tool(argv, out_fd, why);
  return pid > 0;
}

bool RunningTool::drain() {
  if (out_fd >= 0 && !read_lines(out_fd, partial, sink)) {
    close(out_fd);
    out_fd = -1;
  }
  if (pid > 0 && !exited) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      code = exit_code_of(status);
    }
  }
  return running();
}

bool RunningTool::wait_exit(int timeout_ms) {
  int64_t until = now_ms() + timeout_ms;
  for (;;) {
    if (!drain()) {
      // Take the last of the output too.
      while (out_fd >= 0 && read_lines(out_fd, partial, sink)) {
        pollfd p{out_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) break;
      }
      return true;
    }
    int64_t left = until - now_ms();
    if (left <= 0) return false;
    if (out_fd >= 0) {
      pollfd p{out_fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
    } else {
      usleep(static_cast<useconds_t>(std::min<int64_t>(left, 20)) * 1000);
    }
    run_pending_events();
  }
}

void RunningTool::stop() {
  if (!running()) return;
  kill(pid, SIGTERM);
  if (!wait_exit(2000)) {
    kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
      exited = true;
      code = -1;
    }
  }
}
