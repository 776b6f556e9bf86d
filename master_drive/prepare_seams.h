// What the master-drive preparation sees of the world: the disk layer, the
// machine's engine and the window (log, boxes, controls, progress window).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The file systems the preparation can make.
enum class MasterFs : uint8_t { FAT32, FAT, EXFAT, NTFS };

// One candidate drive of a scan.
struct PrepareDrive {
  std::string name;          // kernel name, for the debug lines
  uint64_t diskseq = 0;      // tells drives apart across scans
  uint64_t size_bytes = 0;
  uint32_t block_size = 512;
  bool over_2048mb = false;
  bool valid = false;        // its size was read
  std::string fs_name, label;  // of its first partition
};

enum class MarkCheck : uint8_t { MATCH, CANNOT_OPEN, MISMATCH };
enum class DiskStep : uint8_t { RUNNING, DONE, FAILED };

// The disk layer as the sequence uses it. After a matching mark the layer
// holds that disk; every later call works on the held disk only.
class PrepareDisk {
 public:
  virtual ~PrepareDisk() = default;
  virtual std::vector<PrepareDrive> scan() = 0;
  virtual MarkCheck check_mark(const PrepareDrive& drive, const uint8_t id[4], std::string& why) = 0;
  // The held disk is still the one whose mark was read.
  virtual bool held_present() = 0;
  // first: wipe and one partition; else one partition on the wiped disk.
  virtual void start_partition(bool first, uint32_t partition_mb, MasterFs fs) = 0;
  virtual DiskStep partition_state(std::string& why) = 0;
  virtual bool holds_partition() = 0;
  virtual void start_format(MasterFs fs, const std::string& label) = 0;
  virtual DiskStep format_state(std::string& why) = 0;
  // The volume now on the held disk's partition: its file system as the
  // Part names them ("FAT32", "FAT", "EXFAT", "NTFS") and its label.
  virtual bool probe(std::string& fs_name, std::string& label) = 0;
  // Mounted in our own folder (again true when mounted already).
  virtual bool mount(std::string& folder, std::string& why) = 0;
  virtual bool free_bytes(uint64_t& bytes) = 0;
  virtual bool flush(std::string& why) = 0;
  virtual bool unmount(std::string& why) = 0;  // true also when not mounted
  virtual bool eject(std::string& why) = 0;
  virtual void release() = 0;                  // forget the held disk
  // Empty when allowed, else the message for the operator.
  virtual std::string check_label(MasterFs fs, const std::string& label) = 0;
  virtual std::string check_names(MasterFs fs, const std::string& folder) = 0;
  virtual std::string check_source(const std::string& folder) = 0;
};

// How a waiting call of the engine ended.
enum class EngineWait : uint8_t { DONE, NOT_IDLE, DISCONNECTED, NO_PROGRESS, REFUSED };

class PrepareEngine {
 public:
  virtual ~PrepareEngine() = default;
  virtual bool connected() = 0;
  virtual EngineWait hand_over(const uint8_t id[4], uint32_t& result) = 0;
  virtual EngineWait take_back() = 0;
  // The request flag of the job table (0 = end of PC operation); none for
  // an index outside it.
  virtual void request_job(int job_index) = 0;
};

class PrepareSink {
 public:
  virtual ~PrepareSink() = default;
  virtual void log_line(const std::string& text) = 0;    // with its time stamp
  virtual void plain_line(const std::string& text) = 0;  // without
  virtual void clear_log() = 0;
  virtual int message(const std::string& caption, const std::string& text, int flags) = 0;
  virtual void enable_controls(bool enabled) = 0;
  virtual void show_progress() = 0;  // placed, prepared, its timer started
  virtual void stop_progress_timer() = 0;
  virtual void close_progress() = 0;
  virtual void close_window() = 0;
  virtual void debug_line(const std::string& text) = 0;
};
