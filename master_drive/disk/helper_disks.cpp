// The helper-backed disk layer (see helper_disks.h).
#include "master_drive/disk/helper_disks.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "common/clock.h"
#include "common/files.h"
#include "common/pending_events.h"
#include "master_drive/disk/helper_protocol.h"

namespace {

// Turns each disk step into one request line for a privileged child process and waits for the
// final answer. Steps on a checked disk go through ask_disk, which adds the identity from the
// token; ask starts the child on demand, writes the line and reads until an answer, the end of
// output or the timeout. The child, its pipe ends and the unread text in pending are shared by the
// requests. After stop the next request starts a new child, which holds no token until check_mark
// runs again. HelperHeld carries no data: its type alone marks the tokens of this layer.
struct HelperHeld : VerifiedDisk::Held {};

constexpr int step_timeout_ms = 60000;
// Longer than the 120000 ms that the helper's side gives mkfs, so that its own timeout error
// arrives before this side gives up.
constexpr int format_timeout_ms = 150000;
// The first request waits while pkexec asks the operator.
constexpr int first_timeout_ms = 300000;

// Writes to the helper without SIGPIPE: a helper that ended must not end
// the program.
bool send_to_helper(int fd, const std::string& text) {
  // The SIGPIPE of a failed write goes to the writing thread, so blocking it here leaves only
  // EPIPE to handle.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  const bool ok = write_all(fd, text.data(), text.size());
  // Takes the pending SIGPIPE away without waiting; it would otherwise be delivered as soon as the
  // old mask is back.
  if (!ok && errno == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

}  // namespace

HelperDisks::HelperDisks(std::vector<std::string> command) : command(std::move(command)) {}

HelperDisks::~HelperDisks() {
  stop();
}

// Does nothing when a helper runs. On failure both pipes are closed and pid is -1, so the next
// request tries again.
bool HelperDisks::start(std::string& why) {
  // A helper that ended by itself still counts as running here; ask notices it when the write
  // fails or the output ends.
  if (pid > 0) return true;
  // 0 means the old helper still runs and stays noted; any other result means it was reaped or is
  // no longer our child.
  if (lingering > 0 && waitpid(lingering, nullptr, WNOHANG) != 0) lingering = -1;
  // posix_spawn searches no PATH, so the program must be an absolute path; an empty word counts as
  // a program that was not found.
  bool complete = !command.empty() && !command[0].empty() && command[0][0] == '/';
  for (const std::string& a : command) complete = complete && !a.empty();
  if (!complete) {
    why = "The disk helper (or pkexec) cannot be found.";
    return false;
  }
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // The privileged child gets only its three standard streams, even if other code opened
  // descriptors without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // pkexec needs the desktop's environment to find the agent; the helper
  // itself gets pkexec's clean one.
  extern char** environ;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, command[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must go: while this process held out_pipe[1] open, read would not report the
  // end of the helper's output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    pid = -1;
    why = std::string("The disk helper cannot start: ") + strerror(rc);
    return false;
  }
  to_helper = in_pipe[1];
  from_helper = out_pipe[0];
  // ask reads after each poll, even one that timed out, and must not block there.
  fcntl(from_helper, F_SETFL, O_NONBLOCK);
  pending.clear();
  return true;
}

// Closing the input is the signal to end: the helper's loop sees the end of its requests. The wait
// takes at most 250 times 20 ms, about 5 seconds.
void HelperDisks::stop() {
  if (to_helper >= 0) close(to_helper);
  if (from_helper >= 0) close(from_helper);
  to_helper = from_helper = -1;
  if (pid > 0) {
    int status = 0;
    for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    // Once the loop has reaped the child, this call returns -1 and not 0, so the branch is entered
    // only for a child that still runs.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      // A helper pkexec runs as root cannot be signalled from here; it ends
      // by itself once its step returns and it reads the closed input, so it
      // is reaped later instead of the window waiting on a stuck disk.
      if (kill(pid, SIGTERM) == 0) waitpid(pid, &status, 0);
      else lingering = pid;
    }
  }
  pid = -1;
}

// Passes debug lines on and collects drive lines until a final answer comes. An error answer
// leaves the helper running; a refusal, a timeout or the end of its output leads to stop.
DiskResult HelperDisks::ask(const std::string& request, int timeout_ms, std::vector<std::string>* values,
                            std::vector<std::vector<std::string>>* lines) {
  std::string why;
  // Must be read before start sets pid. A first scan then waits max(60000, 300000) = 300000 ms.
  bool first = pid <= 0;
  if (!start(why)) return disk_failure(DiskStatus::refused, why);
  if (first) timeout_ms = std::max(timeout_ms, first_timeout_ms);
  if (!send_to_helper(to_helper, request + "\n")) {
    stop();
    return disk_failure(DiskStatus::refused, "The disk helper ended (was the password refused?).");
  }
  const uint32_t started = system_clock().tick_ms();
  for (;;) {
    size_t at;
    // One read may bring several lines or half a line; what follows the last newline stays in
    // pending.
    while ((at = pending.find('\n')) != std::string::npos) {
      std::string answer = pending.substr(0, at);
      pending.erase(0, at + 1);
      std::vector<std::string> words = split_words(answer);
      if (words.empty()) continue;
      if (words[0] == "debug") {
        debug(answer.size() > 6 ? answer.substr(6) : "");
      } else if (words[0] == "drive") {
        if (lines) lines->push_back(words);
      } else if (words[0] == "ok") {
        if (values) values->assign(words.begin() + 1, words.end());
        return {};
      } else if (words[0] == "error" && words.size() >= 2) {
        std::optional<DiskStatus> status = parse_status(words[1]);
        // Position 6 is just behind "error ", so the blank found ends the status word: "error S no
        // room" gives the text "no room". An unknown status word becomes io_error.
        size_t text_at = answer.find(' ', 6);
        std::string text = text_at == std::string::npos ? "" : answer.substr(text_at + 1);
        return disk_failure(status.value_or(DiskStatus::io_error), text);
      } else if (words[0] == "refused") {
        stop();  // the helper ends after a refusal
        return disk_failure(DiskStatus::refused,
                            "The disk helper refused: " + (answer.size() > 8 ? answer.substr(8) : std::string()));
      }
    }
    // The unsigned subtraction survives a wrap of the tick counter: started at 0xFFFFFFF0 and now
    // at 0x10 gives 32 ms.
    const int64_t left = int64_t(timeout_ms) - int64_t(uint32_t(system_clock().tick_ms() - started));
    if (left <= 0) {
      stop();
      return disk_failure(DiskStatus::tool_failed, "The disk helper did not answer.");
    }
    pollfd p{from_helper, POLLIN, 0};
    // At most 20 ms per round, so that run_pending_events keeps being called during a long wait.
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
    char buffer[4096];
    ssize_t n = read(from_helper, buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      stop();
      return disk_failure(DiskStatus::refused, "The disk helper ended (was the password refused?).");
    }
    run_pending_events();
  }
}

// Builds a line such as "probe 8:16 42 0A0B0C0D" from the token, never from a device name.
DiskResult HelperDisks::ask_disk(VerifiedDisk& disk, const std::string& step, const std::string& extra,
                                 int timeout_ms, std::vector<std::string>* values) {
  if (!held_of<HelperHeld>(disk)) return disk_failure(DiskStatus::refused, "The token was not made by this disk layer.");
  std::string request = step + " " + identity_words(disk.drive().device_number, disk.drive().diskseq, disk.mark());
  if (!extra.empty()) request += " " + extra;
  return ask(request, timeout_ms, values);
}

// The drive lines are dropped; what counts is that the helper is started and has answered before
// the first real step.
DiskResult HelperDisks::begin_preparation() {
  return ask("scan", step_timeout_ms);
}

void HelperDisks::end_preparation() {
  // Without the test ask would start a new helper only to end it.
  if (pid > 0) ask("end", step_timeout_ms);
  stop();
}

// An empty table may also mean a failed scan; the reason goes only to the debug lines.
std::vector<DriveEntry> HelperDisks::scan_usb_drives() {
  std::vector<std::vector<std::string>> lines;
  std::vector<DriveEntry> table;
  DiskResult r = ask("scan", step_timeout_ms, nullptr, &lines);
  if (!r.ok()) {
    debug("scan: " + r.message);
    return table;
  }
  for (const auto& words : lines) {
    DriveEntry e;
    if (parse_drive_line(words, e)) table.push_back(e);
  }
  return table;
}

DiskResult HelperDisks::check_mark(const DriveEntry& entry, const MasterMark& mark,
                                   std::unique_ptr<VerifiedDisk>& token) {
  token.reset();
  DiskResult r = ask("check " + identity_words(entry.device_number, entry.diskseq, mark), step_timeout_ms);
  // The helper keeps a token of its own for this disk and compares later requests with it, so
  // checking another disk makes earlier tokens useless.
  if (r.ok()) token = make_token(entry, mark, std::make_unique<HelperHeld>());
  // A refusal of the check means the disk is not the master.
  else if (r.status == DiskStatus::refused) r.status = DiskStatus::mark_mismatch;
  return r;
}

DiskResult HelperDisks::wipe_and_partition(VerifiedDisk& disk, FileSystemKind kind, uint32_t partition_mb,
                                           uint64_t& partition_bytes) {
  partition_bytes = 0;
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "wipe", std::string(file_system_name(kind)) + " " + std::to_string(partition_mb),
                          step_timeout_ms, &v);
  if (r.ok() && v.size() == 1) partition_bytes = strtoull(v[0].c_str(), nullptr, 10);
  return r;
}

