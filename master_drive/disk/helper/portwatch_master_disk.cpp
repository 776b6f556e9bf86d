// portwatch-master-disk: the privileged helper that prepares a master disk
// for an operator who is not root. Started through pkexec once per
// preparation; its steps come as lines on standard input.
#include <cstdio>
#include "master_drive/disk/helper_protocol.h"
#include "master_drive/disk/linux_disks.h"

int main(int argc, char** argv) {
  UsbCandidatePolicy policy;
  return run_master_disk_helper(argc, argv, policy, stdin, stdout);
}
