// The master-drive preparation as one plain state machine: hand-over and drive
// search, partition and format, copy, eject and hand back. The window runs one
// pass per timer event while it runs, so every machine keeps being polled.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "master_drive/do_dir.h"
#include "master_drive/disk/disk_layer.h"
#include "master_drive/download_progress.h"
#include "master_drive/prepare_seams.h"

// PREPARE_ERROR: the result codes of a preparation (0 = no error).
enum : uint8_t {
  PREPARE_OK = 0,
  PREPARE_DRIVE_NOT_FOUND = 1,
  PREPARE_NO_DRIVE = 2,
  PREPARE_DRIVE_NOT_MATCH = 3,
  PREPARE_ID_NOT_MATCH = 6,
  PREPARE_CANNOT_READ = 7,
  PREPARE_COPY_FAILED = 8,
  PREPARE_FORMAT_TYPE = 10,
  PREPARE_VOLUME_NOT_READY = 11,
  PREPARE_VOLUME_NOT_EMPTY = 12,
  PREPARE_WRONG_FILE_SYSTEM = 13,
  PREPARE_FILE_4GB = 18,
  PREPARE_TOO_SMALL = 19,
  PREPARE_NOT_A_FOLDER = 20,
  PREPARE_NO_FOLDER = 21,
  PREPARE_DISK_TOOL_TIME_OUT = 22,
  PREPARE_USER_ABORT = 23,
  // Ours, for the ends the table has no code for.
  PREPARE_DISCONNECTED = 24,    // the machine left during the preparation
  PREPARE_HAND_OVER_LOST = 25,  // the hand-over wait ended without an answer
  PREPARE_NOT_HANDED = 26,      // refused before or at the hand-over
  PREPARE_WRONG_CHOICE = 27,    // a label or name the file system cannot take
};

inline constexpr int FORMAT_COUNT = 6;
inline constexpr int FORMAT_APPEND = 5;
// The six 20-byte name slots of the format list, also used by the log.
extern const std::array<const char*, FORMAT_COUNT> format_names;
extern const std::array<const char*, 5> job_names;

// What the operator chose, taken when Go is pressed.
struct PrepareChoice {
  std::string source_directory;
  int job_index = 0;     // -1: no item selected
  int format_index = 0;  // -1: no item selected
  std::string volume_label;
  std::string start_directory;  // where COPY_ERR.TXT goes
};

// "%02d:%02d:%02d %s", as the window's log pane and the test tool show it.
std::string prepare_log_text(const LocalTime& t, const std::string& text);
// The file system of a format choice (index 0 to 4; "FORMAT AUTO" is FAT32).
FileSystemKind file_system_for(int format_index);

class MasterPreparation {
 public:
  MasterPreparation(DiskLayer& disk, PrepareEngine& engine, PrepareSink& sink, DO_DIR& worker,
                    MasterCopyProgress& progress);
  ~MasterPreparation();
  MasterPreparation(const MasterPreparation&) = delete;
  MasterPreparation& operator=(const MasterPreparation&) = delete;

  // The Go: checks the choice, asks the machine for its master, and leaves
  // the rest to pass(). Returns at once when a check or the hand-over ends it.
  void go(const PrepareChoice& choice);
  // One step; does nothing while no preparation runs or while the engine
  // waits inside a call of this sequence.
  void pass();
  bool running() const { return running_; }
  // True once a preparation ran to its clean end (window closed, job asked).
  bool succeeded() const { return succeeded_; }

  uint8_t prepare_error = 0;
  int job_index = 0;
  int format_index = 0;
  uint32_t master_mb = 0;
  uint32_t partition_mb = 0;
  uint32_t hand_over_result = 0;
  uint8_t master_id[4] = {};
  uint32_t dirs_total = 0, files_total = 0;
  uint64_t bytes_total = 0;
  uint32_t files_4g = 0, files_2g = 0;
  uint32_t dirs_copied = 0, files_copied = 0;
  std::string mount_folder;  // the master's mount while mounted
  std::array<std::string, 3> copy_error_texts;

 private:
  enum class Step : uint8_t {
    IDLE,
    PRECHECK_COUNT,
    HAND_OVER,
    SETTLE,
    START_WAIT,
    HAND_OVER_WAIT,
    SEARCH,
    FORMAT_WAIT,
    FORMAT_STEP,
    PARTITION_FIRST,
    PARTITION_FIRST_WAIT,
    PARTITION_SECOND,
    PARTITION_SECOND_WAIT,
    PARTITION_SETTLE,
    FORMAT_LAUNCH,
    VOLUME_WAIT,
    APPEND_QUERY,
    STAGE1_END,
    COUNT,
    COUNT_WAIT,
    CHECK_AND_START,
    COPY_WAIT,
    RESULT,
    FLUSH_START,
    FLUSH_WAIT,
    FLUSH_SETTLE,
    FLUSH_TWO,
    SETTLE_OUT,
    FINAL_STAGE,
    FINAL_WAIT,
    FINAL_END,
  };

  void run_step();
  bool pass_wait(uint32_t threshold);
  bool tick();
  void start_ticks();
  void advance_after(uint32_t passes, Step next);
  void leave(uint8_t code);  // leave the loop of the current stage
  bool check_source_folder();
  void search();
  void volume_check();
  void append_query();
  void result_step();
  void write_copy_error_file();
  void end_of_stage1_with_error();
  void hand_back_and_end();
  bool take_back();
  void machine_gone();
  void stop_worker();
  void unmount_master();
  void end_early(uint8_t code);
  void count_failed_end(bool before_hand_over);
  bool held_present();
  bool source_and_master_there();
  bool names_refused(FileSystemKind kind, const std::string& label);
  void release_disk();
  bool open_volume(VolumeInfo& info);

  DiskLayer& disk_;
  PrepareEngine& engine_;
  PrepareSink& sink_;
  DO_DIR& worker_;
  MasterCopyProgress& progress_;
  PrepareChoice choice_;

  bool running_ = false;
  bool in_call_ = false;
  bool succeeded_ = false;
  bool stage2_ = false;
  bool began_ = false;
  Step step_ = Step::IDLE;
  Step return_step_ = Step::IDLE;
  Step after_passes_ = Step::IDLE;
  uint32_t passes_left_ = 0;
  uint32_t pass_counter_ = 0;
  uint32_t tick_counter_ = 0;
  uint32_t last_tick_ = 0;
  uint8_t search_retries_ = 0;
  uint8_t check_retries_ = 0;
  uint8_t append_tries_ = 0;
  uint32_t final_wait_start_ = 0;
  std::vector<DriveEntry> snapshot_;
  DriveEntry master_;
  std::unique_ptr<VerifiedDisk> token_;
  DiskResult partition_result_, format_result_;
  std::string append_label_;
};
