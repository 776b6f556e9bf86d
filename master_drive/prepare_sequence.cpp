// The preparation's steps. Waits count passes (one per timer event) or ticks
// of more than 2000 ms of the injectable clock; nothing here sleeps.
#include "master_drive/prepare_sequence.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <optional>
#include <thread>
#include <cstdio>

#include "common/clock.h"
#include "common/files.h"
#include "common/messages.h"
#include "link/wire.h"
#include "master_drive/disk/disk_rules.h"

// Prepares a master drive as a state machine: go() checks the choice and starts a count, then each
// pass() runs one step or counts down one wait. The path is hand-over, search, partition and
// format (or the append query), count, copy, flush, unmount, eject and hand-back. leave() stores a
// code and jumps to the end of the current stage, which stage2_ tells apart. token_ holds the
// checked disk that the disk steps work on. The worker counts and copies meanwhile and is polled
// through command_done.
const std::array<const char*, FORMAT_COUNT> format_names = {"FORMAT AUTO",  "FORMAT FAT",  "FORMAT FAT32",
                                                            "FORMAT EXFAT", "FORMAT NTFS", "APPEND FILES"};
const std::array<const char*, 5> job_names = {"No Job", "Copy", "Copy+Compare", "Copy+SetWriteProtect",
                                              "Copy+Compare+SetWriteProtect"};

namespace {

constexpr uint32_t TICK_MS = 2000;
constexpr uint64_t MB = uint64_t(1) << 20;
// The worker's path fields hold 511 bytes.
constexpr size_t WORKER_PATH_MAX = 511;

const char* const BOX_WARNING = "Warning";

// Declared apart from its definition to carry the printf attribute, which lets the compiler check
// the arguments against the format.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Cuts a longer text to 511 characters instead of overrunning the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The empty-volume sets of a fresh volume's count.
bool counts_as_empty(uint32_t dirs, uint32_t files, uint64_t bytes) {
  return (dirs == 0 && files == 0 && bytes == 0) || (dirs == 1 && files == 0 && bytes == 0) ||
         (dirs == 1 && files == 1 && bytes == 76) || (dirs == 1 && files == 2 && bytes == 88);
}

// A file of 4 GB or more fits none of the FAT formats (auto, FAT, FAT32).
bool files_too_big_for_fat(uint32_t files_4g, int format_index) {
  return files_4g != 0 && format_index >= 0 && format_index <= 2;
}

// Blocks the calling thread until the worker reports its end. The acquire load keeps later reads
// of the worker's results from moving ahead of the flag.
void wait_for_worker(DO_DIR& worker) {
  while (worker.command_done.load(std::memory_order_acquire) == 0) std::this_thread::yield();
}

}  // namespace

std::string prepare_log_text(const LocalTime& t, const std::string& text) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
  return stamp + text;
}

// Auto (0) and any index not listed fall to FAT32. For APPEND FILES the answer means something
// only after append_query() has replaced format_index with 1, 2 or 3.
FileSystemKind file_system_for(int format_index) {
  switch (format_index) {
    case 1: return FileSystemKind::FAT;
    case 3: return FileSystemKind::EXFAT;
    case 4: return FileSystemKind::NTFS;
    default: return FileSystemKind::FAT32;
  }
}

MasterPreparation::MasterPreparation(DiskLayer& disk, PrepareEngine& engine, PrepareSink& sink, DO_DIR& worker,
                                     MasterCopyProgress& progress)
    : disk_(disk), engine_(engine), sink_(sink), worker_(worker), progress_(progress) {
  // The callback holds the address of this object, so it must be taken out before the object goes.
  disk_.set_debug_sink([this](const std::string& line) { sink_.debug_line(line); });
}

// The disk layer may outlive this sequence (the window makes a new one when the layer changes).
MasterPreparation::~MasterPreparation() { disk_.set_debug_sink(nullptr); }

// Compares the count before raising it: from 0 with a threshold of 10, eleven calls return false
// and the twelfth returns true. The counter is not reset here, so the steps set it to 0 themselves
// where a new wait must start from nothing.
bool MasterPreparation::pass_wait(uint32_t threshold) { return pass_counter_++ > threshold; }

bool MasterPreparation::tick() {
  uint32_t now = current_clock().tick_ms();
  // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x00000800 is 0x900,
  // or 2304 ms, which is a tick.
  if (now - last_tick_ <= TICK_MS) return false;
  // The next tick is measured from now, so one late pass yields one tick and not several in a row.
  last_tick_ = now;
  return true;
}

void MasterPreparation::start_ticks() {
  tick_counter_ = 0;
  last_tick_ = current_clock().tick_ms();
}

