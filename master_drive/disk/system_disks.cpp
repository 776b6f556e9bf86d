// Chooses the disk layer of the program (see system_disks.h).
#include "master_drive/disk/system_disks.h"

std::unique_ptr<DiskLayer> make_system_disk_layer() {
  // The Linux layer and the helper client come next; until then no real disk
  // is reachable.
  return nullptr;
}
