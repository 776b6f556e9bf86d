// Starts 0, 1, 5 and 10 simulated machines on a fresh bus folder and the
// program beside them, lets the machines be identified, then measures over a
// window the program's CPU time (as a percentage of one core), its wake-ups
// (context switches of all its threads) and the status exchanges ("B") each
// machine receives a second; last one busy machine (a job started at its own
// panel) gives the full-speed status rate. Medians of the runs are printed.
// usage: bench_idle_cpu [--measure S (10)] [--settle S (8)] [--runs N (1)]
//                       [--machines 0,1,5,10] [--busy yes|no] [--program PATH] [--sim PATH]
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"

namespace {

// Measures what a running program costs while simulated machines are attached to it. For each
// machine count, main asks for a report, which repeats a measurement in a new temporary folder and
// prints medians. One measurement starts the simulators, then the program, waits for them to
// settle, and reads counters from /proc and the frame logs at both ends of a window. The counters
// are running totals, so only their differences count. The child processes are stopped and reaped
// before their folder is removed.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
            const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  for (const std::string& e : extra_environment) environment.push_back(e);
  // Pointers are taken only once the strings are all in place, since a later push_back could move
  // them and leave the pointers dangling.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The argument and environment arrays are built before the fork, so the child has only to change
  // folder and exec. If either fails it exits with 127; the caller still gets a valid pid.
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
  std::string text;
  read_whole_file("/proc/" + std::to_string(pid) + "/stat", text);
  // The process name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last one. An empty read has none and gives -1.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the first word read field 3, which is why the loop starts at 3 and finds
  // utime at 14 and stime at 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// Context switches of every thread of a process: each sleep that ends is one.
long long wake_ups(pid_t pid) {
  // Sums the voluntary and the nonvoluntary switches of each thread's status file, as the
  // process's own file covers only its main thread.
  long long total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string status;
    read_whole_file(tasks + "/" + e->d_name + "/status", status);
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
  }
  ::closedir(d);
  return total;
}