// Makes pass() spend the given number of passes before the next step is set. With 3, the calling
// pass is followed by three that only count down, and the next step runs on the fifth.
void MasterPreparation::advance_after(uint32_t passes, Step next) {
  passes_left_ = passes;
  after_passes_ = next;
}

void MasterPreparation::go(const PrepareChoice& choice) {
  // A second start while a preparation runs is ignored, so its state and its disk stay untouched.
  if (running_) return;
  choice_ = choice;
  succeeded_ = false;
  stage2_ = false;
  token_.reset();
  mount_folder.clear();
  prepare_error = 0;
  job_index = choice.job_index;
  // append_query() may later overwrite format_index with the file system it finds, while choice_
  // keeps what was asked for. Code that must know whether this is an append run therefore looks at
  // choice_.
  format_index = choice.format_index;
  pass_counter_ = 0;
  passes_left_ = 0;
  sink_.stop_progress_timer();
  sink_.enable_controls(false);
  sink_.clear_log();
  running_ = true;

  // A wrong choice is refused before the machine is asked, so no master is
  // wiped for nothing.
  if (!check_source_folder()) {
    end_early(prepare_error);
    return;
  }
  // APPEND FILES is left out because the volume's file system and label are not known yet; the
  // COUNT step checks the names once they are. Other indexes out of range are refused in
  // FORMAT_STEP.
  if (format_index >= 0 && format_index < FORMAT_APPEND) {
    const FileSystemKind kind = file_system_for(format_index);
    std::string rule = volume_label_problem(kind, choice_.volume_label);
    if (!rule.empty()) {
      sink_.message("Error", rule, MB_OK | MB_ICONERROR);
      end_early(PREPARE_WRONG_CHOICE);
      return;
    }
    if (names_refused(kind, choice_.volume_label)) {
      end_early(PREPARE_WRONG_CHOICE);
      return;
    }
  }
  // The preparation's count and copy fail on what they cannot list or look at.
  worker_.fail_unlistable = 1;
  if (!worker_.start_count(choice_.source_directory)) {
    count_failed_end(true);
    return;
  }
  step_ = Step::PRECHECK_COUNT;
}

// Missing: "DIRECTORY NOT FOUND"; not a folder or too long for the worker:
// "PARAMETER ERROR"; both as plain lines.
bool MasterPreparation::check_source_folder() {
  struct stat st {};
  // stat() follows symbolic links, so a link to a folder passes as a folder.
  if (::stat(choice_.source_directory.c_str(), &st) != 0) {
    sink_.plain_line("DIRECTORY NOT FOUND");
    prepare_error = PREPARE_NO_FOLDER;
    return false;
  }
  if (!S_ISDIR(st.st_mode) || choice_.source_directory.size() > WORKER_PATH_MAX) {
    sink_.plain_line("PARAMETER ERROR");
    prepare_error = PREPARE_NOT_A_FOLDER;
    return false;
  }
  return true;
}

// True means that the problem has already been shown in a box; the caller only has to choose the
// error code and the way out.
bool MasterPreparation::names_refused(FileSystemKind kind, const std::string& label) {
  std::optional<NameProblem> problem = check_target_names(kind, choice_.source_directory, label);
  if (!problem) return false;
  sink_.message("Error", problem->path + ": " + problem->reason, MB_OK | MB_ICONERROR);
  return true;
}

// Ends the run without asking the machine for anything, so it fits only where the drive has not
// come over to the PC. Later failures must go through leave() or end_of_stage1_with_error(), which
// lead to the take-back.
void MasterPreparation::end_early(uint8_t code) {
  release_disk();
  prepare_error = code;
  sink_.enable_controls(true);
  running_ = false;
  step_ = Step::IDLE;
}

void MasterPreparation::pass() {
  // If a blocking engine or disk call lets timer events through, the nested pass returns here
  // instead of starting the same step again.
  if (!running_ || in_call_) return;
  // Tested before the countdown, so a lost machine ends the run even in the middle of a wait.
  if (!engine_.connected()) {
    machine_gone();
    return;
  }
  if (passes_left_ > 0) {
    if (--passes_left_ == 0) step_ = after_passes_;
    return;
  }
  run_step();
}

// Serves success as well: PREPARE_OK takes the same road, and the end step reads prepare_error to
// tell the two apart. It only sets the next step, so the caller must return or break afterwards.
void MasterPreparation::leave(uint8_t code) {
  prepare_error = code;
  step_ = stage2_ ? Step::FINAL_STAGE : Step::STAGE1_END;
}

