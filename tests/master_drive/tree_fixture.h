// A scratch folder per test and small helpers to build and read trees in it.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "master_drive/do_dir.h"

// Builds throwaway file trees and reads them back so tests can compare what a worker did to them.
// The free helpers write repeatable bytes, sparse files and folder chains. TreeTest gives each
// test its own temporary root and hands its buffers to the worker before the test body runs. A
// test polls for the end of a command through wait_done, and TearDown terminates the worker before
// the tree is deleted.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // Adding 1 gives seed 0 a nonzero start: x begins at 1, and the first byte comes out as 198.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of such a generator repeat after very few steps.
    b = uint8_t(x >> 16);
  }
  return out;
}

// A failed ASSERT returns from this helper only; the calling test goes on.
inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ::close(fd);
}

inline void write_sparse(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Extends the file without writing data, so a huge size costs almost no disk space and reads
  // back as zeros.
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = ::open(path.c_str(), O_RDONLY);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (fd < 0) return out;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

inline void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// A chain of folders under `under` deeper than the longest path the system
// opens, so its far end cannot be listed or looked at, even by root.
inline void make_too_deep_folder(const std::string& under, const std::string& name = std::string(200, 'd')) {
  int fd = ::open(under.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << under;
  // With the default name, 24 levels of 201 bytes each make 4824 bytes, beyond the 4096 of
  // PATH_MAX. Each step works relative to an open folder because the full path could not be
  // passed.
  for (int i = 0; i < 24; ++i) {
    const int made = ::mkdirat(fd, name.c_str(), 0755);
    const int next = made == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    ASSERT_EQ(made, 0);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/do_dir_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root = name.data();
    buffers.hand_to(worker);
  }
  void TearDown() override {
    worker.terminate();
    std::error_code ec;
    // Gives the owner full rights again, so folders a test has locked can be emptied.
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }
  std::string path(const std::string& relative) const { return root + "/" + relative; }
  // Has no time limit: it returns only once command_done is nonzero.
  void wait_done() {
    while (worker.command_done.load(std::memory_order_acquire) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string root;
  // Declared before worker, so it is destroyed after it.
  DirBuffers buffers;
  DO_DIR worker;
};