// Gives 0 for a folder that does not exist yet, so it can be polled while another process is still
// creating it.
size_t count_entries(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Status commands in a machine's frame log: "@", length 2, "B".
long long status_frames(const std::string& frame_log) {
  // Counts from the start of the log on each call, so the caller subtracts an earlier count. A log
  // that cannot be opened counts as 0.
  std::ifstream in(frame_log);
  std::string line;
  long long n = 0;
  while (std::getline(in, line))
    if (line.rfind("40 00 02 42", 0) == 0) ++n;
  return n;
}

void stop(pid_t pid) {
  // A failed fork gives -1, and kill with 0 or -1 would signal a whole group or every process it
  // may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows 200 waits of 50 ms, about 10 s, for a normal end before SIGKILL. Both ways out reap the
  // child, so no zombie stays behind.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Values used when an option is not given; both times are in seconds.
struct Settings {
  double measure_s = 10;
  double settle_s = 8;
  int runs = 1;
  std::vector<int> machines{0, 1, 5, 10};
  bool busy = true;
  std::string program = PORTWATCH_EXE;
  std::string sim = PORTWATCH_SIM_EXE;
};

// One run's result; ok stays false on each early return, and the other values count only when it
// is true.
struct Figure {
  bool ok = false;
  size_t identified = 0;
  double cpu_percent = 0;
  double wake_ups_per_s = 0;
  double status_per_machine_s = 0;
};

Figure measure(const Settings& s, int machines, bool busy) {
  Figure f;
  char root_name[] = "/tmp/pw_idle_cpu_XXXXXX";
  if (!::mkdtemp(root_name)) {
    std::perror("mkdtemp");
    return f;
  }
  std::string root = root_name;
  std::string bus = root + "/bus", work = root + "/work", temp = root + "/tmp";
  ::mkdir(bus.c_str(), 0700);
  ::mkdir(work.c_str(), 0700);
  ::mkdir(temp.c_str(), 0700);

  std::vector<pid_t> sims;
  std::vector<std::string> frame_logs;
  for (int i = 0; i < machines; ++i) {
    char name[16], id[32];
    std::snprintf(name, sizeof name, "idle%d", i);
    std::snprintf(id, sizeof id, "IDLE-%03d", i);
    frame_logs.push_back(root + "/frames" + std::to_string(i) + ".txt");
    std::vector<std::string> args{"--bus", bus, "--name", name, "--machine-id", id, "--frame-log", frame_logs.back()};
    if (busy) args.insert(args.end(), {"--busy", "yes"});
    sims.push_back(spawn(s.sim, args, root, {}));
  }
  // Waits up to 5 s (100 times 50 ms) until the bus folder has an entry for each machine, so the
  // program finds them at its start. It goes on after that time even if some are missing.
  for (int i = 0; i < 100 && count_entries(bus) < size_t(machines); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The program runs inside the work folder, which is why its DEBUG_SESSION folder is looked for
  // there.
  pid_t program = spawn(s.program, {}, work,
                        {"PORTWATCH_HID_BUS=" + bus, "PORTWATCH_MESSAGE_LOG=" + root + "/messages.txt",
                         "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + temp});
  // Settle: the machines are identified (eight of them filed, the rest served without a record).
  std::this_thread::sleep_for(std::chrono::milliseconds(long(s.settle_s * 1000)));
  f.identified = count_entries(work + "/DEBUG_SESSION");

  long long t0 = cpu_ticks(program), w0 = wake_ups(program);
  std::vector<long long> b0;
  b0.reserve(frame_logs.size());
  for (const std::string& log : frame_logs) b0.push_back(status_frames(log));
  auto c0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(long(s.measure_s * 1000)));
  long long t1 = cpu_ticks(program), w1 = wake_ups(program);
  // The rates use the time that really passed, as a sleep may last longer than asked.
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  long long statuses = 0;
  for (size_t i = 0; i < frame_logs.size(); ++i) statuses += status_frames(frame_logs[i]) - b0[i];

  // All readings are taken by now, so the shutdown adds nothing to them. The folder is removed
  // only after the processes that use it have ended.
  stop(program);
  for (pid_t p : sims) stop(p);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  if (t0 < 0 || t1 < 0 || w0 < 0 || w1 < 0) {
    std::fprintf(stderr, "the program ended during the measurement\n");
    return f;
  }
  // With no machines there is nothing to identify, so only the other cases need at least one debug
  // file.
  if (machines > 0 && f.identified == 0) {
    std::fprintf(stderr, "no machine was identified: the figure would mean nothing\n");
    return f;
  }
  f.ok = true;
  // Ticks become seconds, then a share of the window: at 100 ticks a second, 5 ticks in 10 s are
  // 0.05 s of CPU, or 0.5 %.
  f.cpu_percent = 100.0 * double(t1 - t0) / double(::sysconf(_SC_CLK_TCK)) / wall;
  f.wake_ups_per_s = double(w1 - w0) / wall;
  f.status_per_machine_s = machines > 0 ? double(statuses) / wall / machines : 0;
  return f;
}

// Sorts its own copy. An even count gives the upper of the two middle values, so 1, 2, 3, 4 gives
// 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One failed run gives up the whole line and returns false. The median is taken for each figure
// separately, while the identified count is that of the last run.
bool report(const Settings& s, int machines, bool busy) {
  std::vector<double> cpu, wakes, statuses;
  size_t identified = 0;
  for (int r = 0; r < s.runs; ++r) {
    Figure f = measure(s, machines, busy);
    if (!f.ok) return false;
    identified = f.identified;
    cpu.push_back(f.cpu_percent);
    wakes.push_back(f.wake_ups_per_s);
    statuses.push_back(f.status_per_machine_s);
  }
  std::printf("%-4s %2d machines (%2zu with a debug file): CPU %6.2f%% of one core, %7.1f wake-ups/s, "
              "%6.1f status exchanges/s per machine (median of %d, %.0f s each)\n",
              busy ? "busy" : "idle", machines, identified, median(cpu), median(wakes), median(statuses), s.runs,
              s.measure_s);
  std::fflush(stdout);
  return true;
}

// Empty items are skipped, text that is not a number becomes 0, and values are held to 0 to 10:
// "1,,50,x" gives 1, 10, 0.
std::vector<int> parse_list(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(std::clamp(std::atoi(item.c_str()), 0, 10));
  return out;
}

const char kUsage[] =
    "usage: bench_idle_cpu [--measure S (10)] [--settle S (8)] [--runs N (1)]\n"
    "                      [--machines 0,1,5,10] [--busy yes|no] [--program PATH] [--sim PATH]\n";

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  // Options come in pairs of name and value, so a last argument without a value prints the usage,
  // as --help does.
  for (int i = 1; i < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--help" || i + 1 == argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const char* value = argv[i + 1];
    if (option == "--measure") s.measure_s = std::atof(value);
    else if (option == "--settle") s.settle_s = std::atof(value);
    else if (option == "--runs") s.runs = std::max(1, std::atoi(value));
    else if (option == "--machines") s.machines = parse_list(value);
    else if (option == "--busy") s.busy = std::strcmp(value, "no") != 0;
    else if (option == "--program") s.program = value;
    else if (option == "--sim") s.sim = value;
    else {
      std::fprintf(stderr, "bench_idle_cpu: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::printf("program %s\n", s.program.c_str());
  for (int n : s.machines)
    if (!report(s, n, false)) return 2;
  // The busy case comes last and uses a single machine, whatever the list of machine counts says.
  if (s.busy && !report(s, 1, true)) return 2;
  return 0;
}
