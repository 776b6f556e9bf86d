// The disk layer in memory (see scripted_disks.h).
#include "master_drive/disk/scripted_disks.h"
#include <algorithm>
#include <filesystem>
#include <system_error>
#include "master_drive/disk/disk_rules.h"

namespace {

// Every operation plays out on in-memory drive records. check_mark compares a scanned entry with
// the plugged drive and hands out a token that stores only the drive's name and diskseq. A step on
// that token first goes through step, which journals it and may return a scripted failure, then
// through held_drive, which looks the drive up again, and then tests the drive's state before
// changing it. The usual order is wipe, format, mount, flush, unmount, eject, and a step taken too
// early returns a failure status instead of acting.
struct ScriptedHeld : VerifiedDisk::Held {
  std::string kernel_name;
  uint64_t diskseq = 0;
  bool wiped = false;  // after the first wipe the mark is gone by design
};

// Compares whole path components, so "/a/b" and "/a" itself are inside "/a" but "/ab" is not. The
// path is inside when the comparison runs through all of the folder's components.
bool inside(const std::string& path, const std::string& folder) {
  // An empty folder has no component that could differ, so without this test any path would count
  // as inside it.
  if (folder.empty()) return false;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  std::filesystem::path f = std::filesystem::weakly_canonical(folder, ec);
  auto [a, b] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return a == f.end();
}

}  // namespace

// The reference returned points into the drives vector, so a later plug or unplug can invalidate
// it.
ScriptedDrive& ScriptedDisks::plug(ScriptedDrive drive) {
  // The counter starts at 1000 and is raised first, so the first drive plugged without a diskseq
  // gets 1001.
  if (drive.entry.diskseq == 0) drive.entry.diskseq = ++next_diskseq;
  if (drive.entry.drive_bytes_per_sector == 0) drive.entry.drive_bytes_per_sector = 512;
  // Runs after the sector size default, so the arithmetic never starts from a sector size of 0.
  fill_drive_arithmetic(drive.entry);
  drives.push_back(std::move(drive));
  return drives.back();
}

void ScriptedDisks::unplug(const std::string& kernel_name) {
  drives.erase(std::remove_if(drives.begin(), drives.end(),
                              [&](const ScriptedDrive& d) { return d.entry.kernel_name == kernel_name; }),
               drives.end());
}

// Mark, partition and volume stay as they were; the new diskseq alone makes tokens from before the
// replug answer identity_changed. An unknown name does nothing.
void ScriptedDisks::replug(const std::string& kernel_name) {
  if (ScriptedDrive* d = drive(kernel_name)) {
    d->entry.diskseq = ++next_diskseq;
    d->mounted = false;
    d->ejected = false;
  }
}

ScriptedDrive* ScriptedDisks::drive(const std::string& kernel_name) {
  for (ScriptedDrive& d : drives)
    if (d.entry.kernel_name == kernel_name) return &d;
  return nullptr;
}

// Replaces a failure still pending for the same step; the two counts are not added.
void ScriptedDisks::fail(DiskStep which, DiskStatus status, std::string message, int times) {
  failures[which] = Failure{status, std::move(message), times};
}

// True means the caller may go on; false means failure is filled in and the caller must return
// without any effect.
bool ScriptedDisks::step(DiskStep which, const std::string& line, DiskResult& failure) {
  calls.push_back(line);
  // Runs before the lookup below, so the callback can script a failure for the very step it is
  // called on.
  if (on_step) on_step(which);
  auto it = failures.find(which);
  if (it == failures.end() || it->second.times <= 0) return true;
  failure = disk_failure(it->second.status, it->second.message);
  // With times = 2 the first call leaves 1, the second reaches 0 and drops the entry, and the
  // third succeeds.
  if (--it->second.times <= 0) failures.erase(it);
  return false;
}

// Callers use this after step, because on_step may have unplugged or replugged the drive. The
// pointer returned is good only until the drives vector changes.
ScriptedDrive* ScriptedDisks::held_drive(VerifiedDisk& disk, DiskResult& failure) {
  ScriptedHeld* held = held_of<ScriptedHeld>(disk);
  if (!held) {
    failure = disk_failure(DiskStatus::refused, "The token was not made by this disk layer.");
    return nullptr;
  }
  ScriptedDrive* d = drive(held->kernel_name);
  if (!d || d->ejected) {
    failure = disk_failure(DiskStatus::not_found, "The master disk is gone.");
    return nullptr;
  }
  if (d->entry.diskseq != held->diskseq) {
    failure = disk_failure(DiskStatus::identity_changed, "The master disk was unplugged and plugged again.");
    return nullptr;
  }
  return d;
}