void MasterPreparation::run_step() {
  switch (step_) {
    case Step::IDLE: running_ = false; break;

    case Step::PRECHECK_COUNT: {
      // Not finished yet: the step stays as it is and the next pass looks again.
      if (worker_.command_done.load(std::memory_order_acquire) == 0) break;
      if (worker_.command_error == 1) {
        count_failed_end(true);
        break;
      }
      // Tested before the hand-over so that an unsuitable source costs no master. The test is
      // repeated after the second count, because the source may have changed and an append run
      // learns its format only in between.
      if (files_too_big_for_fat(worker_.files_4g.load(), format_index)) {
        sink_.log_line("FILE 4GB SIZE");
        end_early(PREPARE_FILE_4GB);
        break;
      }
      DiskResult begun = disk_.begin_preparation();
      if (!begun.ok()) {
        sink_.message("Error", begun.message, MB_OK | MB_ICONERROR);
        end_early(PREPARE_NOT_HANDED);
        break;
      }
      // Set only after a successful begin, so release_disk() ends just what was really begun.
      began_ = true;
      sink_.log_line("Checking Master USB ...");
      // Must be taken before the hand-over: search() treats only drives missing from this list as
      // candidates for the master.
      snapshot_ = disk_.scan_usb_drives();
      LocalTime now = current_clock().local_time();
      // The clock's seconds become the id of this run, lowest byte first: 0x12345678 is stored as
      // 78 56 34 12. The same four bytes go out with the hand-over and are looked for on the found
      // drive by search().
      uint32_t id = uint32_t(calendar_seconds(now));
      for (int i = 0; i < 4; ++i) master_id[i] = uint8_t(id >> (8 * i));
      step_ = Step::HAND_OVER;
      break;
    }

    case Step::HAND_OVER: {
      hand_over_result = HAND_OVER_DONE;
      // Held only around the call itself, so that passes run again as soon as it returns,
      // whichever way it ended.
      in_call_ = true;
      EngineWait end = engine_.hand_over(master_id, hand_over_result);
      in_call_ = false;
      switch (end) {
        case EngineWait::NOT_IDLE:
          sink_.message(BOX_WARNING, "Unable to access Master USB !", MB_OK);
          end_early(PREPARE_NOT_HANDED);
          return;
        case EngineWait::DISCONNECTED: machine_gone(); return;
        case EngineWait::NO_PROGRESS:
        case EngineWait::REFUSED:
          // The request may have reached the machine: give the drive back.
          sink_.debug_line("master hand-over: no answer, the drive is asked back");
          prepare_error = PREPARE_HAND_OVER_LOST;
          end_of_stage1_with_error();
          return;
        case EngineWait::DONE: break;
      }
      // The call went through, but the machine reports a trouble with its master. The run ends
      // early, with no take-back.
      if (hand_over_result != HAND_OVER_DONE) {
        const char* text = hand_over_result == HAND_OVER_NO_MASTER    ? "Master USB doesn't exist !"
                           : hand_over_result == HAND_OVER_BAD_MASTER ? "Bad Master USB !"
                                                                      : "Master USB Fail !";
        sink_.message(BOX_WARNING, text, MB_OK);
        end_early(PREPARE_NOT_HANDED);
        return;
      }
      prepare_error = 0;
      search_retries_ = 0;
      pass_counter_ = 0;
      step_ = Step::SETTLE;
      break;
    }

    case Step::SETTLE:
      // four passes that only advance; this is the first of them
      advance_after(3, Step::START_WAIT);
      break;

    case Step::START_WAIT:
      start_ticks();
      step_ = Step::HAND_OVER_WAIT;
      break;

    // The counter is compared before it is raised, so the values 0 to 3 wait on and the fifth tick
    // moves to the search, a little over 10 seconds after START_WAIT.
    case Step::HAND_OVER_WAIT:
      if (!tick()) break;
      // The Windows-10 wait has no place here: the search follows.
      if (tick_counter_++ > 3) step_ = Step::SEARCH;
      break;

    case Step::SEARCH:
      // After a retry pass_counter_ is still above 100, as only the hand-over resets it on this
      // path, so the search then runs on its first pass here.
      if (pass_wait(100)) search();
      break;

    case Step::FORMAT_WAIT:
      if (pass_wait(150)) step_ = Step::FORMAT_STEP;
      break;

    case Step::FORMAT_STEP:
      // An append run skips partitioning and formatting, so what is on the volume stays.
      if (format_index == FORMAT_APPEND) {
        append_tries_ = 0;
        start_ticks();
        step_ = Step::APPEND_QUERY;
        break;
      }
      if (format_index < 0 || format_index > FORMAT_APPEND) {
        sink_.log_line("FORMAT TYPE ERROR");
        leave(PREPARE_FORMAT_TYPE);
        break;
      }
      // Kept for CHECK_AND_START, which compares the source's size with it.
      partition_mb = partition_mb_for(file_system_for(format_index), master_mb, master_.drive_over_2048mb);
      // PARTITION_SETTLE continues at return_step_. The flush uses the same field later, so it
      // must be set before each of these sequences.
      return_step_ = Step::FORMAT_LAUNCH;
      step_ = Step::PARTITION_FIRST;
      break;

    case Step::PARTITION_FIRST:
    case Step::PARTITION_SECOND: {
      if (step_ == Step::PARTITION_SECOND) {
        // Stays false when the query fails, so an unreadable answer leads to the second attempt
        // and not past it.
        bool present = false;
        DiskResult r = disk_.has_partition(*token_, present);
        if (!r.ok()) sink_.debug_line("partition: " + r.message);
        if (present) {
          // the first command left its partition: no second one
          step_ = Step::PARTITION_SETTLE;
          break;
        }
      }
      uint64_t made = 0;
      in_call_ = true;
      // The result is only stored here; the wait step reports it and goes on, so a failed first
      // attempt still gets its second one.
      partition_result_ = disk_.wipe_and_partition(*token_, file_system_for(format_index), partition_mb, made);
      in_call_ = false;
      pass_counter_ = 0;
      start_ticks();
      // step_ has not changed during the call and still tells which of the two attempts this was.
      step_ = step_ == Step::PARTITION_FIRST ? Step::PARTITION_FIRST_WAIT : Step::PARTITION_SECOND_WAIT;
      break;
    }

    case Step::PARTITION_FIRST_WAIT:
    case Step::PARTITION_SECOND_WAIT: {
      if (!tick()) break;
      if (++tick_counter_ > 25) {
        leave(PREPARE_DISK_TOOL_TIME_OUT);
        break;
      }
      // A failed partition shows at the volume check: no volume comes up.
      if (!partition_result_.ok()) sink_.debug_line("partition: " + partition_result_.message);
      step_ = step_ == Step::PARTITION_FIRST_WAIT ? Step::PARTITION_SECOND : Step::PARTITION_SETTLE;
      break;
    }

    case Step::PARTITION_SETTLE:
      if (!pass_wait(10)) break;
      pass_counter_ = 0;
      step_ = return_step_;
      break;

    case Step::FORMAT_LAUNCH:
      // The index is inside the table, because FORMAT_STEP has already turned away anything out of
      // range.
      sink_.log_line(format_text("Start %s", format_names[size_t(format_index)]));
      check_retries_ = 0;
      in_call_ = true;
      // Blocks until the formatter returns. volume_check() judges the result at the first tick.
      format_result_ = disk_.format_partition(*token_, file_system_for(format_index), choice_.volume_label);
      in_call_ = false;
      start_ticks();
      step_ = Step::VOLUME_WAIT;
      break;

    case Step::VOLUME_WAIT:
      if (tick()) volume_check();
      break;

    case Step::APPEND_QUERY: append_query(); break;

    case Step::STAGE1_END:
      // Both outcomes of the first stage arrive here. An error gives the drive back at once, while
      // success goes on to the copy.
      if (prepare_error != 0) {
        end_of_stage1_with_error();
        break;
      }
      if (choice_.format_index != FORMAT_APPEND) sink_.log_line("Format Complete !");
      // From here on leave() leads to FINAL_STAGE, which stops the worker and unmounts, and no
      // longer to STAGE1_END.
      stage2_ = true;
      step_ = Step::COUNT;
      break;

    case Step::COUNT:
      sink_.log_line("Calculating the number of files ...");
      // The helper has already called leave() with the fitting code, so leaving the switch is
      // enough.
      if (!source_and_master_there()) break;
      if (DiskResult r = disk_.check_copy_source(*token_, choice_.source_directory); !r.ok()) {
        sink_.debug_line("source: " + r.message);
        sink_.plain_line("PARAMETER ERROR");
        leave(PREPARE_NOT_A_FOLDER);
        break;
      }
      // Here choice_ still says append while format_index already names the file system found, so
      // the names are checked against the real volume and its own label.
      if (choice_.format_index == FORMAT_APPEND && names_refused(file_system_for(format_index), append_label_)) {
        leave(PREPARE_WRONG_CHOICE);
        break;
      }
      dirs_total = files_total = 0;
      bytes_total = 0;
      if (!worker_.start_count(choice_.source_directory)) {
        count_failed_end(false);
        break;
      }
      step_ = Step::COUNT_WAIT;
      break;

    case Step::COUNT_WAIT:
      if (worker_.command_done.load(std::memory_order_acquire) == 0) break;
      if (worker_.command_error == 1) {
        count_failed_end(false);
        break;
      }
      // Kept as separate totals because the same worker is used again for the copy.
      dirs_total = worker_.dirs_found.load();
      files_total = worker_.files_found.load();
      bytes_total = worker_.bytes_found.load();
      files_2g = worker_.files_2g.load();
      files_4g = worker_.files_4g.load();
      step_ = Step::CHECK_AND_START;
      break;

    case Step::CHECK_AND_START: {
      sink_.log_line(format_text("Total File Count = %d", int(files_total)));
      sink_.log_line(format_text("Total File Size = %.1f MByte (%" PRIu64 " Bytes)", double(bytes_total) / double(MB),
                                 bytes_total));
      // The division rounds down and the 50 MB lie on top: a source of 150 MB needs 200, so a
      // partition of 200 MB passes and one of 199 does not.
      const uint64_t needed = bytes_total / MB + 50;
      if (uint64_t(partition_mb) < needed) {
        sink_.log_line("USB SIZE TOO SMALL");
        leave(PREPARE_TOO_SMALL);
        break;
      }
      if (files_too_big_for_fat(files_4g, format_index)) {
        sink_.log_line("FILE 4GB SIZE");
        leave(PREPARE_FILE_4GB);
        break;
      }
      sink_.log_line("Start COPY FILE");
      // Looked at again right before writing, since folder or drive may have gone during the
      // count.
      if (!source_and_master_there()) break;
      progress_.copy_failed = 0;
      // Must be cleared before the copy starts: COPY_WAIT passes this flag to the worker, and a
      // request left from an earlier run would stop the new copy.
      progress_.abort_request = 0;
      progress_.bytes_copied = 0;
      progress_.bytes_total = bytes_total;
      worker_.fail_unlistable = 1;
      if (!worker_.start_copy(choice_.source_directory, mount_folder)) {
        sink_.debug_line("copy: the worker took no copy of " + choice_.source_directory);
        leave(PREPARE_COPY_FAILED);
        break;
      }
      sink_.show_progress();
      step_ = Step::COPY_WAIT;
      break;
    }

    case Step::COPY_WAIT:
      // The end flag is read before the counters, so on the last pass the figures taken below are
      // the final ones.
      if (worker_.command_done.load(std::memory_order_acquire) == 1) step_ = Step::RESULT;
      dirs_copied = worker_.dirs_copied.load();
      files_copied = worker_.files_copied.load();
      progress_.bytes_copied = worker_.bytes_copied.load();
      // Only passes the user's wish on. The step still waits for the worker to end, and
      // result_step() then sees the same flag.
      worker_.abort_request.store(progress_.abort_request);
      break;

    case Step::RESULT: result_step(); break;

    case Step::FLUSH_START: {
      in_call_ = true;
      // The copied data must be on the drive before the run may count as a success, so the
      // worker's own end is not enough.
      DiskResult r = disk_.flush_volume(*token_);
      in_call_ = false;
      if (!r.ok()) {
        // never reported as a clean copy
        sink_.debug_line("flush: " + r.message);
        leave(PREPARE_DISK_TOOL_TIME_OUT);
        break;
      }
      start_ticks();
      step_ = Step::FLUSH_WAIT;
      break;
    }

    case Step::FLUSH_WAIT:
      // The flush above has ended; the wait still takes its first tick.
      if (!tick()) break;
      ++tick_counter_;
      step_ = Step::FLUSH_SETTLE;
      break;

    case Step::FLUSH_SETTLE:
      if (!pass_wait(10)) break;
      pass_counter_ = 0;
      step_ = Step::FLUSH_TWO;
      break;

    // return_step_ was set to SETTLE_OUT by result_step().
    case Step::FLUSH_TWO:
      // the flush's two passes, then the two of the settle-out
      advance_after(3, return_step_);
      break;

    case Step::SETTLE_OUT:
      // acts on the 22nd pass
      if (!pass_wait(20)) break;
      // Only a completed copy comes this way. After an error the progress window is closed by
      // hand_back_and_end().
      sink_.stop_progress_timer();
      sink_.close_progress();
      prepare_error = 0;
      step_ = Step::FINAL_STAGE;
      break;

    case Step::FINAL_STAGE: {
      if (prepare_error == 0) {
        in_call_ = true;
        DiskResult r = disk_.unmount_volume(*token_);
        in_call_ = false;
        if (!r.ok()) {
          sink_.debug_line("unmount: " + r.message);
          // Turns a good run into a failed one: the wait is skipped, and the hand-back asks for
          // job 0 in place of the chosen job.
          prepare_error = PREPARE_DISK_TOOL_TIME_OUT;
        } else {
          mount_folder.clear();
          in_call_ = true;
          DiskResult e = disk_.eject_disk(*token_);
          in_call_ = false;
          // A failed eject is only noted, because the volume is flushed and unmounted by then.
          if (!e.ok()) sink_.debug_line("eject: " + e.message);
        }
      } else {
        // The worker must have stopped before the unmount, or it could still be writing into the
        // mount folder.
        stop_worker();
        unmount_master();
      }
      final_wait_start_ = current_clock().tick_ms();
      // Only a good run waits, for more than 5 seconds after the eject, before the drive goes
      // back.
      step_ = prepare_error == 0 ? Step::FINAL_WAIT : Step::FINAL_END;
      break;
    }

    case Step::FINAL_WAIT:
      if (current_clock().tick_ms() - final_wait_start_ > 5000) step_ = Step::FINAL_END;
      break;

    case Step::FINAL_END: hand_back_and_end(); break;
  }
}

