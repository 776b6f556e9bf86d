// The directory worker: a thread that counts, copies, compares or checksums a
// folder tree for the master-drive window, handed its work through its fields.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Bounded text field of the worker (paths and error texts); names are bytes.
using DirText = std::array<char, 512>;

class DO_DIR {
 public:
  // Made suspended: the thread starts with the first set_buffers.
  DO_DIR();
  // Stops a running command at its next block or entry and joins the thread.
  ~DO_DIR();
  DO_DIR(const DO_DIR&) = delete;
  DO_DIR& operator=(const DO_DIR&) = delete;

  void set_buffers(uint8_t* buffer_a, uint8_t* buffer_b, uint32_t size);
  void reset_counters();
  // Each returns false (and starts nothing) while a command is still pending
  // or running, before set_buffers, or when a path does not fit its field.
  bool start_count(const std::string& path);
  bool start_checksum(const std::string& path);
  bool start_copy(const std::string& source, const std::string& destination);
  bool start_compare(const std::string& source, const std::string& destination);
  // Any command by number; the caller has written the paths it needs.
  bool start_command(uint32_t value);
  void Execute();
  // Ends the thread; a running command is asked to stop first.
  void terminate();
  bool running() const { return thread.joinable(); }

  // Read by the GUI only after seeing command_done 1 (acquire).
  std::atomic<uint8_t> command_done{1};
  uint8_t* block_buffer = nullptr;
  uint8_t* compare_buffer = nullptr;
  uint32_t block_size = 0;
  uint32_t command = 0;
  std::atomic<uint8_t> abort_request{0};
  uint8_t command_error = 0;
  // Set by the GUI before a copy starts: a source folder that cannot be listed
  // fails the copy (with its path in error_source_dir) instead of counting as
  // empty. The master-drive preparation sets it; the other callers do not.
  uint8_t fail_unlistable = 0;
  std::string narrow_count_path, narrow_source_path, narrow_destination_path;
  DirText narrow_error_source{}, narrow_error_destination{}, narrow_error_new_dir{};
  DirText count_path{}, source_path{}, destination_path{};
  DirText error_source_dir{}, error_destination_dir{}, error_new_dir{};
  std::atomic<uint32_t> checksum{0};
  std::atomic<int32_t> depth{0};
  std::atomic<uint32_t> dirs_found{0}, files_found{0};
  std::atomic<uint64_t> bytes_found{0};
  std::atomic<uint64_t> current_file_size{0};
  std::atomic<uint32_t> dirs_copied{0}, files_copied{0};
  std::atomic<uint64_t> bytes_copied{0};
  std::atomic<uint32_t> files_2g{0}, files_4g{0};

  // How a file is opened for reading; tests put a failing one in place.
  // Set only while no command runs.
  std::function<int(const char* path, int flags)> open_for_reading;

  // The walks, run on the worker thread; public for the plain commands.
  void count_tree(const std::string& folder);
  void checksum_tree(const std::string& folder, bool narrow);
  bool copy_tree(const std::string& source, const std::string& destination, bool narrow);
  bool copy_one_file(const std::string& source, const std::string& destination, uint64_t size, bool narrow);
  bool compare_tree(const std::string& source, const std::string& destination, bool narrow);
  bool compare_one_file(const std::string& first, const std::string& second, uint64_t size);

 private:
  void run_command(uint32_t value);
  bool stopping() const;
  int open_source(const std::string& path);

  void wake_worker();
  void record_file_error(bool narrow, const std::string& source, const std::string& destination,
                         const std::string& file, const std::string& target);

  std::thread thread;
  std::atomic<bool> terminate_request{false};
  // An idle worker sleeps here until a command or the end, instead of waking
  // every millisecond to look at its done flag.
  std::mutex idle_mutex;
  std::condition_variable idle_wake;
};

// The block size every worker runs with, and the two blocks it reads and
// compares through.
inline constexpr uint32_t DO_DIR_BLOCK_SIZE = 131072;
struct DirBuffers {
  std::unique_ptr<uint8_t[]> block = std::make_unique<uint8_t[]>(DO_DIR_BLOCK_SIZE);
  std::unique_ptr<uint8_t[]> compare = std::make_unique<uint8_t[]>(DO_DIR_BLOCK_SIZE);
  // Hands both to the worker, which starts its thread: they must outlive it
  // (declared before it, or the worker ended first).
  void hand_to(DO_DIR& worker) const { worker.set_buffers(block.get(), compare.get(), DO_DIR_BLOCK_SIZE); }
};

// Bounded copy of a text into a field; false when it did not fit whole.
bool set_dir_text(DirText& field, const std::string& text);
std::string dir_text(const DirText& field);
