// The temporary folder the environment names (TMPDIR, else /tmp) and fresh
// scratch folders made in it, for every test that needs a folder of its own.
#pragma once
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline std::string test_temp_folder() {
  const char* t = std::getenv("TMPDIR");
  std::string folder = t && *t ? std::string(t) : std::string("/tmp");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Makes "<temp folder>/<prefix>XXXXXX" with a unique ending; empty when it
// cannot be made.
inline std::string make_scratch_folder(const std::string& prefix) {
  const std::string pattern = test_temp_folder() + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}
