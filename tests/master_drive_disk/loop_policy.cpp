// The disk tests' candidate policy (see loop_policy.h).
#include "tests/master_drive_disk/loop_policy.h"
#include <climits>
#include <cstdlib>

namespace {

// Empty when the path does not resolve; accepts then refuses the disk, so a missing folder admits
// nothing.
std::string real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

LoopCandidatePolicy::LoopCandidatePolicy(const std::string& folder_path) : folder(real(folder_path)) {}

bool LoopCandidatePolicy::accepts(const SysDisk& disk, std::string& why) const {
  if (disk.name.compare(0, 4, "loop") != 0 || disk.loop_backing.empty()) {
    why = "not a loop device of this test";
    return false;
  }
  std::string backing = real(disk.loop_backing);
  // The slash is compared too: folder "/tmp/a" admits "/tmp/a/disk.img" but not
  // "/tmp/ab/disk.img". The size check rules out the folder itself.
  if (folder.empty() || backing.size() <= folder.size() || backing.compare(0, folder.size() + 1, folder + "/") != 0) {
    why = "its backing file lies outside the test's folder";
    return false;
  }
  return true;
}
