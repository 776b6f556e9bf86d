// A scratch folder that is the current folder for one test, a recorder of
// the messages the code under test raises, and a disk that is full
// (FileSizeLimit).
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/hooks.h"
#include "common/messages.h"
#include "tests/file_size_limit.h"
#include "tests/scratch_folder.h"

// Sets up process-wide state for a test and puts it back through destructors, so a failed
// assertion that leaves the test early still cleans up. The current folder and the message hook
// are shared by the whole program, so objects that change them must be nested, not interleaved.
// The two file helpers move whole files as raw bytes, for comparing contents exactly.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = make_scratch_folder("pw-registry-");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    // The old folder is restored first, so the process does not stand in the folder being removed.
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::filesystem::path old_;
};

struct MessageRecorder {
  std::vector<std::pair<std::string, std::string>> messages;
  MessageRecorder() {
    // The hook holds a pointer to this object, so the recorder must stay where it is until the
    // destructor clears the hook.
    hooks().message_presenter.set([this](const char* caption, const char* text, int) {
      messages.emplace_back(caption, text);
      return IDOK;
    });
  }
  ~MessageRecorder() { hooks().message_presenter.clear(); }
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path p(path);
  // A bare file name has no parent, and there is then no folder to create.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
