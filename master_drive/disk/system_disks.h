// The disk layer the program uses: the Linux layer in process when running as
// root, else the same steps through the privileged helper started with pkexec.
#pragma once
#include <memory>
#include "master_drive/disk/disk_layer.h"

std::unique_ptr<DiskLayer> make_system_disk_layer();
