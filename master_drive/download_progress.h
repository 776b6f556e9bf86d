// What the copy progress window shows on each tick, worked out from the
// master-drive window's copy figures, and the figures it shares with it.
#pragma once
#include <cstdint>

// The master-drive window's copy figures that the progress window reads and
// its stop request that it writes (GUI thread only).
struct MasterCopyProgress {
  uint64_t bytes_copied = 0;
  uint64_t bytes_total = 0;
  uint8_t copy_failed = 0;
  uint8_t abort_request = 0;
};

struct ProgressTick {
  bool acted = false;  // false: nothing changes this tick
  int percent = 0;
  bool close = false;
};

ProgressTick progress_tick(const MasterCopyProgress& progress);
