// portwatch-sim: one simulated machine on the virtual HID bus, for trying the
// program and for tests without hardware.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "build_config.h"
#include "common/clock.h"
#include "common/unix_socket.h"
#include "sim/sim_log_record.h"
#include "sim/stop_signals.h"
#include "sim/sim_machine.h"
#include "sim/sim_master.h"

namespace {

// Serves one simulated machine over a SOCK_SEQPACKET Unix socket in the bus folder, one 65-byte
// report per datagram. main applies the options to a copy of a profile, builds the SimMachine from
// it and the SimMaster on top, then publishes the socket. Its loop serves one connection at a
// time: incoming reports pass through a SimHidAdapter into the machine, and replies are read back
// from the same adapter. Machine and master outlive the connection, so a client that reconnects
// meets the same machine object. A stop signal, the unplug time or a failed wait ends the loop,
// after which the socket file is removed.
constexpr size_t REPORT = 65;
// Written in a signal handler and read by the loop in main, hence volatile and sig_atomic_t.
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

struct Options {
  std::string bus;
  std::string name;
  std::string profile = "old16";
  uint16_t product_id = portwatch::kProductIds[0];
  std::string machine_id;
  // Tells --nickname "" (clear the nickname) from no --nickname at all (keep the profile's).
  bool nickname_given = false;
  std::string nickname;
  // Negative: the machine keeps the log records it was built with. Zero is a real request and
  // empties the log.
  long logs = -1;
  // In seconds from the start of the loop; negative means it is never unplugged by time.
  double unplug_after = -1;
  int jobs = -1;  // -1: as the profile says (machines that take PC jobs)
  double job_seconds = 6;
  std::string frame_log;
  std::string dump_logs;
  SimMasterOptions master;
  bool busy = false;  // a copy job works, started at the machine's own panel
};

void usage() {
  std::fprintf(stderr,
               "usage: portwatch-sim --bus DIR --name NAME [--profile P] [--pid N] [--machine-id ID]\n"
               "                     [--nickname TEXT] [--logs N] [--unplug-after S]\n"
               "                     [--jobs yes|no] [--job-seconds S] [--frame-log FILE] [--dump-logs FILE]\n"
               "                     [--master-image FILE | --master-usb-device NAME] [--master-delay S] [--no-master]\n"
               "                     [--refuse-master N]\n"
               "                     [--busy yes|no]\n"
               "profiles:");
  for (const std::string& p : sim_profile_names()) std::fprintf(stderr, " %s", p.c_str());
  std::fprintf(stderr, "\n");
}

// The name becomes part of a file name. '/' would lead out of the bus folder, and '-' is refused
// because it separates the IDs from the name in VVVV-PPPP-NAME.hid.
bool valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return false;
  return true;
}

// Bounded, so the conversions to whole numbers that follow stay defined.
bool parse_number(const char* text, double limit, double* out) {
  char* end = nullptr;
  // strtod reports overflow through errno alone and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  double v = std::strtod(text, &end);
  // Refuses out-of-range values, empty text and anything left after the number, so "5s" fails. The
  // range test is written as a negation so that "nan", for which both comparisons are false, is
  // refused too.
  if (errno || end == text || *end || !(v >= 0 && v <= limit)) return false;
  *out = v;
  return true;
}

// Also the limit for --refuse-master.
constexpr double MAX_LOGS = 1000000;               // whole records only
constexpr double MAX_UNPLUG_SECONDS = 1000000000;  // some 31 years
constexpr double MAX_JOB_SECONDS = 3600;
constexpr double MAX_MASTER_DELAY_SECONDS = 3600;

