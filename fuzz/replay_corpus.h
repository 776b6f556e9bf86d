// Without libFuzzer: feeds every regular file of the folders (or the files)
// named on the command line through the fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Returns how many files were replayed.
inline int replay_corpus(int argc, char** argv) {
  const auto replay = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  };
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) {
          replay(e.path());
          ++files;
        }
    } else if (std::filesystem::is_regular_file(p)) {
      replay(p);
      ++files;
    }
  }
  return files;
}