void MasterPreparation::search() {
  std::vector<DriveEntry> drives = disk_.scan_usb_drives();
  // Fewer drives than before the hand-over means that one has gone and none has taken its place in
  // number.
  if (drives.size() < snapshot_.size()) {
    sink_.log_line("USB DRIVE NOT FOUND");
    leave(PREPARE_DRIVE_NOT_FOUND);
    return;
  }
  // A drive that was there before the hand-over is never the master, even
  // when it is the only one left.
  std::vector<DriveEntry> fresh;
  // Entries not marked valid are dropped before counting, so they can neither pass for the master
  // nor make the choice ambiguous.
  for (const DriveEntry& d : new_since_snapshot(snapshot_, drives))
    if (d.drive_valid) fresh.push_back(d);
  // With two or more new drives nothing tells which is the master, and the next steps would wipe
  // it, so the run stops instead of picking one.
  if (fresh.size() > 1) {
    sink_.log_line("TOO MANY USB DRIVE !");
    leave(PREPARE_DRIVE_NOT_MATCH);
    return;
  }
  if (fresh.empty()) {
    // The first two empty searches log TRY AGAIN [1] and [2] and go back through the settling
    // waits; the third gives up.
    if (++search_retries_ > 2) {
      sink_.log_line("USB DRIVE NOT MATCH");
      leave(PREPARE_DRIVE_NOT_MATCH);
      return;
    }
    sink_.log_line(format_text("TRY AGAIN [%d]", int(search_retries_)));
    step_ = Step::SETTLE;
    return;
  }
  master_ = fresh.front();
  master_mb = drive_mb(master_.size_bytes);
  MasterMark mark{master_id[0], master_id[1], master_id[2], master_id[3]};
  // Being new is not enough: the drive must also carry this run's id. Only this check fills
  // token_, and without a token no later step may touch the disk.
  DiskResult r = disk_.check_mark(master_, mark, token_);
  if (!r.ok() || !token_) {
    if (!r.message.empty()) sink_.debug_line("mark: " + r.message);
    token_.reset();
    // a disk that could not be opened (or went away) was not read
    if (r.status == DiskStatus::cannot_open || r.status == DiskStatus::not_found) {
      sink_.log_line("USB DRIVE CAN NOT READ");
      leave(PREPARE_CANNOT_READ);
    } else {
      sink_.log_line("USB DRIVE ID NOT MATCH");
      leave(PREPARE_ID_NOT_MATCH);
    }
    return;
  }
  pass_counter_ = 0;
  start_ticks();
  step_ = Step::FORMAT_WAIT;
}

