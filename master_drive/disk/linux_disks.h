// The disk layer over Linux block devices: candidates from /sys/block, the
// mark read through a held read-only descriptor, libfdisk for the one MBR
// partition (the kernel told with BLKPG), mkfs, libblkid, mount(2) or a FUSE
// driver, syncfs, umount2 and the SCSI delete for the eject.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>
#include "master_drive/disk/disk_layer.h"

// What /sys/block tells of one whole disk.
struct SysDisk {
  std::string name;      // "sdb"
  dev_t device = 0;
  uint64_t diskseq = 0;
  bool removable = false;
  bool usb = false;           // sits on a USB transport
  bool has_holders = false;   // dm, md or the like is built on it
  std::string loop_backing;   // the backing file of a loop device
};

// Which whole disks may be candidates at all; the filter then also drops any
// disk with holders, a partition mounted outside the automount folders and
// ours, or swap on it.
class CandidatePolicy {
 public:
  virtual ~CandidatePolicy() = default;
  // False with the reason when the disk may not be a master.
  virtual bool accepts(const SysDisk& disk, std::string& why) const = 0;
};

// The program's policy: a disk on a USB transport or removable; never loop,
// ram, zram, dm, md, nbd or sr.
class UsbCandidatePolicy : public CandidatePolicy {
 public:
  bool accepts(const SysDisk& disk, std::string& why) const override;
};

// The folder our private mount folders are made in; it lies in no folder an
// operator would choose as a source.
inline constexpr const char* production_mount_base = "/run/portwatch-master";

struct LinuxDiskOptions {
  std::string mount_base = production_mount_base;
  uid_t owner_uid = 0;  // owner of the files on our mounts
  gid_t owner_gid = 0;
};

// Plain decimal digits (at most 20) that fit in 64 bits.
bool parse_u64(const std::string& word, uint64_t& value);
// "8:16": a device number as the kernel writes it (a major below 4096, a
// minor below 1048576); false for anything else.
bool parse_device_number(const std::string& text, dev_t& device);
std::string device_number_text(dev_t device);

// Reads a whole disk of /sys/block; false when it is not there.
bool read_sys_disk(const std::string& name, SysDisk& disk);
// The whole disks of /sys/block that pass the policy and the filter.
std::vector<SysDisk> candidate_disks(const CandidatePolicy& policy, const std::string& mount_base,
                                     std::vector<std::string>* rejected = nullptr);

class LinuxDisks : public DiskLayer {
 public:
  LinuxDisks(const CandidatePolicy& policy, LinuxDiskOptions options);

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

  const LinuxDiskOptions& settings() const { return options; }

  // What a token of this layer holds (the descriptors, our mount).
  struct Held;

 private:
  Held* held(VerifiedDisk& disk, DiskResult& failure);
  Held* held_verified(VerifiedDisk& disk, DiskResult& failure);
  const CandidatePolicy& policy;
  LinuxDiskOptions options;
};
