// The plain rules of the master disk (see disk_rules.h).
#include "master_drive/disk/disk_rules.h"
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <map>
#include "common/files.h"
#include "common/text_helpers.h"

// Decides by arithmetic and text checks what the master can hold: the size of its partition, its
// label and the names copied to it; it also picks out newly plugged disks. A size in MB goes
// through partition_mb_for to plan_partition, which turns it into sectors and clamps it to the
// disk. check_target_names walks the source tree, puts each name through target_name_problem and
// only then compares case-folded names for clashes. Refusals come back as text for the operator.
uint32_t drive_mb(uint64_t size_bytes) {
  return static_cast<uint32_t>(size_bytes / 1024 / 1024);
}

bool drive_over_2048mb(uint64_t size_bytes) {
  // The division drops the remainder, so 2048 MB and a half is not yet over; 2049 whole MB is.
  return size_bytes / 1024 / 1024 > 2048;
}

uint32_t partition_mb_for(FileSystemKind kind, uint32_t master_mb, bool over_2048mb) {
  // On a smaller master this asks for the whole disk, more than fits behind the 1 MiB start;
  // plan_partition cuts it down.
  if (kind == FileSystemKind::FAT) return over_2048mb ? 2000 : master_mb;
  // The test keeps the unsigned subtraction from wrapping. A master of 10 MB or less gives 0,
  // which plan_partition refuses.
  return master_mb > 10 ? master_mb - 10 : 0;
}

std::optional<PartitionPlan> plan_partition(uint64_t disk_bytes, uint32_t sector_size, uint32_t partition_mb,
                                            std::string* why) {
  auto refuse = [&](const char* text) -> std::optional<PartitionPlan> {
    if (why) *why = text;
    return std::nullopt;
  };
  // Must precede the divisions, since a zero sector size ends here. A power of two in this range
  // also divides 1 MiB evenly: the start is sector 2048 at 512 bytes and 256 at 4096.
  if (sector_size < 512 || sector_size > 4096 || (sector_size & (sector_size - 1)) != 0)
    return refuse("The disk reports a sector size this program cannot partition.");
  if (disk_bytes > mbr_disk_limit_bytes)
    return refuse("The master is larger than 2 TiB, which one MBR partition cannot hold.");
  uint64_t total = disk_bytes / sector_size;
  uint64_t start = partition_start_bytes / sector_size;
  // Also keeps total - start below from wrapping around.
  if (total <= start) return refuse("The master is too small to hold a partition.");
  // Widened before multiplying, as 4096 MB in 32 bits would wrap to 0. 2000 MB at 512 bytes a
  // sector makes 4,096,000 sectors.
  uint64_t wanted = uint64_t{partition_mb} * 1024 * 1024 / sector_size;
  uint64_t room = total - start;
  // An MBR entry counts sectors in 32 bits.
  room = std::min<uint64_t>(room, 0xFFFFFFFFull);
  PartitionPlan plan;
  plan.start_sector = start;
  plan.sector_count = std::min(wanted, room);
  plan.sector_size = sector_size;
  if (plan.sector_count == 0) return refuse("The partition size asked for is zero.");
  return plan;
}

std::vector<DriveEntry> new_since_snapshot(const std::vector<DriveEntry>& before,
                                           const std::vector<DriveEntry>& now) {
  std::vector<DriveEntry> fresh;
  for (const DriveEntry& e : now) {
    // Compared by diskseq alone, so a disk that only changed its kernel name is not reported as
    // new.
    bool seen = std::any_of(before.begin(), before.end(),
                            [&](const DriveEntry& b) { return b.diskseq == e.diskseq; });
    if (!seen) fresh.push_back(e);
  }
  return fresh;
}

namespace {

size_t utf16_units(const std::u32string& text) {
  size_t n = 0;
  // Characters above 0xFFFF take a surrogate pair in UTF-16 and so count twice.
  for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

// Case folding as FAT and exFAT compare names: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals.
char32_t fold_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capitals and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // In these two ranges the capital has the odd code: 0x139 folds to 0x13A, while 0x100, outside
    // them, folds to 0x101.
    bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_pairs ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // This row lies 80 below its small letters, not 32: 0x401 folds to 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::u32string folded(const std::u32string& text) {
  std::u32string out = text;
  for (char32_t& c : out) c = fold_case(c);
  return out;
}

const char* family_name(FileSystemKind kind) {
  // FAT32 is called FAT too. NTFS never gets here, because both callers return early for it.
  return kind == FileSystemKind::EXFAT ? "exFAT" : "FAT";
}

}  // namespace

bool kernel_has_file_system(const std::string& name) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    // Lines read "nodev", a tab and the name, or just a tab and the name; the text after the last
    // blank is the name in both. Without a blank, npos + 1 is 0 and the whole line is taken.
    std::string last = line.substr(line.find_last_of(" \t") + 1);
    if (last == name) return true;
  }
  return false;
}

bool fat_through_fuse() {
  // Read once per process, so a driver that appears later goes unnoticed until a restart. An
  // unreadable list counts as no vfat.
  static const bool fuse = !kernel_has_file_system("vfat");
  return fuse;
}