// Fills o from the command line and returns false after printing the reason; main then shows the
// usage and exits with 2. Later options overwrite earlier ones. Trailing slashes are cut from the
// bus folder, so "/tmp/bus//" becomes "/tmp/bus", while "/" stays.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage();
      std::exit(0);
    }
    if (arg == "--no-master") {
      o.master.no_master = true;
      continue;
    }
    // Options without a value must be handled above this point, as everything below takes the next
    // argument as its value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "portwatch-sim: %s needs a value\n", arg.c_str());
      return false;
    }
    const char* value = argv[++i];
    double number = 0;
    // The value checks are part of the branch conditions, so a bad value matches no branch and
    // ends in the "bad option" message. --logs 2.5 parses as a number but differs from its whole
    // part 2, and so ends there as well.
    if (arg == "--bus") o.bus = value;
    else if (arg == "--name") o.name = value;
    else if (arg == "--profile") o.profile = value;
    else if (arg == "--machine-id") o.machine_id = value;
    else if (arg == "--nickname") o.nickname = value, o.nickname_given = true;
    else if (arg == "--pid") {
      char* end = nullptr;
      // Base 0 takes 0x1234 as well as decimal; a leading 0 means octal.
      unsigned long v = std::strtoul(value, &end, 0);
      if (end == value || *end || v > 0xFFFF) {
        std::fprintf(stderr, "portwatch-sim: bad product ID %s\n", value);
        return false;
      }
      o.product_id = uint16_t(v);
    } else if (arg == "--logs" && parse_number(value, MAX_LOGS, &number) && number == double(long(number)))
      o.logs = long(number);
    else if (arg == "--unplug-after" && parse_number(value, MAX_UNPLUG_SECONDS, &number)) o.unplug_after = number;
    else if (arg == "--jobs" && (std::strcmp(value, "yes") == 0 || std::strcmp(value, "no") == 0))
      o.jobs = value[0] == 'y' ? 1 : 0;
    else if (arg == "--job-seconds" && parse_number(value, MAX_JOB_SECONDS, &number) && number > 0)
      o.job_seconds = number;
    else if (arg == "--frame-log" && *value) o.frame_log = value;
    else if (arg == "--dump-logs" && *value) o.dump_logs = value;
    else if (arg == "--master-image" && *value) o.master.image = value;
    else if (arg == "--master-usb-device" && *value) o.master.usb_device = value;
    else if (arg == "--master-delay" && parse_number(value, MAX_MASTER_DELAY_SECONDS, &number))
      o.master.delay_ms = uint32_t(number * 1000.0);
    else if (arg == "--refuse-master" && parse_number(value, MAX_LOGS, &number) && number == double(long(number)))
      o.master.refusals = uint32_t(number);
    else if (arg == "--busy" && (std::strcmp(value, "yes") == 0 || std::strcmp(value, "no") == 0))
      o.busy = value[0] == 'y';
    else {
      std::fprintf(stderr, "portwatch-sim: bad option %s %s\n", arg.c_str(), value);
      return false;
    }
  }
  if (o.bus.empty() || !valid_name(o.name)) {
    std::fprintf(stderr, "portwatch-sim: --bus and --name (of A-Z a-z 0-9 _ .) are needed\n");
    return false;
  }
  if (!o.master.image.empty() && !o.master.usb_device.empty()) {
    std::fprintf(stderr, "portwatch-sim: --master-image and --master-usb-device exclude each other\n");
    return false;
  }
  while (o.bus.size() > 1 && o.bus.back() == '/') o.bus.pop_back();
  return true;
}

// True when a running simulator already takes connections at path.
bool already_listening(const std::string& path) {
  // Non-blocking, so a simulator that is slow to accept cannot hold up the start of this one.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  bool answered = false;
  if (path.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, path.data(), path.size());
    // EAGAIN means the listener's queue is full, so somebody does listen there. A socket file left
    // behind by a process that has ended refuses the connection and counts as free.
    answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno == EAGAIN;
  }
  ::close(fd);
  return answered;
}

