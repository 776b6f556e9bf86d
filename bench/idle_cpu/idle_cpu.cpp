// Starts ten simulated machines on a fresh bus folder and the program beside
// them, lets the machines be identified, then measures the program's CPU time
// from /proc over a window and prints it as a percentage of one core.
// usage: bench_idle_cpu [seconds to measure, default 10] [seconds to settle, default 8]
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
            const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  for (const std::string& e : extra_environment) environment.push_back(e);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// utime + stime of a process in clock ticks; -1 when it is gone.
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

size_t count_entries(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const double measure_s = argc > 1 ? std::atof(argv[1]) : 10.0;
  const double settle_s = argc > 2 ? std::atof(argv[2]) : 8.0;
  char root_name[] = "/tmp/pw_idle_cpu_XXXXXX";
  if (!::mkdtemp(root_name)) {
    std::perror("mkdtemp");
    return 2;
  }
  std::string root = root_name;
  std::string bus = root + "/bus", work = root + "/work", temp = root + "/tmp";
  ::mkdir(bus.c_str(), 0700);
  ::mkdir(work.c_str(), 0700);
  ::mkdir(temp.c_str(), 0700);

  std::vector<pid_t> sims;
  for (int i = 0; i < 10; ++i) {
    char name[16], id[32];
    std::snprintf(name, sizeof name, "idle%d", i);
    std::snprintf(id, sizeof id, "IDLE-%03d", i);
    sims.push_back(spawn(PORTWATCH_SIM_EXE, {"--bus", bus, "--name", name, "--machine-id", id}, root, {}));
  }
  for (int i = 0; i < 100 && count_entries(bus) < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  pid_t program = spawn(PORTWATCH_EXE, {}, work,
                        {"PORTWATCH_HID_BUS=" + bus, "PORTWATCH_MESSAGE_LOG=" + root + "/messages.txt",
                         "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + temp});
  // Settle: the machines are identified (eight of them filed, the rest served without a record).
  auto settle_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(settle_s * 1000));
  while (std::chrono::steady_clock::now() < settle_end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t identified = count_entries(work + "/DEBUG_SESSION");

  long long t0 = cpu_ticks(program);
  auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(long(measure_s * 1000)));
  long long t1 = cpu_ticks(program);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();

  stop(program);
  for (pid_t s : sims) stop(s);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  if (t0 < 0 || t1 < 0) {
    std::fprintf(stderr, "the program ended during the measurement\n");
    return 2;
  }
  if (identified == 0) {
    std::fprintf(stderr, "no machine was identified: the figure would mean nothing\n");
    return 2;
  }
  double percent = 100.0 * double(t1 - t0) / double(::sysconf(_SC_CLK_TCK)) / wall;
  std::printf("machines with a debug file: %zu of 10\n", identified);
  std::printf("idle CPU of portwatch over %.1f s: %.2f%% of one core (limit 5%%)\n", wall, percent);
  return percent < 5.0 ? 0 : 1;
}