// One tick of the wait for the new volume: readable, mounted, empty, and of
// the file system asked for.
bool MasterPreparation::open_volume(VolumeInfo& info) {
  DiskResult r = disk_.probe_volume(*token_, info);
  // An earlier try may have left the volume mounted, so it is mounted only when it is not.
  if (r.ok() && !token_->mounted()) {
    in_call_ = true;
    r = disk_.mount_volume(*token_);
    in_call_ = false;
  }
  if (!r.ok()) {
    sink_.debug_line("volume: " + r.message);
    return false;
  }
  // The copy writes to this folder, and the unmount paths clear it again.
  mount_folder = token_->mount_folder();
  return true;
}

// Runs once per tick. It either leaves with a code, PREPARE_OK included, or returns with the step
// unchanged so that the next tick tries again.
void MasterPreparation::volume_check() {
  if (!format_result_.ok()) {
    // the formatter said so: no sense in waiting out its time
    sink_.debug_line("format: " + format_result_.message);
    leave(PREPARE_VOLUME_NOT_READY);
    return;
  }
  VolumeInfo info;
  if (!open_volume(info)) {
    // Only ticks on which the volume would not open are counted. The 21st of them gives up, more
    // than 42 seconds after the format when they come in a row.
    if (++tick_counter_ > 20) leave(PREPARE_VOLUME_NOT_READY);
    return;
  }
  if (!worker_.start_count(mount_folder)) {
    leave(PREPARE_VOLUME_NOT_READY);
    return;
  }
  // Waits on the spot instead of polling over several passes, so the counters read below are
  // final.
  wait_for_worker(worker_);
  uint32_t files = worker_.files_found.load();
  // A driver that shows the label as an empty file in the root: that entry
  // is not content.
  if (!disk_.shown_label_entry(*token_).empty() && files > 0) --files;
  const bool empty =
      worker_.command_error == 0 && counts_as_empty(worker_.dirs_found.load(), files, worker_.bytes_found.load());
  if (!empty) {
    // The first three failures wait for another tick and the fourth ends the stage. The counter is
    // shared with the file system check below, so after two failures of each kind the last one
    // decides the code.
    if (check_retries_++ >= 3) leave(PREPARE_VOLUME_NOT_EMPTY);
    return;
  }
  // The comparison ignores upper and lower case, so "exfat" and "EXFAT" count as the same.
  if (strcasecmp(info.fs_name.c_str(), file_system_name(file_system_for(format_index))) != 0) {
    if (check_retries_++ >= 3) leave(PREPARE_WRONG_FILE_SYSTEM);
    return;
  }
  leave(PREPARE_OK);
}