// The PC's 65-byte report out; a reader that stopped reading loses it.
void send_report(int fd, const uint8_t* report) {
  // At most 50 waits of 20 ms, so a stuck reader holds the loop for about a second per report
  // before the report is dropped.
  for (int tries = 0; tries < 50; ++tries) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would end
    // the simulator.
    ssize_t n = ::send(fd, report, REPORT, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
}

// One finished copy job per record, a minute apart, on the ports in turn.
std::vector<uint8_t> make_log_record(const SimProfile& profile, uint32_t number) {
  // Keeps the modulo below from dividing by zero for a profile without a port count. With 16
  // ports, record 125 gets port 125 % 16 + 1 = 14 and the time 8 + 125 / 60 % 12 = 10 hours, 125 %
  // 60 = 5 minutes: 10:05. Hours stay within 8 to 19, and the times repeat after 720 records.
  const uint16_t ports = profile.maxDeviceQty ? profile.maxDeviceQty : 16;
  using F = SimLogField;
  SimLogRecordWriter r(profile.log_record_256());
  r.set(F::NUMBER, number)
      .set(F::PORT, number % ports + 1)
      .set_time(2026, 12, 18, int(8 + number / 60 % 12), int(number % 60), 0)
      .set(F::TARGET_TYPE, 1)
      .set(F::FUNCTION, 1)
      .set(F::CAPACITY, 0x00EE0000u)
      .set(F::DATA_SIZE, 0x00200000u)
      .set(F::READ_SPEED, 40000)
      .set(F::WRITE_SPEED, 30000)
      .set(F::RUN_TIME, 75)
      .set_text("SIM USB DRIVE");
  return r.take();
}

// The log records --logs asks for, numbered from the profile's first number.
void fill_logs(SimMachine& machine, long count) {
  machine.log_records.clear();
  for (long i = 0; i < count; ++i) {
    SimLogRecord r;
    r.number = machine.profile.log_start_no + uint32_t(i);
    r.raw = make_log_record(machine.profile, r.number);
    machine.log_records.push_back(std::move(r));
  }
}

// One line of hex bytes per frame the machine received.
void log_frames(SimMachine& machine, std::FILE* file) {
  if (file) {
    for (const std::vector<uint8_t>& frame : machine.frames) {
      std::string line;
      line.reserve(frame.size() * 3 + 1);
      // A space, two digits and the closing zero byte.
      char hex[4];
      for (size_t i = 0; i < frame.size(); ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", frame[i]);
        line += hex;
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), file);
    }
    std::fflush(file);
  }
  machine.frames.clear();  // a machine that runs for days keeps no history
}

}  // namespace

