// The disk layer in memory, for the preparation sequence tests: drives appear
// and go as the test scripts them, steps can be made to fail, and every call
// is written to a journal. A drive's volume is a real folder the test names,
// so the directory worker can count and copy there.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "master_drive/disk/disk_layer.h"

// One step of the layer, for scripted failures.
enum class DiskStep : uint8_t {
  begin_preparation,
  scan,
  check_mark,
  wipe_and_partition,
  has_partition,
  format,
  probe,
  mount,
  free_space,
  check_copy_source,
  flush,
  unmount,
  eject,
};

struct ScriptedDrive {
  DriveEntry entry;          // kernel_name, device_number, diskseq, size_bytes, drive_bytes_per_sector
  MasterMark mark{};         // what the disk holds at byte 4224
  bool openable = true;      // false: check_mark answers cannot_open
  bool partitioned = false;  // holds a first partition
  uint64_t partition_bytes = 0;
  VolumeInfo volume;          // the first partition's file system and label
  std::string root_folder;    // a real folder standing for the volume's root
  uint64_t free_bytes = 0;    // what free_space answers (0: partition_bytes)
  bool format_clears_root = true;  // a format empties root_folder
  std::string label_entry;         // what shown_label_entry answers while mounted
  bool mounted = false;
  bool ejected = false;
  // After a format: runs after the scripted effect (add files, change fs...).
  std::function<void(ScriptedDrive&)> after_format;
};

class ScriptedDisks : public DiskLayer {
 public:
  // Present from the next scan on (fill_drive_arithmetic is applied).
  ScriptedDrive& plug(ScriptedDrive drive);
  // Gone from the next scan; steps on its token then answer not_found.
  void unplug(const std::string& kernel_name);
  // Unplug and plug again: a new diskseq, the same name and number.
  void replug(const std::string& kernel_name);
  ScriptedDrive* drive(const std::string& kernel_name);

  // Runs at the start of the n-th scan (from 1), before the table is made;
  // this is where a test lets the master appear after the hand-over.
  std::function<void(int scan_number, ScriptedDisks& disks)> before_scan;
  int scans() const { return scan_count; }

  // The next `times` calls of `step` fail with this status and message
  // (after the journal line, before any effect).
  void fail(DiskStep step, DiskStatus status, std::string message, int times = 1);
  // Runs on every step after its journal line (a test can step a clock or a
  // simulated machine here).
  std::function<void(DiskStep step)> on_step;

  // One line per call, e.g. "scan", "check_mark sdb", "wipe_and_partition sdb
  // FAT32 1014", "format sdb EXFAT MASTER", "mount sdb", "eject sdb".
  const std::vector<std::string>& journal() const { return calls; }
  void clear_journal() { calls.clear(); }

  DiskResult begin_preparation() override;
  void end_preparation() override;
  std::vector<DriveEntry> scan_usb_drives() override;
  DiskResult check_mark(const DriveEntry& entry, const MasterMark& mark,
                        std::unique_ptr<VerifiedDisk>& token) override;
  DiskResult wipe_and_partition(VerifiedDisk& disk, FileSystemKind kind, uint32_t partition_mb,
                                uint64_t& partition_bytes) override;
  DiskResult has_partition(VerifiedDisk& disk, bool& present) override;
  DiskResult format_partition(VerifiedDisk& disk, FileSystemKind kind, const std::string& label) override;
  DiskResult probe_volume(VerifiedDisk& disk, VolumeInfo& info) override;
  DiskResult mount_volume(VerifiedDisk& disk) override;
  DiskResult free_space(VerifiedDisk& disk, uint64_t& bytes) override;
  DiskResult check_copy_source(VerifiedDisk& disk, const std::string& source) override;
  std::string shown_label_entry(VerifiedDisk& disk) override;
  DiskResult flush_volume(VerifiedDisk& disk) override;
  DiskResult unmount_volume(VerifiedDisk& disk) override;
  DiskResult eject_disk(VerifiedDisk& disk) override;

 private:
  struct Failure {
    DiskStatus status;
    std::string message;
    int times;
  };
  // Journal line, on_step, then a scripted failure if one is due.
  bool step(DiskStep which, const std::string& line, DiskResult& failure);
  // The drive a token stands for, or a failure when it is gone or changed.
  ScriptedDrive* held_drive(VerifiedDisk& disk, DiskResult& failure);

  std::vector<ScriptedDrive> drives;  // plugged, in plug order
  std::map<DiskStep, Failure> failures;
  std::vector<std::string> calls;
  int scan_count = 0;
  uint64_t next_diskseq = 1000;
};