DiskResult ScriptedDisks::begin_preparation() {
  DiskResult r;
  step(DiskStep::begin_preparation, "begin_preparation", r);  // r holds a scripted failure
  return r;
}

// Journaled directly, so on_step does not run and no failure can be scripted for it.
void ScriptedDisks::end_preparation() {
  calls.push_back("end_preparation");
}

std::vector<DriveEntry> ScriptedDisks::scan_usb_drives() {
  ++scan_count;
  if (before_scan) before_scan(scan_count, *this);
  DiskResult ignored;
  std::vector<DriveEntry> table;
  // A scripted failure shows only as an empty table, the same as when no drive is plugged.
  if (!step(DiskStep::scan, "scan", ignored)) return table;
  for (const ScriptedDrive& d : drives)
    if (!d.ejected) table.push_back(d.entry);
  // The table is in name order whatever the plug order was; as text, "sdaa" comes before "sdb".
  std::sort(table.begin(), table.end(),
            [](const DriveEntry& a, const DriveEntry& b) { return a.kernel_name < b.kernel_name; });
  return table;
}

DiskResult ScriptedDisks::check_mark(const DriveEntry& entry, const MasterMark& mark,
                                     std::unique_ptr<VerifiedDisk>& token) {
  // Cleared first, so a failed check never leaves the caller holding an earlier token.
  token.reset();
  DiskResult r;
  if (!step(DiskStep::check_mark, "check_mark " + entry.kernel_name, r)) return r;
  ScriptedDrive* d = drive(entry.kernel_name);
  if (!d || d->ejected || d->entry.device_number != entry.device_number)
    return disk_failure(DiskStatus::not_found, "The disk is gone.");
  // The name and device number can be the same after a replug, so only the diskseq shows that the
  // entry is stale.
  if (d->entry.diskseq != entry.diskseq)
    return disk_failure(DiskStatus::identity_changed, "The disk was unplugged and plugged again since the scan.");
  if (!d->openable) return disk_failure(DiskStatus::cannot_open, "The disk cannot be opened.");
  if (d->mark != mark) return disk_failure(DiskStatus::mark_mismatch, "The identification mark differs.");
  auto held = std::make_unique<ScriptedHeld>();
  held->kernel_name = d->entry.kernel_name;
  held->diskseq = d->entry.diskseq;
  token = make_token(d->entry, mark, std::move(held));
  return r;
}

DiskResult ScriptedDisks::wipe_and_partition(VerifiedDisk& disk, FileSystemKind kind, uint32_t partition_mb,
                                             uint64_t& partition_bytes) {
  partition_bytes = 0;
  DiskResult r;
  if (!step(DiskStep::wipe_and_partition, "wipe_and_partition " + disk.drive().kernel_name + " " +
                                              file_system_name(kind) + " " + std::to_string(partition_mb),
            r))
    return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (d->mounted) return disk_failure(DiskStatus::foreign_mount, "A partition of the master is mounted.");
  ScriptedHeld* held = held_of<ScriptedHeld>(disk);
  // The mark is compared only until this token's first wipe. That wipe clears it, so a repeated
  // wipe with the same token would otherwise end in mark_mismatch.
  if (!held->wiped && d->mark != disk.mark())
    return disk_failure(DiskStatus::mark_mismatch, "The identification mark differs.");
  std::string why;
  std::optional<PartitionPlan> plan =
      plan_partition(d->entry.size_bytes, d->entry.drive_bytes_per_sector, partition_mb, &why);
  // The plan is made before anything changes, so a refused size leaves mark, partition and volume
  // untouched.
  if (!plan) return disk_failure(d->entry.size_bytes > mbr_disk_limit_bytes ? DiskStatus::too_large
                                                                            : DiskStatus::refused,
                                 why);
  held->wiped = true;
  d->mark = MasterMark{};
  d->partitioned = true;
  d->partition_bytes = plan->bytes();
  // With the file system name empty, probe_volume and mount_volume answer io_error until a format
  // fills it in.
  d->volume = VolumeInfo{};
  partition_bytes = plan->bytes();
  return r;
}

DiskResult ScriptedDisks::has_partition(VerifiedDisk& disk, bool& present) {
  present = false;
  DiskResult r;
  if (!step(DiskStep::has_partition, "has_partition " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  present = d->partitioned;
  return r;
}

DiskResult ScriptedDisks::format_partition(VerifiedDisk& disk, FileSystemKind kind, const std::string& label) {
  DiskResult r;
  if (!step(DiskStep::format, "format " + disk.drive().kernel_name + " " + file_system_name(kind) + " " + label, r))
    return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (!d->partitioned) return disk_failure(DiskStatus::no_partition, "The master holds no partition.");
  if (d->mounted) return disk_failure(DiskStatus::foreign_mount, "The partition is mounted.");
  std::string problem = volume_label_problem(kind, label);
  if (!problem.empty()) return disk_failure(DiskStatus::refused, problem);
  d->volume = VolumeInfo{file_system_name(kind), label};
  // This deletes real files: everything in root_folder goes, while the folder itself stays. A
  // folder that cannot be opened gives an empty loop, and the format still succeeds.
  if (d->format_clears_root && !d->root_folder.empty()) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(d->root_folder, ec))
      std::filesystem::remove_all(e.path(), ec);
  }
  if (d->after_format) d->after_format(*d);
  return r;
}

