// What becomes of each record a machine hands over, around its append to the
// log database file: daily lines that could not be written wait and are
// written later from the log file, in order; the operator is told once per
// cause; a queue-mode record that comes again after an unplug that fell
// between its store and its acknowledgement is not stored twice.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/machine_info.h"

inline constexpr const char* LOG_STORE_CAPTION = "Error";
inline constexpr const char* LOG_STORE_MESSAGE = "log record not stored: ";
// How often waiting daily lines are tried again while no record comes.
inline constexpr uint32_t DAILY_LINE_RETRY_MS = 10000;

struct LogStoreResult {
  bool acknowledged = false;  // the engine goes on: stored, or the repeat of the last one stored
  bool stored = false;
  std::array<uint8_t, 256> record{};  // as stored
  uint32_t length = 0;
  std::vector<std::string> debug_lines;
  std::vector<std::string> messages;  // one message box each
};

class LogStore {
 public:
  // A machine connected: its first queue-mode record is compared with the
  // last one stored, and every cause may be told again.
  void connected();
  // The machine went: its waiting daily lines are tried a last time; those
  // still missing are named in the debug file.
  void disconnected(const std::string& path, const MACHINE_INFO& info, std::vector<std::string>& debug_lines,
                    const std::string& base_folder = std::string());

  LogStoreResult store(const std::string& path, MACHINE_INFO& info, const uint8_t* record, uint32_t length,
                       const std::string& base_folder = std::string());

  bool daily_lines_waiting() const { return daily_waiting_; }
  // Tries the waiting daily lines again, at most every DAILY_LINE_RETRY_MS.
  LogStoreResult retry_daily_lines(const std::string& path, const MACHINE_INFO& info,
                                   const std::string& base_folder = std::string());

 private:
  void write_waiting_daily_lines(const std::string& path, const MACHINE_INFO& info, const std::string& base_folder,
                                 LogStoreResult& out);
  void daily_line_failed(const std::string& reason, LogStoreResult& out);
  static void tell(std::set<std::string>& told, const std::string& reason, LogStoreResult& out);

  bool check_repeat_ = false;
  bool daily_waiting_ = false;
  uint64_t daily_from_ = 0;  // position of the first record whose daily line is missing
  uint32_t daily_tried_ms_ = 0;
  std::set<std::string> told_store_;  // causes told since the last record stored
  std::set<std::string> told_daily_;  // causes told since the last daily line written
};
