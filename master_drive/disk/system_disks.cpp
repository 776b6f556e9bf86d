// Chooses the disk layer of the program (see system_disks.h).
#include "master_drive/disk/system_disks.h"
#include <unistd.h>
#include <climits>
#include "master_drive/disk/helper_disks.h"
#include "master_drive/disk/linux_disks.h"
#include "master_drive/disk/tool_runner.h"

namespace {

// The helper installed for polkit, else the one built beside the program.
std::string helper_path() {
  if (access(installed_helper_path, X_OK) == 0) return installed_helper_path;
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string folder(self, static_cast<size_t>(n));
  folder = folder.substr(0, folder.find_last_of('/'));
  // For a program in /x/build the second form gives
  // /x/build/../master_drive/disk/portwatch-master-disk, which lies beside the program's folder.
  for (const char* relative : {"/portwatch-master-disk", "/../master_drive/disk/portwatch-master-disk"}) {
    std::string candidate = folder + relative;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

std::unique_ptr<DiskLayer> make_system_disk_layer() {
  if (geteuid() == 0) {
    // Static, so the policy outlives this call and is still there for the returned layer.
    static const UsbCandidatePolicy policy;
    return std::make_unique<LinuxDisks>(policy, LinuxDiskOptions{});
  }
  // Either lookup may come back empty; the layer is built all the same, with the empty string in
  // its place.
  std::string pkexec = find_system_tool("pkexec");
  std::string helper = helper_path();
  return std::make_unique<HelperDisks>(std::vector<std::string>{pkexec, helper});
}
