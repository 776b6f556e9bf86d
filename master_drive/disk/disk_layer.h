// The disk layer: every step the master-drive preparation takes on a disk,
// behind one interface. The real layer works on Linux block devices (in
// process as root, or through the privileged helper); a scripted one in memory
// serves the sequence tests. Plain C++, no Qt.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How the master is formatted ("FORMAT AUTO" is FAT32 here).
enum class FileSystemKind : uint8_t { FAT32, FAT, EXFAT, NTFS };

// The name a probe gives each: "FAT32", "FAT", "EXFAT", "NTFS".
const char* file_system_name(FileSystemKind kind);
// MBR partition type: 0x0C, 0x06, 0x07, 0x07.
uint8_t partition_type_of(FileSystemKind kind);

// The 4 bytes of `master_id` as sent with the hand-over (little-endian);
// the master holds them at bytes 128 to 131 of the block at byte 4096.
using MasterMark = std::array<uint8_t, 4>;
MasterMark master_mark_from_id(uint32_t master_id);

// One entry of the USB drive table: a whole disk in place of a drive letter.
struct DriveEntry {
  std::string kernel_name;     // "sdb"
  uint64_t device_number = 0;  // dev_t of the whole disk
  uint64_t diskseq = 0;        // tells one plugging of a disk from the next
  uint64_t size_bytes = 0;     // BLKGETSIZE64
  uint32_t drive_bytes_per_sector = 0;  // logical block size
  uint64_t drive_sector_count = 0;      // size_bytes / drive_bytes_per_sector
  bool removable = false;
  bool usb = false;
  std::string drive_fs_name;  // of the first partition: "FAT32", "FAT", "EXFAT", "NTFS", else blkid's type
  std::string drive_label;    // of the first partition
  bool drive_over_2048mb = false;
  bool drive_valid = false;  // the size was read
};

// Fills the derived columns (sector count, over-2048 flag, valid) from size
// and block size.
void fill_drive_arithmetic(DriveEntry& entry);

// What a probe of the master's first partition finds.
struct VolumeInfo {
  std::string fs_name;  // "FAT32", "FAT", "EXFAT", "NTFS", else blkid's type; empty when none
  std::string label;
};

enum class DiskStatus : uint8_t {
  ok,
  not_found,         // the disk is gone or no longer a candidate
  cannot_open,       // the disk could not be opened
  mark_mismatch,     // the identification mark differs (or could not be read)
  identity_changed,  // device number or diskseq differ from what was checked
  foreign_mount,     // a partition is mounted or used by someone else
  too_large,         // above 2 TiB, which one MBR partition cannot hold
  no_partition,      // the disk holds no partition to work on
  tool_failed,       // mkfs or a FUSE driver failed or timed out
  io_error,          // a read, write, flush, mount or unmount failed
  not_mounted,       // the step needs our mount and there is none
  refused,           // a bad request (a source on the master, a bad argument)
};
const char* disk_status_name(DiskStatus status);

// Every step answers with this; `message` says why in plain English.
struct DiskResult {
  DiskStatus status = DiskStatus::ok;
  std::string message;
  bool ok() const { return status == DiskStatus::ok; }
};
DiskResult disk_failure(DiskStatus status, std::string message);

class DiskLayer;

// The verified-disk token: made only by a matching mark check, it holds the
// disk (the real layer keeps the read-only descriptor of the check open) and
// is the only way to name the disk to a destructive step. No disk is looked up
// again by name, number or index once its mark was read.
class VerifiedDisk {
 public:
  // What an implementation keeps for the disk (descriptors, a handle).
  class Held {
   public:
    virtual ~Held() = default;
  };
  ~VerifiedDisk();
  VerifiedDisk(const VerifiedDisk&) = delete;
  VerifiedDisk& operator=(const VerifiedDisk&) = delete;

  // The entry as the check found it (device number and diskseq checked).
  const DriveEntry& drive() const { return entry; }
  const MasterMark& mark() const { return verified_mark; }
  // Our mount of the first partition; empty when not mounted.
  const std::string& mount_folder() const { return mounted_at; }
  bool mounted() const { return !mounted_at.empty(); }

 private:
  friend class DiskLayer;
  VerifiedDisk(const DiskLayer* owner, DriveEntry entry, MasterMark mark, std::unique_ptr<Held> held);
  const DiskLayer* owner;
  DriveEntry entry;
  MasterMark verified_mark;
  std::unique_ptr<Held> held;
  std::string mounted_at;
};

