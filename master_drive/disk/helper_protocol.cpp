// The disk helper's line protocol and its request loop (see helper_protocol.h).
#include "master_drive/disk/helper_protocol.h"
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "master_drive/disk/disk_rules.h"

// Encodes and decodes the request and answer lines and runs the helper's loop over them.
// run_master_disk_helper checks how it was started and hands each line, split into words, to
// HelperSession::handle, which checks the words, the disk and the token before it calls the disk
// layer. A session holds at most one token: check makes it, and the later disk steps are taken
// only for that disk and mark. A refusal ends the loop, an error answer does not. Both ends of the
// pipes use the text functions, so an encoder and its parser must change together.
std::string hex_text(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "x";
  // Unsigned, so that a byte such as 0xE9 gives the digits 14 and 9 and not a negative index.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> unhex_text(const std::string& word) {
  // The x and whole pairs make an odd length: "x4142" has 5 characters and gives "AB", and "x"
  // alone is the empty text.
  if (word.empty() || word[0] != 'x' || word.size() % 2 != 1) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 1; i < word.size(); i += 2) {
    int hi = digit(word[i]), lo = digit(word[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Several blanks count as one and no empty word comes out, which is why an empty text needs its
// "x".
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

namespace {

bool parse_mark(const std::string& word, MasterMark& mark) {
  std::optional<std::string> bytes = unhex_text("x" + word);
  // The mark travels without an x. Eight digits make the four bytes read below, so the length must
  // be checked before they are indexed.
  if (word.size() != 8 || !bytes) return false;
  for (size_t i = 0; i < 4; ++i) mark[i] = static_cast<uint8_t>((*bytes)[i]);
  return true;
}

std::string mark_hex(const MasterMark& mark) {
  return hex_text(std::string(mark.begin(), mark.end())).substr(1);
}

// A line break inside a message would be taken for the end of the answer, and the rest for another
// one.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string identity_words(uint64_t device_number, uint64_t diskseq, const MasterMark& mark) {
  return device_number_text(static_cast<dev_t>(device_number)) + " " + std::to_string(diskseq) + " " + mark_hex(mark);
}

std::string drive_line(const DriveEntry& e) {
  return "drive " + hex_text(e.kernel_name) + " " + device_number_text(static_cast<dev_t>(e.device_number)) + " " +
         std::to_string(e.diskseq) + " " + std::to_string(e.size_bytes) + " " +
         std::to_string(e.drive_bytes_per_sector) + " " + (e.removable ? "1" : "0") + " " + (e.usb ? "1" : "0") +
         " " + hex_text(e.drive_fs_name) + " " + hex_text(e.drive_label);
}

// Reads the ten words by position, in the order drive_line writes them. On false the entry may be
// partly filled, so the caller must drop it.
bool parse_drive_line(const std::vector<std::string>& w, DriveEntry& e) {
  if (w.size() != 10 || w[0] != "drive") return false;
  std::optional<std::string> name = unhex_text(w[1]), fs = unhex_text(w[8]), label = unhex_text(w[9]);
  uint64_t block = 0;
  dev_t device = 0;
  if (!name || !fs || !label || !parse_device_number(w[2], device) || !parse_u64(w[3], e.diskseq) ||
      !parse_u64(w[4], e.size_bytes) || !parse_u64(w[5], block) || block > 65536)
    return false;
  e.device_number = device;
  e.kernel_name = *name;
  e.drive_bytes_per_sector = static_cast<uint32_t>(block);
  e.removable = w[6] == "1";
  e.usb = w[7] == "1";
  e.drive_fs_name = *fs;
  e.drive_label = *label;
  fill_drive_arithmetic(e);
  return true;
}

std::optional<FileSystemKind> parse_file_system(const std::string& word) {
  for (FileSystemKind k : {FileSystemKind::FAT32, FileSystemKind::FAT, FileSystemKind::EXFAT, FileSystemKind::NTFS})
    if (word == file_system_name(k)) return k;
  return std::nullopt;
}

std::optional<DiskStatus> parse_status(const std::string& word) {
  // Relies on refused being the last status and on values that run from 0 without gaps.
  for (int i = 0; i <= static_cast<int>(DiskStatus::refused); ++i)
    if (word == disk_status_name(static_cast<DiskStatus>(i))) return static_cast<DiskStatus>(i);
  return std::nullopt;
}

namespace {

// The helper's state for one preparation.
class HelperSession {
 public:
  HelperSession(const CandidatePolicy& policy, const LinuxDiskOptions& options, FILE* out)
      : disks(policy, options), policy(policy), out(out) {
    // Lines reported while a step runs reach the program ahead of that step's final answer.
    disks.set_debug_sink([this](const std::string& line) { write("debug " + one_line(line)); });
  }

  // False when the request was refused (the helper then ends).
  bool handle(const std::vector<std::string>& w, bool& finished);

 private:
  void write(const std::string& line) {
    fputs(line.c_str(), out);
    fputc('\n', out);
    // Output to a pipe is buffered in blocks; without the flush the program would wait for an
    // answer that was never sent.
    fflush(out);
  }
  bool refuse(const std::string& why) {
    write("refused " + one_line(why));
    return false;
  }
  void answer(const DiskResult& r, const std::string& values = "") {
    if (r.ok()) write(values.empty() ? "ok" : "ok " + values);
    else write(std::string("error ") + disk_status_name(r.status) + " " + one_line(r.message));
  }

  LinuxDisks disks;
  const CandidatePolicy& policy;
  FILE* out;
  // Declared after disks and so destroyed before it, because the token's debug sink points into
  // disks. Its destruction also takes down a mount that is still there.
  std::unique_ptr<VerifiedDisk> token;
};

// Checks in a fixed order: the shape of the request, its numbers, the disk as the system shows it
// now, the token, and last the step's own arguments.
bool HelperSession::handle(const std::vector<std::string>& w, bool& finished) {
  if (w.empty()) return refuse("An empty request.");
  const std::string& step = w[0];
  if (step == "end" && w.size() == 1) {
    // Dropped before the answer, so a mount left over is dealt with by the time the program reads
    // "ok".
    token.reset();
    write("ok");
    finished = true;
    return true;
  }
  if (step == "scan" && w.size() == 1) {
    for (const DriveEntry& e : disks.scan_usb_drives()) write(drive_line(e));
    write("ok");
    return true;
  }
  struct Shape {
    const char* name;
    // Counts the step itself and the three identity words, so "wipe" with a file system and a size
    // has 1 + 3 + 2 = 6.
    size_t words;
  };
  static const Shape shapes[] = {{"check", 4},   {"wipe", 6},  {"has-partition", 4}, {"format", 6},
                                 {"probe", 4},   {"mount", 4}, {"free", 4},          {"source", 5},
                                 {"label-entry", 4}, {"flush", 4}, {"unmount", 4},   {"eject", 4}};
  const Shape* shape = nullptr;
  for (const Shape& s : shapes)
    if (step == s.name) shape = &s;
  if (!shape) return refuse("Unknown request \"" + step + "\".");
  if (w.size() != shape->words) return refuse("The request \"" + step + "\" takes other arguments.");
  dev_t device = 0;
  uint64_t diskseq = 0;
  MasterMark mark{};
  if (!parse_device_number(w[1], device)) return refuse("\"" + w[1] + "\" is no device number.");
  if (!parse_u64(w[2], diskseq)) return refuse("\"" + w[2] + "\" is no diskseq.");
  if (!parse_mark(w[3], mark)) return refuse("\"" + w[3] + "\" is no mark of 4 bytes.");

  // The device must be a candidate now, with that diskseq.
  std::vector<std::string> rejected;
  bool candidate = false, stale = false;
  // Looked up anew for each request, so a disk that was replugged or mounted elsewhere since the
  // last step is noticed. A request with diskseq 42 for a device now at 43 is stale.
  for (const SysDisk& c : candidate_disks(policy, disks.settings().mount_base, &rejected)) {
    if (c.device != device) continue;
    if (c.diskseq == diskseq) candidate = true;
    else stale = true;
  }
  if (stale) return refuse("The diskseq " + w[2] + " of " + w[1] + " is stale: the disk was plugged again.");
  if (!candidate) return refuse("The device " + w[1] + " is not a candidate master disk.");

  if (step == "check") {
    DriveEntry entry;
    entry.device_number = device;
    entry.diskseq = diskseq;
    for (const DriveEntry& e : disks.scan_usb_drives())
      if (e.device_number == device) entry = e;
    // Differs only when the disk was replugged between the candidate lookup and this scan; a disk
    // the scan did not list keeps the requested values.
    if (entry.diskseq != diskseq) return refuse("The disk " + w[1] + " changed during the check.");
    token.reset();
    DiskResult r = disks.check_mark(entry, mark, token);
    // A wrong, exchanged or vanished disk ends the helper, while a disk that merely cannot be
    // opened gives an error and lets the program ask again.
    if (r.status == DiskStatus::mark_mismatch || r.status == DiskStatus::identity_changed ||
        r.status == DiskStatus::not_found)
      return refuse(r.message);
    answer(r);
    return true;
  }
  // Every later step: the disk whose mark this helper read, and that mark.
  if (!token || token->drive().device_number != device || token->drive().diskseq != diskseq)
    return refuse("The disk " + w[1] + " with diskseq " + w[2] + " was not checked by this helper.");
  if (token->mark() != mark) return refuse("The mark " + w[3] + " is not the mark that was checked.");
  VerifiedDisk& disk = *token;
  if (step == "wipe") {
    std::optional<FileSystemKind> kind = parse_file_system(w[4]);
    uint64_t mb = 0;
    if (!kind) return refuse("\"" + w[4] + "\" is no file system of the format table.");
    // The bound comes before the cast to 32 bits, which would silently cut a larger number.
    if (!parse_u64(w[5], mb) || mb > 0xFFFFFFFF) return refuse("\"" + w[5] + "\" is no partition size.");
    uint64_t bytes = 0;
    DiskResult r = disks.wipe_and_partition(disk, *kind, static_cast<uint32_t>(mb), bytes);
    answer(r, std::to_string(bytes));
  } else if (step == "has-partition") {
    bool present = false;
    DiskResult r = disks.has_partition(disk, present);
    answer(r, present ? "1" : "0");
  } else if (step == "format") {
    std::optional<FileSystemKind> kind = parse_file_system(w[4]);
    std::optional<std::string> label = unhex_text(w[5]);
    if (!kind) return refuse("\"" + w[4] + "\" is no file system of the format table.");
    if (!label) return refuse("The label is not in hexadecimal.");
    // A bad label ends the helper here; the same test inside format_partition would only give an
    // error answer.
    std::string problem = volume_label_problem(*kind, *label);
    if (!problem.empty()) return refuse(problem);
    answer(disks.format_partition(disk, *kind, *label));
  } else if (step == "probe") {
    VolumeInfo info;
    DiskResult r = disks.probe_volume(disk, info);
    answer(r, hex_text(info.fs_name) + " " + hex_text(info.label));
  } else if (step == "mount") {
    DiskResult r = disks.mount_volume(disk);
    answer(r, hex_text(disk.mount_folder()));
  } else if (step == "free") {
    uint64_t bytes = 0;
    DiskResult r = disks.free_space(disk, bytes);
    answer(r, std::to_string(bytes));
  } else if (step == "source") {
    std::optional<std::string> path = unhex_text(w[4]);
    if (!path) return refuse("The source path is not in hexadecimal.");
    answer(disks.check_copy_source(disk, *path));
  } else if (step == "label-entry") {
    // This step has no failure answer: no entry and a failed lookup both give "ok x".
    write("ok " + hex_text(disks.shown_label_entry(disk)));
  } else if (step == "flush") {
    answer(disks.flush_volume(disk));
  } else if (step == "unmount") {
    answer(disks.unmount_volume(disk));
  } else if (step == "eject") {
    answer(disks.eject_disk(disk));
  }
  return true;
}

}  // namespace

int run_master_disk_helper(int argc, char** argv, const CandidatePolicy& policy, FILE* in, FILE* out) {
  // Writes the refusal itself, since no session exists yet.
  auto refuse_start = [&](const std::string& why) {
    fprintf(out, "refused %s\n", why.c_str());
    fflush(out);
    return helper_refusal_exit;
  };
  // A program that went away must not kill us before our mount is taken down:
  // its end shows as the end of our input.
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1) return refuse_start(std::string("Unknown argument \"") + one_line(argv[1]) + "\".");
  if (geteuid() != 0) return refuse_start("The disk helper must run as root (through pkexec).");
  LinuxDiskOptions options;
  const char* pk = getenv("PKEXEC_UID");
  if (pk && *pk) {
    uint64_t uid = 0;
    // 0xFFFFFFFF is the uid_t value -1, which stands for no user, so the largest number taken is
    // one below it.
    if (!parse_u64(pk, uid) || uid > 0xFFFFFFFE) return refuse_start("PKEXEC_UID is no user number.");
    passwd* pw = getpwuid(static_cast<uid_t>(uid));
    if (!pw) return refuse_start("PKEXEC_UID names no user.");
    options.owner_uid = pw->pw_uid;
    options.owner_gid = pw->pw_gid;
  }
  HelperSession session(policy, options, out);
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  int code = 0;
  bool finished = false;
  // The end of input leaves the loop with code 0, and the session's destructor then drops the
  // token and its mount.
  while (!finished && (n = getline(&line, &capacity, in)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > 8192 || !session.handle(split_words(text), finished)) {
      code = helper_refusal_exit;
      break;
    }
  }
  free(line);
  return code;
}
