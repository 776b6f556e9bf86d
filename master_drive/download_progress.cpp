// The progress window's tick, apart from its widgets.
#include "master_drive/download_progress.h"

// Turns copied and total bytes into a percentage capped at 100 and a close flag: 995 of 1000 gives
// 99 and stays open unless the copy failed.
ProgressTick progress_tick(const MasterCopyProgress& progress) {
  ProgressTick tick;
  if (progress.bytes_total == 0) return tick;
  tick.acted = true;
  uint64_t percent = progress.bytes_copied * 100 / progress.bytes_total;
  tick.percent = int(percent > 100 ? 100 : percent);
  tick.close = percent == 100 || progress.bytes_copied >= progress.bytes_total || progress.copy_failed == 1;
  return tick;
}