DiskResult HelperDisks::has_partition(VerifiedDisk& disk, bool& present) {
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "has-partition", "", step_timeout_ms, &v);
  present = r.ok() && v.size() == 1 && v[0] == "1";
  return r;
}

DiskResult HelperDisks::format_partition(VerifiedDisk& disk, FileSystemKind kind, const std::string& label) {
  // Requests are split at blanks, so the label travels in hexadecimal; an empty one is sent as "x"
  // and still counts as a word.
  return ask_disk(disk, "format", std::string(file_system_name(kind)) + " " + hex_text(label), format_timeout_ms);
}

DiskResult HelperDisks::probe_volume(VerifiedDisk& disk, VolumeInfo& info) {
  info = VolumeInfo{};
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "probe", "", step_timeout_ms, &v);
  if (r.ok()) {
    std::optional<std::string> fs = v.size() == 2 ? unhex_text(v[0]) : std::nullopt;
    std::optional<std::string> label = v.size() == 2 ? unhex_text(v[1]) : std::nullopt;
    // An empty label arrives as "x" and decodes to an empty text, so a missing value here means a
    // malformed answer.
    if (!fs || !label) return disk_failure(DiskStatus::io_error, "The disk helper gave a damaged answer.");
    info.fs_name = *fs;
    info.label = *label;
  }
  return r;
}

