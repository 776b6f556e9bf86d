// The disk helper of the tests: the shipped helper's request loop with the
// loop-device policy for the folder the test names. Never installed.
#include <cstdio>
#include <cstdlib>
#include "master_drive/disk/helper_protocol.h"
#include "tests/master_drive_disk/loop_policy.h"

int main(int argc, char** argv) {
  const char* folder = getenv("PORTWATCH_TEST_LOOP_FOLDER");
  LoopCandidatePolicy policy(folder ? folder : "");
  return run_master_disk_helper(argc, argv, policy, stdin, stdout);
}