// The records the machine holds at start, raw and in order, for outside checks.
bool dump_log_records(const SimMachine& machine, const std::string& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  // After a failed write the remaining records are skipped, but the file is still closed below.
  bool ok = true;
  for (const SimLogRecord& r : machine.log_records)
    ok = ok && std::fwrite(r.raw.data(), 1, r.raw.size(), out) == r.raw.size();
  // fclose stands first so that it runs in any case; it also reports errors in writing out
  // buffered data.
  return std::fclose(out) == 0 && ok;
}

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    usage();
    return 2;
  }
  const SimProfile* base = find_sim_profile(o.profile);
  if (!base) {
    std::fprintf(stderr, "portwatch-sim: no profile %s\n", o.profile.c_str());
    usage();
    return 2;
  }
  // A copy, so the options change this machine and leave the profile found by name as it was.
  SimProfile profile = *base;
  if (!o.machine_id.empty()) profile.machine_id = o.machine_id;
  if (o.nickname_given) profile.nickname = o.nickname;
  // The next number follows the last record fill_logs makes: with --logs 3 the records take start,
  // start + 1 and start + 2, and the next is start + 3.
  if (o.logs >= 0) profile.log_next_no = profile.log_start_no + uint32_t(o.logs);
  SimMachine machine(profile);
  if (o.logs >= 0) fill_logs(machine, o.logs);
  if (o.busy) {
    machine.current_status.function = 1;  // copy
    machine.current_status.state = 4;     // working, for as long as the machine runs
  }
  if (!o.dump_logs.empty() && !dump_log_records(machine, o.dump_logs)) {
    std::fprintf(stderr, "portwatch-sim: cannot write the log records to %s\n", o.dump_logs.c_str());
    return 2;
  }
  const bool pc_jobs = (profile.flag_byte2 & 0x08) != 0;
  // --jobs yes turns jobs on for any profile and --jobs no keeps them off; without the option the
  // profile's flag decides.
  if (o.jobs == 1 || (o.jobs < 0 && pc_jobs)) machine.enable_jobs(SimJobTiming::for_working_seconds(o.job_seconds));
  SimMaster master(machine, o.master);
  if (!master.stick_refused().empty()) {
    std::fprintf(stderr, "portwatch-sim: --master-usb-device refused: %s\n", master.stick_refused().c_str());
    return 2;
  }
  std::FILE* frame_log = nullptr;
  if (!o.frame_log.empty()) {
    frame_log = std::fopen(o.frame_log.c_str(), "ab");
    if (!frame_log) {
      std::fprintf(stderr, "portwatch-sim: cannot open %s: %s\n", o.frame_log.c_str(), std::strerror(errno));
      return 1;
    }
  }

  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x-%04x-", unsigned(portwatch::kVendorId), unsigned(o.product_id));
  std::string path = o.bus + "/" + ids + o.name + ".hid";
  // Bound and listening under a name no one watches, then renamed into place:
  // the program never sees the socket before it takes connections.
  std::string temporary = o.bus + "/." + o.name + "." + std::to_string(::getpid()) + ".tmp";

  // ppoll puts this mask in force just for the length of its wait, so the signals are taken there
  // and not between the test of stop_requested and the sleep.
  const sigset_t waiting_mask = take_stop_signals_only_while_waiting(on_stop_signal);

  struct stat folder {};
  if (::stat(o.bus.c_str(), &folder) != 0 && errno == ENOENT) ::mkdir(o.bus.c_str(), 0755);
  // Must come before the rename below, which replaces an existing file without asking and would
  // take the path from a running machine.
  if (already_listening(path)) {
    std::fprintf(stderr, "portwatch-sim: a machine already answers on %s\n", path.c_str());
    return 1;
  }
  // The steps below run in this order and stop at the first failure, whose errno the message
  // prints. The rename also replaces a dead socket file left at path.
  int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ::unlink(temporary.c_str());
  if (listener < 0 || bind_unix_path(listener, temporary.c_str()) != 0 || ::listen(listener, 4) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "portwatch-sim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return 1;
  }
  std::fprintf(stderr, "portwatch-sim: %s (%s, %s) on %s\n", o.name.c_str(), profile.name.c_str(),
               profile.machine_id.c_str(), path.c_str());

  const int64_t started = int64_t(current_clock().tick_ms());
  // 64 bits are needed: the largest --unplug-after gives 10^12 milliseconds.
  const int64_t unplug_at = o.unplug_after >= 0 ? started + int64_t(o.unplug_after * 1000.0) : -1;
  int connection = -1;
  std::unique_ptr<SimHidAdapter> adapter;
  while (!stop_requested) {
    // Asleep until a report or a connection comes, a late reply falls due or
    // the unplug time is reached.
    int64_t wait_ms = -1;
    // The wait is the shortest of three: 2 ms while a reply is pending, the master's due time and
    // the time left to the unplugging. It stays -1, without limit, if none applies.
    if (machine.reply_waiting()) wait_ms = 2;
    master.poll();
    if (!master.last_error.empty()) {
      std::fprintf(stderr, "portwatch-sim: master: %s\n", master.last_error.c_str());
      // Cleared so that one error is not printed again on every turn.
      master.last_error.clear();
    }
    const int64_t master_due = master.due_in_ms();
    if (master_due >= 0 && (wait_ms < 0 || master_due < wait_ms)) wait_ms = master_due;
    if (unplug_at >= 0) {
      int64_t left = unplug_at - int64_t(current_clock().tick_ms());
      if (left <= 0) break;
      if (wait_ms < 0 || left < wait_ms) wait_ms = left;
    }
    timespec timeout{time_t(wait_ms / 1000), long(wait_ms % 1000) * 1000000L};
    // While a client is connected the listener is not watched, so a second client waits in the
    // queue until the first has left.
    pollfd p{connection >= 0 ? connection : listener, POLLIN, 0};
    // For 1500 ms the timeout is 1 s and 500000000 ns. At -1 its fields make no sense, so a null
    // pointer is passed instead.
    int ready = ::ppoll(&p, 1, wait_ms < 0 ? nullptr : &timeout, &waiting_mask);
    if (ready < 0 && errno != EINTR) break;
    if (connection < 0) {
      if (ready > 0 && (p.revents & POLLIN)) {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A new adapter for each connection, so none of its state passes from one client to the
        // next.
        if (connection >= 0) adapter = std::make_unique<SimHidAdapter>(machine);
      }
      continue;
    }
    if (ready > 0) {
      // One byte more than a report. With MSG_TRUNC recv returns the datagram's real length, so a
      // longer one shows as more than 65 and is not mistaken for a report.
      uint8_t datagram[REPORT + 1];
      ssize_t n = ::recv(connection, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
      // A result of 0 is either an empty datagram or the end of the connection; the hangup flag
      // tells them apart.
      bool closed = (n < 0 && errno != EAGAIN && errno != EINTR) || (n == 0 && (p.revents & (POLLHUP | POLLERR)));
      if (closed) {
        ::close(connection);
        connection = -1;
        adapter.reset();
        continue;
      }
      // Datagrams of other lengths are dropped without a message.
      if (n == ssize_t(REPORT)) adapter->write_report(datagram);
      log_frames(machine, frame_log);
    }
    // Replies, also late ones that fall due while nothing comes in.
    uint8_t out[REPORT];
    while (adapter->read_report(out)) send_report(connection, out);
  }

  ::unlink(path.c_str());
  if (connection >= 0) ::close(connection);
  ::close(listener);
  if (frame_log) std::fclose(frame_log);
  return 0;
}