std::string volume_label_problem(FileSystemKind kind, std::string_view label) {
  if (label.empty()) return "";
  if (kind == FileSystemKind::FAT || kind == FileSystemKind::FAT32) {
    // Counts bytes, which equal characters in any label that passes the ASCII loop below.
    if (label.size() > 11) return "A FAT volume label holds at most 11 characters.";
    for (char ch : label) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c > 0x7E)
        return "A FAT volume label holds only printable ASCII characters (no accents, no control characters).";
    }
    if (label.find_first_of("*?.,;:/\\|+=<>[]\"") != std::string_view::npos)
      return "A FAT volume label cannot hold any of * ? . , ; : / \\ | + = < > [ ] \".";
    return "";
  }
  std::optional<std::u32string> text = decode_utf8(label);
  if (!text) return "The volume label is not valid UTF-8 text.";
  if (kind == FileSystemKind::EXFAT) {
    // Counted in UTF-16 units: six characters above 0xFFFF make 12 and are refused.
    if (utf16_units(*text) > 11) return "An exFAT volume label holds at most 11 characters.";
    return "";
  }
  if (text->size() > 32) return "An NTFS volume label holds at most 32 characters.";
  return "";
}

std::string target_name_problem(FileSystemKind kind, std::string_view name) {
  if (kind == FileSystemKind::NTFS) return "";
  const std::string fs = family_name(kind);
  const std::string quoted = "The name \"" + std::string(name) + "\"";
  // "<quoted><what><fs><rest>": every refusal names the file and the file system
  auto refusal = [&](std::string_view what, std::string_view rest) {
    std::string said = quoted;
    said += what;
    said += fs;
    said += rest;
    return said;
  };
  // Decoded first because the checks below work on whole characters, and check_target_names relies
  // on invalid UTF-8 being refused here.
  std::optional<std::u32string> text = decode_utf8(name);
  if (!text) return refusal(" is not valid UTF-8 text, which a ", " volume cannot hold.");
  if (utf16_units(*text) > 255) return refusal(" is longer than the 255 characters a ", " volume holds.");
  for (char32_t c : *text) {
    if (c < 0x20 || c == 0x7F) return refusal(" holds a control character, which a ", " volume cannot hold.");
    // The c < 0x80 test must precede the narrowing to char, or 0x122 would be cut to 0x22 and
    // taken for a quote.
    if (c < 0x80 && std::string_view("\"*:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
      return refusal(std::string(" holds the character ") + static_cast<char>(c) + ", which a ", " volume cannot hold.");
  }
  if (kind != FileSystemKind::EXFAT && fat_through_fuse()) {
    for (char32_t c : *text)
      if (c >= 0x80)
        return quoted + " holds a character outside ASCII, which this system's FAT driver cannot write.";
  }
  if (!text->empty() && (text->back() == U'.' || text->back() == U' '))
    return refusal(" ends with a dot or a blank, which a ", " volume drops.");
  return "";
}

std::optional<NameProblem> check_target_names(FileSystemKind kind, const std::string& source_root) {
  // An empty label leaves label_names empty, which turns the label check off.
  return check_target_names(kind, source_root, "");
}

std::optional<NameProblem> check_target_names(FileSystemKind kind, const std::string& source_root,
                                              std::string_view volume_label) {
  if (kind == FileSystemKind::NTFS) return std::nullopt;
  // The label entry as drivers show it: the label without trailing blanks,
  // and (the FUSE driver) without any blank.
  std::vector<std::u32string> label_names;
  if ((kind == FileSystemKind::FAT || kind == FileSystemKind::FAT32) && !volume_label.empty()) {
    // "MY DISK " yields "MY DISK" and "MYDISK", both stored folded. A label of blanks only yields
    // nothing.
    std::string trimmed(volume_label);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    std::string packed;
    for (char c : trimmed)
      if (c != ' ') packed.push_back(c);
    for (const std::string& form : {trimmed, packed})
      if (std::optional<std::u32string> t = decode_utf8(form); t && !t->empty()) label_names.push_back(folded(*t));
  }
  // A stack of folders still to visit replaces recursion, so deep trees do not use up the call
  // stack.
  std::vector<std::string> folders{source_root};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
      std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // Closed before any name is checked, so the early returns below leak no handle and just one
    // folder is open at a time.
    closedir(dir);
    // readdir gives no fixed order; sorting makes the same tree report the same first problem.
    std::sort(names.begin(), names.end());
    // Made anew for each folder, as equal names in different folders do not clash.
    std::map<std::u32string, std::string> seen;
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
      std::string path = join_path(folder, name);
      std::string why = target_name_problem(kind, name);
      if (!why.empty()) return NameProblem{path, why};
      // Dereferenced without a test because target_name_problem has just refused names that do not
      // decode; keep this order.
      std::u32string key = folded(*decode_utf8(name));
      if (folder == source_root && std::find(label_names.begin(), label_names.end(), key) != label_names.end()) {
        return NameProblem{path, "The name \"" + name + "\" is the volume label's, which the " +
                                     family_name(kind) + " volume shows as an entry of its root folder."};
      }
      // emplace keeps the earlier entry on a clash, so the message can name both: "README" and
      // "readme" share the key "readme".
      auto [at, added] = seen.emplace(key, name);
      if (!added) {
        return NameProblem{path, "The names \"" + at->second + "\" and \"" + name +
                                     "\" differ only in case, which a " + family_name(kind) +
                                     " volume cannot keep apart."};
      }
      struct stat st;
      // lstat reports a link as a link, so its name is checked but it is not entered, and a link
      // back to a parent cannot cause an endless walk.
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subfolders.push_back(path);
    }
    // Depth first, in name order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders.push_back(*it);
  }
  return std::nullopt;
}
