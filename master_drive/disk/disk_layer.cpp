// The shared parts of the disk layer: names, the token and the drive-table
// arithmetic.
#include "master_drive/disk/disk_layer.h"
#include "master_drive/disk/disk_rules.h"

// Maps file-system kinds, statuses and master ids to fixed names, type codes and bytes, derives
// the computed columns of a drive entry, and builds the token of a checked disk. Values outside an
// enum fall through its switch to the return below it. A layer's make_token passes itself as the
// token's owner, and held_of later compares that owner before it hands out the held state.
const char* file_system_name(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::FAT32: return "FAT32";
    case FileSystemKind::FAT: return "FAT";
    case FileSystemKind::EXFAT: return "EXFAT";
    case FileSystemKind::NTFS: return "NTFS";
  }
  return "";
}

uint8_t partition_type_of(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::FAT32: return 0x0C;
    case FileSystemKind::FAT: return 0x06;
    case FileSystemKind::EXFAT:
    case FileSystemKind::NTFS: return 0x07;
  }
  return 0;
}

// The shifts fix the byte order whatever the host's own is: 0x11223344 becomes 44 33 22 11.
MasterMark master_mark_from_id(uint32_t master_id) {
  return {static_cast<uint8_t>(master_id), static_cast<uint8_t>(master_id >> 8),
          static_cast<uint8_t>(master_id >> 16), static_cast<uint8_t>(master_id >> 24)};
}

void fill_drive_arithmetic(DriveEntry& entry) {
  // Must come first: it keeps a zero block size out of the division below. 8,000,000,000 bytes in
  // blocks of 512 give 15,625,000 sectors.
  entry.drive_valid = entry.size_bytes > 0 && entry.drive_bytes_per_sector > 0;
  entry.drive_sector_count = entry.drive_valid ? entry.size_bytes / entry.drive_bytes_per_sector : 0;
  entry.drive_over_2048mb = entry.drive_valid && drive_over_2048mb(entry.size_bytes);
}

const char* disk_status_name(DiskStatus status) {
  switch (status) {
    case DiskStatus::ok: return "ok";
    case DiskStatus::not_found: return "not_found";
    case DiskStatus::cannot_open: return "cannot_open";
    case DiskStatus::mark_mismatch: return "mark_mismatch";
    case DiskStatus::identity_changed: return "identity_changed";
    case DiskStatus::foreign_mount: return "foreign_mount";
    case DiskStatus::too_large: return "too_large";
    case DiskStatus::no_partition: return "no_partition";
    case DiskStatus::tool_failed: return "tool_failed";
    case DiskStatus::io_error: return "io_error";
    case DiskStatus::not_mounted: return "not_mounted";
    case DiskStatus::refused: return "refused";
  }
  return "unknown";
}

DiskResult disk_failure(DiskStatus status, std::string message) {
  return DiskResult{status, std::move(message)};
}

VerifiedDisk::VerifiedDisk(const DiskLayer* owner, DriveEntry entry, MasterMark mark, std::unique_ptr<Held> held)
    : owner(owner), entry(std::move(entry)), verified_mark(mark), held(std::move(held)) {}

VerifiedDisk::~VerifiedDisk() = default;

std::unique_ptr<VerifiedDisk> DiskLayer::make_token(DriveEntry entry, const MasterMark& mark,
                                                    std::unique_ptr<VerifiedDisk::Held> held) const {
  // The constructor is private and only DiskLayer is a friend, so std::make_unique could not call
  // it.
  return std::unique_ptr<VerifiedDisk>(new VerifiedDisk(this, std::move(entry), mark, std::move(held)));
}
