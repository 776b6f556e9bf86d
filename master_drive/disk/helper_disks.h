// The disk layer of an operator who is not root: every step goes as one line
// to the privileged helper, started through pkexec once per preparation.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>
#include "master_drive/disk/disk_layer.h"

// Where the helper is installed (the polkit policy names this path).
inline constexpr const char* installed_helper_path = "/usr/libexec/portwatch/portwatch-master-disk";

class HelperDisks : public DiskLayer {
 public:
  // `command`: the argument list that starts the helper, e.g. {"/usr/bin/pkexec", helper}.
  explicit HelperDisks(std::vector<std::string> command);
  ~HelperDisks() override;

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
  // Sends one request; `values` gets the words after "ok", `lines` the
  // "drive" lines. Starts the helper when it does not run.
  DiskResult ask(const std::string& request, int timeout_ms, std::vector<std::string>* values = nullptr,
                 std::vector<std::vector<std::string>>* lines = nullptr);
  DiskResult ask_disk(VerifiedDisk& disk, const std::string& step, const std::string& extra, int timeout_ms,
                      std::vector<std::string>* values = nullptr);
  bool start(std::string& why);
  void stop();

  std::vector<std::string> command;
  pid_t pid = -1;
  pid_t lingering = -1;  // a helper that could not be signalled, reaped when it ends
  int to_helper = -1;
  int from_helper = -1;
  std::string pending;
};
