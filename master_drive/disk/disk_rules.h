// The plain rules of the master disk: size arithmetic, the partition plan,
// "new since the snapshot", volume-label rules and the names a target file
// system can hold. No device is touched here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "master_drive/disk/disk_layer.h"

// Whole MB of a size (bytes / 1024 / 1024, kept as 32 bits): `master_mb`.
uint32_t drive_mb(uint64_t size_bytes);
// More than 2048 whole MB.
bool drive_over_2048mb(uint64_t size_bytes);

// The partition size the format asks for: FAT 2000 on a master over 2048 MB,
// else all of it; the others `master_mb` - 10 (0 when smaller).
uint32_t partition_mb_for(FileSystemKind kind, uint32_t master_mb, bool over_2048mb);

// One MBR partition from 1 MiB on, in logical sectors.
struct PartitionPlan {
  uint64_t start_sector = 0;
  uint64_t sector_count = 0;
  uint64_t bytes() const { return sector_count * sector_size; }
  uint32_t sector_size = 0;
};
inline constexpr uint64_t partition_start_bytes = 1024 * 1024;
inline constexpr uint64_t mbr_disk_limit_bytes = uint64_t{2} << 40;  // 2 TiB
// The partition of `partition_mb` MiB clamped to what fits after the start.
// Empty (nullopt) with a reason when the disk is above 2 TiB, has an odd
// sector size, or leaves no room after the start.
std::optional<PartitionPlan> plan_partition(uint64_t disk_bytes, uint32_t sector_size, uint32_t partition_mb,
                                            std::string* why = nullptr);

// Entries of `now` whose diskseq no entry of `before` has (names and device
// numbers are reused by the kernel; diskseq never is).
std::vector<DriveEntry> new_since_snapshot(const std::vector<DriveEntry>& before,
                                           const std::vector<DriveEntry>& now);

// Empty when the label may be given to the file system, else the rule it
// breaks, ready for a message box. An empty label is allowed.
std::string volume_label_problem(FileSystemKind kind, std::string_view label);

// A source name the target file system cannot hold.
struct NameProblem {
  std::string path;    // the first offending path (under the source root)
  std::string reason;  // plain English, ready for a message box
};
// Walks the source tree (links not followed) and returns the first name FAT
// or exFAT cannot hold, or two names of one folder that differ only in case.
// NTFS holds every Linux name. Folders that cannot be listed are left to the
// count, which reports them.
std::optional<NameProblem> check_target_names(FileSystemKind kind, const std::string& source_root);
// The same, also refusing on FAT a root entry named as the volume label
// (case ignored): the FUSE FAT driver shows the label as that entry, and a
// copy onto it would turn the label into a file.
std::optional<NameProblem> check_target_names(FileSystemKind kind, const std::string& source_root,
                                              std::string_view volume_label);
// True when /proc/filesystems lists the kernel driver `name` ("vfat", "exfat", "ntfs3").
bool kernel_has_file_system(const std::string& name);
// True when this system mounts FAT through FUSE (the kernel has no vfat
// driver): that driver shows the label as a root entry without its blanks and
// cannot write names outside ASCII, so the name check refuses those too.
bool fat_through_fuse();
// One name alone (no case check): empty when it can be held, else why.
std::string target_name_problem(FileSystemKind kind, std::string_view name);
