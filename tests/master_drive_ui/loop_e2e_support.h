// End-to-end support on loop devices: the master image in the test's own
// folder, a look into what a preparation left on it (the partition through a
// loop device of its own, fsck, a read-only FUSE mount), a source tree, and
// the clean-up of every loop device backed by the test's images.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "master_drive/disk/disk_layer.h"

struct TreeEntry {
  bool folder = false;
  uint64_t size = 0;
  uint64_t digest = 0;
  bool operator==(const TreeEntry&) const = default;
};
using TreeMap = std::map<std::string, TreeEntry>;

// Every folder and file under root, by path relative to it.
TreeMap read_tree(const std::string& root);
// A tree of nested folders and files of the given sizes (bytes vary by file).
void make_source_tree(const std::string& root, const std::vector<std::pair<std::string, uint64_t>>& files);

// A sparse image file.
bool make_image(const std::string& path, uint64_t bytes);
// Detaches, by their own names, the loop devices whose backing file lies
// under folder (the test's own); returns how many.
int detach_loops_under(const std::string& folder);

// The first MBR partition of an image, as its bytes say.
struct ImagePartition {
  uint64_t start_bytes = 0, size_bytes = 0;
  uint8_t type = 0;
  bool other_entries_zero = false;
  bool signature = false;
};
bool read_image_partition(const std::string& image, ImagePartition& out);

// The partition of the image as a loop device of its own (offset and size
// limit), detached when this goes.
class PartitionLoop {
 public:
  PartitionLoop(const std::string& image, const ImagePartition& p);
  ~PartitionLoop();
  PartitionLoop(const PartitionLoop&) = delete;
  PartitionLoop& operator=(const PartitionLoop&) = delete;
  const std::string& device() const { return device_; }  // empty when it failed
  // fsck in its no-change form; the tool's output in report.
  bool fsck_clean(FileSystemKind kind, std::string& report) const;
  // Read-only FUSE mount at folder; unmount with unmount().
  bool mount(FileSystemKind kind, const std::string& folder, std::string& why);
  void unmount();

 private:
  std::string image_, device_, mounted_;
};

// Runs a program (no shell) with its arguments; its output (stdout and
// stderr together) in output; returns the exit status or -1.
int run_program(const std::vector<std::string>& argv, std::string& output, int timeout_s = 120);
