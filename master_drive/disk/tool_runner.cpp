// Starting the disk tools (see tool_runner.h).
#include "master_drive/disk/tool_runner.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "common/clock.h"
#include "common/pending_events.h"

namespace {

// Starts system tools by absolute path and follows them to their end. run_tool takes a RunningTool
// through start, wait_exit and, on a timeout, stop; a caller can also keep a RunningTool and call
// drain itself. spawn_tool does the fork and returns once exec has happened or failed, drain
// collects output and exit state, and wait_exit repeats drain while serving pending events. pid,
// out_fd and exited carry the state between these calls.
const char* const system_folders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// fork and exec with stdin /dev/null, stdout and stderr into a pipe (or a
// file), every other descriptor closed, a fixed environment, and SIGTERM to
// the tool when we end: a FUSE driver must not keep a mount of a program that
// died. The child only makes async-signal-safe calls before exec.
pid_t spawn_tool(const std::vector<std::string>& argv, int& out_fd, std::string& why,
                 const std::string& output_file) {
  out_fd = -1;
  // find_system_tool gives an empty path for a missing tool, which ends here; execve below does no
  // PATH search, so a bare name is refused too.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    why = "the tool is not installed";
    return -1;
  }
  int pipe_fds[2];
  if (!output_file.empty()) {
    // There is no reading end when output goes to a file, so out_fd stays -1 and drain only checks
    // for the exit.
    pipe_fds[0] = -1;
    pipe_fds[1] = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (pipe_fds[1] < 0) {
      why = output_file + ": " + strerror(errno);
      return -1;
    }
  } else if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Carries the child's errno when exec fails. Both ends close on exec, so a successful start
  // shows as end of file.
  int report[2];
  if (null_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
    why = std::string("cannot start ") + argv[0] + ": " + strerror(errno);
    if (null_fd >= 0) close(null_fd);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  // Built before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char env_lang[] = "LC_ALL=C";
  char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {env_lang, env_path, nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, its death signal would never arrive, so the
    // child gives up here.
    if (getppid() != parent) _exit(127);
    // Ignored signals stay ignored across exec, and so does the signal mask cleared below; a
    // blocked SIGTERM would defeat stop().
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(null_fd, 0) < 0 || dup2(pipe_fds[1], 1) < 0 || dup2(pipe_fds[1], 2) < 0) _exit(127);
    int keep = report[1];
    // Moving the report end to 3 leaves one range to close, from 4 up; if dup2 fails, the ranges
    // on both sides of it are closed instead.
    if (keep != 3 && dup2(keep, 3) >= 0) keep = 3;
    // dup2 clears the close-on-exec flag. Without setting it again the tool would hold the pipe
    // open and the parent's read would wait for the tool to end.
    fcntl(keep, F_SETFD, FD_CLOEXEC);
    close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    execve(args[0], args.data(), env);
    int e = errno;
    ssize_t ignored = write(keep, &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  int fork_errno = errno;
  close(null_fd);
  // The parent's own copy of the writing end must go, or the read below would never see end of
  // file.
  close(report[1]);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(report[0]);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    why = std::string("cannot start ") + argv[0] + ": " + strerror(fork_errno);
    return -1;
  }
  int exec_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // Any bytes are the errno of a failed exec; the child is reaped at once so it does not stay a
  // zombie.
  if (n > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    why = std::string("cannot start ") + argv[0] + ": " + strerror(exec_errno);
    return -1;
  }
  // Non-blocking, so drain can take what is there and return.
  if (pipe_fds[0] >= 0) fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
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
      // A read may end inside a line: "ab\ncd" sends "ab" to the sink and keeps "cd" in partial
      // for the next read.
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
    // No data yet keeps the stream open; other read errors are treated like the end of the output.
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
    // Whole seconds, rounded down: 2500 ms reads as 2 s.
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

bool RunningTool::start(const std::vector<std::string>& argv, const ToolLineSink& output, std::string& why,
                        const std::string& output_file) {
  sink = output;
  pid = spawn_tool(argv, out_fd, why, output_file);
  return pid > 0;
}

bool RunningTool::drain() {
  if (out_fd >= 0 && !read_lines(out_fd, partial, sink)) {
    close(out_fd);
    out_fd = -1;
  }
  // Once reaped, the pid may be reused by the system, so exited prevents a second wait on it.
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
  const uint32_t started = system_clock().tick_ms();
  for (;;) {
    if (!drain()) {
      // Take the last of the output too.
      while (out_fd >= 0 && read_lines(out_fd, partial, sink)) {
        // A process started by the tool may still hold the pipe open, so 50 ms of silence ends the
        // wait.
        pollfd p{out_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) break;
      }
      return true;
    }
    // The unsigned difference survives a wrap of the tick counter: from 4294967290 to 10 is 16 ms.
    const int64_t left = int64_t(timeout_ms) - int64_t(uint32_t(system_clock().tick_ms() - started));
    if (left <= 0) return false;
    if (out_fd >= 0) {
      pollfd p{out_fd, POLLIN, 0};
      // Output wakes this early; otherwise it ends after at most 20 ms, so an exit is noticed and
      // pending events get their turn.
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
    // SIGKILL cannot be caught, so this wait has no time limit.
    if (waitpid(pid, &status, 0) == pid) {
      exited = true;
      code = -1;
    }
  }
}