DiskResult HelperDisks::mount_volume(VerifiedDisk& disk) {
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "mount", "", step_timeout_ms, &v);
  if (r.ok()) {
    std::optional<std::string> folder = v.size() == 1 ? unhex_text(v[0]) : std::nullopt;
    if (!folder || folder->empty()) return disk_failure(DiskStatus::io_error, "The disk helper gave a damaged answer.");
    // The mount was made by the helper; this copies its folder into the token on this side.
    set_mount_folder(disk, *folder);
  }
  return r;
}

DiskResult HelperDisks::free_space(VerifiedDisk& disk, uint64_t& bytes) {
  bytes = 0;
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "free", "", step_timeout_ms, &v);
  if (r.ok() && v.size() == 1) bytes = strtoull(v[0].c_str(), nullptr, 10);
  return r;
}

DiskResult HelperDisks::check_copy_source(VerifiedDisk& disk, const std::string& source) {
  // Hexadecimal doubles the length and the helper takes lines of up to 8192 characters, so a path
  // may have a little over 4000 bytes.
  return ask_disk(disk, "source", hex_text(source), step_timeout_ms);
}

std::string HelperDisks::shown_label_entry(VerifiedDisk& disk) {
  std::vector<std::string> v;
  DiskResult r = ask_disk(disk, "label-entry", "", step_timeout_ms, &v);
  std::optional<std::string> name = r.ok() && v.size() == 1 ? unhex_text(v[0]) : std::nullopt;
  return name.value_or("");
}

DiskResult HelperDisks::flush_volume(VerifiedDisk& disk) {
  return ask_disk(disk, "flush", "", step_timeout_ms);
}

DiskResult HelperDisks::unmount_volume(VerifiedDisk& disk) {
  DiskResult r = ask_disk(disk, "unmount", "", step_timeout_ms);
  if (r.ok()) set_mount_folder(disk, "");
  return r;
}

DiskResult HelperDisks::eject_disk(VerifiedDisk& disk) {
  return ask_disk(disk, "eject", "", step_timeout_ms);
}
