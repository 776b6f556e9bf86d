// Starting and ending the built programs from a test: fork and exec in a
// folder with extra environment variables, signals, waiting with a limit.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ChildProcess {
  pid_t pid = -1;
  bool exited = false;
  int status = 0;
  // When set (and we are root), the child runs as this user and group.
  uid_t run_as_uid = uid_t(-1);
  gid_t run_as_gid = gid_t(-1);
  std::string stdout_file;  // when set, the child's standard output goes there

  // Starts program with args in folder; environment = ours plus extra.
  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
             const std::vector<std::pair<std::string, std::string>>& extra) {
    // Everything the child needs is made before the fork: it only changes folder and executes.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& extra_entry : extra) {
        const std::string& name = extra_entry.first;
        replaced = replaced || (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=');
      }
      if (!replaced) environment.push_back(entry);
    }
    for (const auto& [name, value] : extra) environment.push_back(std::string(name).append("=").append(value));
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (!stdout_file.empty()) {
        int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0) ::_exit(125);
      }
      if (run_as_uid != uid_t(-1) &&
          (::setgroups(0, nullptr) != 0 || ::setgid(run_as_gid) != 0 || ::setuid(run_as_uid) != 0))
        ::_exit(126);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return true;
  }

  void signal(int number) {
    if (pid > 0 && !exited) ::kill(pid, number);
  }

  // True once the process ended within the limit.
  bool wait_for_exit(std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool exited_with(int code) const { return exited && WIFEXITED(status) && WEXITSTATUS(status) == code; }

  ~ChildProcess() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
};

// Polls a condition until it holds or the limit passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
