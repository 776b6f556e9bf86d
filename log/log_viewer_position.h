// The log viewer's position file "<database folder>/<machineID>.qm4.log.par":
// the machine ID on the first line, then top, left, width and height.
#pragma once
#include <string>

#include "common/machine_info.h"

struct LogViewerPlacement {
  int top = 230;
  int left = 626;
  int width = 550;
  int height = 564;
};

std::string log_viewer_position_path(const std::string& database_folder, const MACHINE_INFO& info);

// True, with the placement set, when the file names this machine and holds
// four numbers; otherwise the placement is left as it was.
bool load_log_viewer_position(const std::string& path, const std::string& machineID, LogViewerPlacement& placement);
bool save_log_viewer_position(const std::string& path, const std::string& machineID,
                              const LogViewerPlacement& placement);

// The viewer's message for a failed load: the result name of codes 1..7,
// "DATABASE ERROR !" for any other.
std::string log_viewer_load_message(int code);
