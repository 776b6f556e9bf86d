// Small helpers of the program tests: the built programs' paths, a temporary
// folder, a message recorder, a test run in a temporary folder, a sorted
// folder listing, a whole text file.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "tests/scratch_folder.h"

// The built program and simulator, as the build names them (empty when not built).
#ifndef PORTWATCH_EXE
#define PORTWATCH_EXE ""
#endif
#ifndef PORTWATCH_SIM_EXE
#define PORTWATCH_SIM_EXE ""
#endif

struct TempFolder {
  std::string path;
  TempFolder() : path(make_scratch_folder("pw_program_")) {}
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct MessageRecorder {
  std::vector<std::string> lines;  // "caption<TAB>text"
  int present(const char* caption, const char* text, int) {
    lines.push_back(std::string(caption) + "\t" + text);
    return IDOK;
  }
};

// A test run with a temporary folder of its own as the current folder, the
// messages it raises recorded instead of shown.
class InTempFolderTest : public ::testing::Test {
 protected:
  InTempFolderTest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder.path);
    hooks().message_presenter.set(
        [this](const char* caption, const char* text, int flags) { return messages.present(caption, text, flags); });
  }
  ~InTempFolderTest() override {
    hooks().message_presenter.clear();
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    EXPECT_FALSE(ec) << "back to " << previous_ << ": " << ec.message();
  }

  TempFolder folder;
  MessageRecorder messages;

 private:
  std::filesystem::path previous_;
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

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
  std::string text;
  read_whole_file(path, text);
  return text;
}