// Where debug lines go (the machine's debug file); one line per call, no LF.
using DiskDebugSink = std::function<void(const std::string& line)>;

class DiskLayer {
 public:
  virtual ~DiskLayer() = default;

  void set_debug_sink(DiskDebugSink sink) { debug_sink = std::move(sink); }

  // One preparation: the helper-backed layer starts its helper here (the
  // operator is asked once) and ends it at the end. Others do nothing.
  virtual DiskResult begin_preparation() { return {}; }
  virtual void end_preparation() {}

  // The candidate disks now, in kernel-name order (the drive table).
  virtual std::vector<DriveEntry> scan_usb_drives() = 0;

  // Opens the disk of a scanned entry read-only, confirms it is still that
  // disk (device number and diskseq), reads the 512 bytes at 4096 and compares
  // bytes 128 to 131 with the mark. Only a match fills `token`.
  // cannot_open: the disk could not be opened; mark_mismatch: the mark differs
  // or could not be read; identity_changed / not_found: the disk changed.
  virtual DiskResult check_mark(const DriveEntry& entry, const MasterMark& mark,
                                std::unique_ptr<VerifiedDisk>& token) = 0;

  // Checks the mark again, wipes the partition table and writes one primary
  // MBR partition of `partition_mb` MiB from 1 MiB on (clamped to what fits),
  // typed for the file system, and tells the kernel. `partition_bytes` gets
  // the size made. A disk above 2 TiB is refused.
  virtual DiskResult wipe_and_partition(VerifiedDisk& disk, FileSystemKind kind, uint32_t partition_mb,
                                        uint64_t& partition_bytes) = 0;
  // Does the disk hold a partition now (its MBR has a first entry).
  virtual DiskResult has_partition(VerifiedDisk& disk, bool& present) = 0;
  // Formats the first partition; the label must have passed
  // volume_label_problem (mkfs refuses rather than cuts).
  virtual DiskResult format_partition(VerifiedDisk& disk, FileSystemKind kind, const std::string& label) = 0;
  // Reads the first partition's file system and label.
  virtual DiskResult probe_volume(VerifiedDisk& disk, VolumeInfo& info) = 0;
  // Mounts the first partition in a private folder of ours; on success
  // disk.mount_folder() names it (the kernel's mount table shows it there).
  virtual DiskResult mount_volume(VerifiedDisk& disk) = 0;
  // Bytes free to the caller on our mount.
  virtual DiskResult free_space(VerifiedDisk& disk, uint64_t& bytes) = 0;
  // Refuses a copy source that lies on the master itself or that holds our
  // mount folders.
  virtual DiskResult check_copy_source(VerifiedDisk& disk, const std::string& source) = 0;
  // The name under which our mount shows the volume label as an entry of the
  // root folder (the FUSE FAT driver shows it as an empty file), empty when
  // it shows none. The empty-volume check takes that entry out of its count.
  virtual std::string shown_label_entry(VerifiedDisk& disk) = 0;
  // Writes everything of our mount to the disk.
  virtual DiskResult flush_volume(VerifiedDisk& disk) = 0;
  // Unmounts our mount (a FUSE driver is waited for).
  virtual DiskResult unmount_volume(VerifiedDisk& disk) = 0;
  // Asks the kernel to drop the disk (never powers off a port). A failure is
  // for the debug lines only.
  virtual DiskResult eject_disk(VerifiedDisk& disk) = 0;

 protected:
  // Only implementations make tokens, and only after a matching mark.
  std::unique_ptr<VerifiedDisk> make_token(DriveEntry entry, const MasterMark& mark,
                                           std::unique_ptr<VerifiedDisk::Held> held) const;
  // The implementation's own state of a token it made; null for a token of
  // another layer.
  template <class T>
  T* held_of(VerifiedDisk& disk) const {
    if (disk.owner != this) return nullptr;
    return dynamic_cast<T*>(disk.held.get());
  }
  static void set_mount_folder(VerifiedDisk& disk, std::string folder) { disk.mounted_at = std::move(folder); }
  void debug(const std::string& line) const {
    if (debug_sink) debug_sink(line);
  }

 private:
  DiskDebugSink debug_sink;
};