// APPEND FILES: the volume already there decides the file system; its free
// space less 50 MB is what the copy may fill.
void MasterPreparation::append_query() {
  // The first try runs at once; later ones wait until more than 500 ms have passed since the last
  // failure.
  if (append_tries_ > 0 && current_clock().tick_ms() - last_tick_ <= 500) return;
  VolumeInfo info;
  uint64_t free = 0;
  bool ok = open_volume(info);
  if (ok) {
    DiskResult r = disk_.free_space(*token_, free);
    if (!r.ok()) sink_.debug_line("append: " + r.message);
    ok = r.ok();
  }
  if (!ok) {
    last_tick_ = current_clock().tick_ms();
    // Two failures are retried and the third one ends the stage.
    if (++append_tries_ < 3) return;
    // no sound figure to compare the source with
    sink_.log_line("USB SIZE TOO SMALL");
    leave(PREPARE_TOO_SMALL);
    return;
  }
  // A name other than FAT32 or FAT becomes 3, for which the 4 GB file limit does not apply.
  if (strcasecmp(info.fs_name.c_str(), "FAT32") == 0) format_index = 2;
  else if (strcasecmp(info.fs_name.c_str(), "FAT") == 0) format_index = 1;
  else format_index = 3;
  append_label_ = info.label;
  const uint64_t free_mb = free / MB;
  // With 1050 MB free this gives 1000. At 50 MB or less it gives 0 instead of wrapping round below
  // zero, and the later size check then refuses even an empty source. The upper bound keeps a huge
  // volume within 32 bits.
  partition_mb = free_mb > 50 ? uint32_t(std::min<uint64_t>(free_mb - 50, UINT32_MAX)) : 0;
  leave(PREPARE_OK);
}