DiskResult ScriptedDisks::probe_volume(VerifiedDisk& disk, VolumeInfo& info) {
  info = VolumeInfo{};
  DiskResult r;
  if (!step(DiskStep::probe, "probe " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (!d->partitioned) return disk_failure(DiskStatus::no_partition, "The master holds no partition.");
  if (d->volume.fs_name.empty()) return disk_failure(DiskStatus::io_error, "No file system was found.");
  info = d->volume;
  return r;
}

DiskResult ScriptedDisks::mount_volume(VerifiedDisk& disk) {
  DiskResult r;
  if (!step(DiskStep::mount, "mount " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  // Mounting again with the token that already holds the mount succeeds and changes nothing. The
  // drive's own flag, tested below, catches a mount this token does not hold.
  if (disk.mounted()) return r;
  if (!d->partitioned) return disk_failure(DiskStatus::no_partition, "The master holds no partition.");
  if (d->mounted) return disk_failure(DiskStatus::foreign_mount, "The partition is mounted elsewhere.");
  if (d->volume.fs_name.empty() || d->root_folder.empty())
    return disk_failure(DiskStatus::io_error, "The volume cannot be mounted.");
  // The drive's flag and the token's mount folder are set together here and cleared together in
  // unmount_volume; changing one alone would make the checks disagree.
  d->mounted = true;
  set_mount_folder(disk, d->root_folder);
  return r;
}

DiskResult ScriptedDisks::free_space(VerifiedDisk& disk, uint64_t& bytes) {
  bytes = 0;
  DiskResult r;
  if (!step(DiskStep::free_space, "free_space " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (!disk.mounted()) return disk_failure(DiskStatus::not_mounted, "The volume is not mounted.");
  bytes = d->free_bytes ? d->free_bytes : d->partition_bytes;
  return r;
}

DiskResult ScriptedDisks::check_copy_source(VerifiedDisk& disk, const std::string& source) {
  DiskResult r;
  if (!step(DiskStep::check_copy_source, "check_copy_source " + disk.drive().kernel_name + " " + source, r))
    return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  // Both directions are tested. With the root at "/tmp/m", the source "/tmp/m/a" is refused here
  // and "/tmp" by the next test, where the copy would reach into its own target.
  if (inside(source, d->root_folder))
    return disk_failure(DiskStatus::refused, "The source folder lies on the master drive itself.");
  if (inside(d->root_folder, source))
    return disk_failure(DiskStatus::refused, "The source folder holds the folder the master is mounted in.");
  return r;
}

// Leaves no journal line and cannot be made to fail by script; a lost drive or an unmounted volume
// gives an empty string.
std::string ScriptedDisks::shown_label_entry(VerifiedDisk& disk) {
  DiskResult r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d || !disk.mounted()) return "";
  return d->label_entry;
}

// Changes no state; only the journal line and the checks tell a test that the flush came while the
// volume was mounted.
DiskResult ScriptedDisks::flush_volume(VerifiedDisk& disk) {
  DiskResult r;
  if (!step(DiskStep::flush, "flush " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (!disk.mounted()) return disk_failure(DiskStatus::not_mounted, "The volume is not mounted.");
  return r;
}

DiskResult ScriptedDisks::unmount_volume(VerifiedDisk& disk) {
  DiskResult r;
  if (!step(DiskStep::unmount, "unmount " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (!disk.mounted()) return disk_failure(DiskStatus::not_mounted, "The volume is not mounted.");
  d->mounted = false;
  set_mount_folder(disk, "");
  return r;
}

DiskResult ScriptedDisks::eject_disk(VerifiedDisk& disk) {
  DiskResult r;
  if (!step(DiskStep::eject, "eject " + disk.drive().kernel_name, r)) return r;
  ScriptedDrive* d = held_drive(disk, r);
  if (!d) return r;
  if (disk.mounted()) return disk_failure(DiskStatus::refused, "The volume is still mounted.");
  // The drive stays in the list but is left out of scans, and steps on its token answer not_found
  // until replug clears the flag.
  d->ejected = true;
  return r;
}
