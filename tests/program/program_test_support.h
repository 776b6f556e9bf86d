// Small helpers of the program tests: a temporary folder, a message recorder,
// a sorted folder listing.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/messages.h"

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/pw_program_XXXXXX";
    const char* made = ::mkdtemp(name);
    path = made ? made : "/tmp";
  }
  ~TempFolder() {
    if (path.rfind("/tmp/pw_program_", 0) == 0) {
      std::string command = "rm -rf '" + path + "'";
      int ignored = std::system(command.c_str());
      (void)ignored;
    }
  }
};

struct MessageRecorder {
  std::vector<std::string> lines;  // "caption<TAB>text"
  static int present(void* context, const char* caption, const char* text, int) {
    static_cast<MessageRecorder*>(context)->lines.push_back(std::string(caption) + "\t" + text);
    return IDOK;
  }
};

inline std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
