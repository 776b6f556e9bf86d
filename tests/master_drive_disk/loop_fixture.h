// Sparse images in the test's own folder attached as loop devices, detached
// by their own name on every way out; and the reasons a disk test skips.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "master_drive/disk/disk_layer.h"

// Empty when loop devices, root and FUSE are all there, else why not.
std::string disk_tests_missing();

// The mount points of /proc/self/mountinfo as the kernel writes them.
std::vector<std::string> mount_points();

// The size and a checksum of a whole image file ("size:crc32"), to show a
// disk was left as it was; empty when the file cannot be read.
std::string image_digest(const std::string& path);

// A folder made with mkdtemp under TMPDIR or /tmp, removed with what it holds;
// any mount left under it is taken down first.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return folder; }

 private:
  std::string folder;
};

// How an image is attached: the whole image with partition scanning, or a
// window of it (one partition) as a device of its own.
struct LoopAttach {
  bool read_only = false;
  bool partition_scan = true;
  uint64_t offset = 0;
  uint64_t size_limit = 0;  // 0: to the end of the image
};

// Attaches image as a free loop device and returns its name ("loop3"), or ""
// with why; the device carries the image's name, so detach_loop_device can
// tell it is ours.
std::string attach_loop_device(const std::string& image, const LoopAttach& how, std::string& why);
// Detaches the device by its name, only while it is still backed by image.
void detach_loop_device(const std::string& name, const std::string& image);

class LoopImage {
 public:
  // A sparse image file of `bytes` in `folder`, not attached yet.
  LoopImage(const std::string& folder, uint64_t bytes, const std::string& file_name = "disk.img");
  ~LoopImage();
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  // Attaches with partition scanning; false (with why) when it cannot.
  bool attach(std::string& why, bool read_only = false);
  // A read-only device gets another image of the same size under it: the
  // kernel counts that as a new medium (a new diskseq) while descriptors stay
  // open, as a disk unplugged and plugged again would be.
  bool change_backing(const std::string& other_image, std::string& why);
  // Detaches our own device by its name (only when it is still backed by our image).
  void detach();
  bool attached() const { return !name.empty(); }
  const std::string& device_name() const { return name; }  // "loop3"
  std::string device_path() const { return "/dev/" + name; }
  const std::string& image() const { return image_path; }

  // Writes bytes into the image file (not through the device).
  void write_at(uint64_t offset, const void* data, size_t size);
  std::vector<uint8_t> read_at(uint64_t offset, size_t size) const;
  std::string digest() const { return image_digest(image_path); }

 private:
  std::string image_path;
  std::string name;
};

// The image's device in a scan of the disk layer; false when the scan does
// not show it.
bool scanned_drive(DiskLayer& disks, const LoopImage& image, DriveEntry& entry);