void MasterPreparation::result_step() {
  // Looked at before the worker's error flag, so a copy the user stopped is reported as an abort
  // even if the worker also flagged an error.
  if (progress_.abort_request == 1) {
    sink_.log_line("USER COPY ABORT");
    prepare_error = PREPARE_USER_ABORT;
    // Job 0 makes the hand-back ask for the end of PC operation, so a half-filled master is not
    // duplicated.
    job_index = 0;
    step_ = Step::FINAL_STAGE;
    return;
  }
  if (worker_.command_error == 1) {
    progress_.copy_failed = 1;
    // The three lines of the error file: the source folder that failed, the mount folder and the
    // new folder.
    copy_error_texts = {dir_text(worker_.error_source_dir), mount_folder, dir_text(worker_.error_new_dir)};
    prepare_error = PREPARE_COPY_FAILED;
    write_copy_error_file();
    sink_.log_line("Fail at Copy File !");
    sink_.message("ERROR", "Fail at Copy File !", MB_OK);
    job_index = 0;
    step_ = Step::FINAL_STAGE;
    return;
  }
  sink_.log_line("COPY Complete !");
  sink_.log_line("Synchronize device ...");
  pass_counter_ = 0;
  // Tells FLUSH_TWO where to continue after the flush.
  return_step_ = Step::SETTLE_OUT;
  step_ = Step::FLUSH_START;
}

// A count that fails is a failed copy, never an empty one.
void MasterPreparation::count_failed_end(bool before_hand_over) {
  copy_error_texts = {choice_.source_directory, mount_folder, std::string()};
  write_copy_error_file();
  sink_.log_line("Fail at Copy File !");
  sink_.message("ERROR", "Fail at Copy File !", MB_OK);
  if (before_hand_over) {
    // The machine has not been asked for the drive yet, so there is nothing to take back.
    end_early(PREPARE_COPY_FAILED);
  } else {
    job_index = 0;
    // At this point stage2_ is set, so this leads to FINAL_STAGE and from there to the hand-back.
    leave(PREPARE_COPY_FAILED);
  }
}

