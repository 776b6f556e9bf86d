// The candidate policy of the disk tests: only loop devices whose backing
// file lies under the folder the test names. Built into test binaries only.
#pragma once
#include <string>
#include "master_drive/disk/linux_disks.h"

class LoopCandidatePolicy : public CandidatePolicy {
 public:
  explicit LoopCandidatePolicy(const std::string& folder);
  bool accepts(const SysDisk& disk, std::string& why) const override;

 private:
  std::string folder;
};