void MasterPreparation::write_copy_error_file() {
  std::string text;
  for (const std::string& line : copy_error_texts) text += line + "\n";
  const std::string path = join_path(choice_.start_directory, "COPY_ERR.TXT");
  // A failed write goes only to the debug log and does not replace the error being reported.
  if (!write_text_file_atomically(path, text)) sink_.debug_line("cannot write " + path);
}

void MasterPreparation::stop_worker() {
  // With no command running there is nothing to stop, and setting the abort flag is skipped.
  if (worker_.command_done.load(std::memory_order_acquire) == 1) return;
  worker_.abort_request.store(1);
  wait_for_worker(worker_);
}

void MasterPreparation::unmount_master() {
  // Does nothing without a mounted disk, so error paths can call it whatever point the run had
  // reached.
  if (!token_ || !token_->mounted()) return;
  in_call_ = true;
  DiskResult r = disk_.unmount_volume(*token_);
  in_call_ = false;
  if (!r.ok()) sink_.debug_line("unmount: " + r.message);
  mount_folder.clear();
}

// The copy stage's two checks: the source folder, then the held disk.
bool MasterPreparation::source_and_master_there() {
  if (!check_source_folder()) {
    // check_source_folder() has already set prepare_error, and it is passed on unchanged.
    leave(prepare_error);
    return false;
  }
  if (!held_present()) {
    leave(PREPARE_NO_DRIVE);
    return false;
  }
  return true;
}

// The held disk is still among the candidates (same diskseq); it is only
// looked for, never taken from the scan.
bool MasterPreparation::held_present() {
  if (!token_) return false;
  for (const DriveEntry& d : disk_.scan_usb_drives())
    if (d.diskseq == token_->drive().diskseq && d.device_number == token_->drive().device_number) return true;
  return false;
}

void MasterPreparation::release_disk() {
  // The token goes before the disk layer's preparation is ended. Clearing began_ afterwards keeps
  // a second call from ending it twice.
  token_.reset();
  if (began_) disk_.end_preparation();
  began_ = false;
}

// The drive back to the machine; false when the machine left meanwhile (the
// preparation has then ended).
bool MasterPreparation::take_back() {
  in_call_ = true;
  EngineWait end = engine_.take_back();
  in_call_ = false;
  if (end == EngineWait::DISCONNECTED) {
    machine_gone();
    return false;
  }
  // Any other failure only warns and still returns true, so the caller finishes its clean-up and
  // the controls come back.
  if (end != EngineWait::DONE) sink_.message(BOX_WARNING, "Unable to switch Master USB to duplicator!", MB_OK);
  return true;
}

void MasterPreparation::end_of_stage1_with_error() {
  // The box comes first, while the drive is still with the PC.
  sink_.message("Notice", "Prepare to switch Master USB back to controller.", MB_OK);
  // The order matters: unmount, let the disk go, then ask for the drive back, so the PC is no
  // longer using it when the machine switches it over.
  unmount_master();
  release_disk();
  // If the machine left, machine_gone() has already done the whole ending, and asking for a job
  // would be pointless.
  if (!take_back()) return;
  engine_.request_job(0);
  sink_.enable_controls(true);
  running_ = false;
  step_ = Step::IDLE;
}

void MasterPreparation::hand_back_and_end() {
  release_disk();
  sink_.close_progress();
  sink_.log_line("Finish !");
  sink_.enable_controls(true);
  if (!take_back()) return;
  // Catches the failures that did not reset the job themselves, so a chosen copy job is requested
  // only after a good preparation.
  if (prepare_error != 0) job_index = 0;
  // Asked only after the take-back, since the job works with the master the machine has just been
  // given.
  engine_.request_job(job_index);
  running_ = false;
  step_ = Step::IDLE;
  succeeded_ = prepare_error == 0;
  // Stays last, after the state is settled, so that no member is touched once the window has been
  // told to close.
  sink_.close_window();
}

// The machine left: nothing more is asked of it, the drive is let go.
void MasterPreparation::machine_gone() {
  // The worker has to end before its target folder is unmounted, and the disk is let go only after
  // that.
  stop_worker();
  unmount_master();
  release_disk();
  sink_.stop_progress_timer();
  sink_.close_progress();
  sink_.log_line("Machine disconnected !");
  prepare_error = PREPARE_DISCONNECTED;
  sink_.enable_controls(true);
  running_ = false;
  step_ = Step::IDLE;
}
