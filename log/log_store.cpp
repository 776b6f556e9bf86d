// The machine's record store around the log database file: waiting daily
// lines, causes told once, the queue-mode repeat after an unplug.
#include "log/log_store.h"

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "log/log_database.h"
#include "log/log_record.h"

namespace {
// Both numbers are always passed; a format with one conversion ignores the second. Text past 199
// characters is cut, so callers append texts of unknown length, such as reasons, afterwards.
std::string format_line(const char* format, unsigned long long a, unsigned long long b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}
}  // namespace

// Waiting daily lines are left alone here; disconnected is what settles them.
void LogStore::connected() {
  check_repeat_ = true;
  told_store_.clear();
  told_daily_.clear();
}

// Messages gathered during the last try stay in the local result, so a failure at this point
// reaches the debug lines but no message box.
void LogStore::disconnected(const std::string& path, const MACHINE_INFO& info, std::vector<std::string>& debug_lines,
                            const std::string& base_folder) {
  check_repeat_ = false;
  if (!daily_waiting_) return;
  LogStoreResult out;
  write_waiting_daily_lines(path, info, base_folder, out);
  debug_lines.insert(debug_lines.end(), out.debug_lines.begin(), out.debug_lines.end());
  // Still waiting after the try means a line could not be written; in its other outcomes
  // write_waiting_daily_lines clears the flag.
  if (daily_waiting_) {
    const uint64_t count = log_database_record_count(path, log_record_size(info));
    debug_lines.push_back(format_line("daily lines of records %llu to %llu of the log file were not written", daily_from_,
                                      count ? count - 1 : 0));
  }
  // Dropped even when lines are missing, since daily_from_ is a position in this file and means
  // nothing for another.
  daily_waiting_ = false;
}

void LogStore::tell(std::set<std::string>& told, const std::string& reason, LogStoreResult& out) {
  // insert reports false for a reason already in the set, which silences repeats until the caller
  // clears it.
  if (!told.insert(reason).second) return;
  out.messages.push_back(LOG_STORE_MESSAGE + reason);
  out.debug_lines.push_back(LOG_STORE_MESSAGE + reason);
}

LogStoreResult LogStore::store(const std::string& path, MACHINE_INFO& info, const uint8_t* record, uint32_t length,
                               const std::string& base_folder) {
  LogStoreResult out;
  const size_t size = log_record_size(info);
  // The length test comes before the comparison, which reads size bytes from record.
  if (check_repeat_ && info.flag_log_queue() == 1 && record && length == size) {
    // An unplug between the store and W 0x1C leaves the record queued on the
    // machine, which sends it first again. The number is the PC's own, so it
    // is left out of the comparison.
    std::array<uint8_t, 256> last{};
    const uint64_t count = log_database_record_count(path, size);
    // logNo is at offset 0 in both layouts, so this is 4 for either: bytes 4 to 127 or 4 to 255
    // are compared.
    const size_t number_end = lr128::logNo + 4;
    if (count > 0 && read_log_record_at(path, size, count - 1, last.data()) &&
        std::memcmp(last.data() + number_end, record + number_end, size - number_end) == 0) {
      // One repeat is enough to disarm the check, so a later record that happens to be equal is
      // stored as new.
      check_repeat_ = false;
      out.acknowledged = true;
      out.debug_lines.push_back(format_line(
          "log record %llu repeats the last one stored (record %llu of the file): acknowledged, not stored again",
          stored_log_number(record, size == LOG_RECORD_256_SIZE), count - 1));
      return out;
    }
  }

  LogRecordOutcome o = append_fetched_record(path, info, record, length);
  if (!o.note.empty()) out.debug_lines.push_back(o.note);
  if (!o.stored) {
    // Not acknowledged, and check_repeat_ stays as it was, so the next attempt is still compared
    // with the last stored record.
    tell(told_store_, o.reason, out);
    return out;
  }
  check_repeat_ = false;
  told_store_.clear();
  out.acknowledged = true;
  out.stored = true;
  // Handed back as stored, which may differ from the bytes received in its number.
  out.record = o.record;
  out.length = o.length;

  if (daily_waiting_) {
    // Lines are written in the order of the records, so the waiting ones first.
    write_waiting_daily_lines(path, info, base_folder, out);
    return out;
  }
  std::string reason;
  if (write_daily_log_line(info, o.record.data(), base_folder, &reason)) return out;
  daily_waiting_ = true;
  // Later records need no entry of their own: everything from this position to the end of the file
  // counts as waiting.
  daily_from_ = o.position;
  daily_tried_ms_ = current_clock().tick_ms();
  daily_line_failed(reason, out);
  return out;
}

void LogStore::daily_line_failed(const std::string& reason, LogStoreResult& out) {
  out.debug_lines.push_back(format_line("daily line of record %llu of the log file not written, kept for later: ",
                                        daily_from_) +
                            reason);
  tell(told_daily_, reason, out);
}

void LogStore::write_waiting_daily_lines(const std::string& path, const MACHINE_INFO& info,
                                         const std::string& base_folder, LogStoreResult& out) {
  const size_t size = log_record_size(info);
  const uint64_t count = log_database_record_count(path, size);
  // Kept because daily_from_ advances in the loop; the closing report needs both ends of the
  // range.
  const uint64_t from = daily_from_;
  daily_tried_ms_ = current_clock().tick_ms();
  std::array<uint8_t, 256> stored{};
  while (daily_from_ < count) {
    if (!read_log_record_at(path, size, daily_from_, stored.data())) break;
    std::string reason;
    if (!write_daily_log_line(info, stored.data(), base_folder, &reason)) {
      daily_line_failed(reason, out);
      // daily_from_ still names the failed record and the flag stays set, so the next try resumes
      // there without repeating lines already written.
      return;
    }
    ++daily_from_;
  }
  if (daily_from_ < count || count < from) {
    // The file is not the one the lines wait for any more.
    out.debug_lines.push_back(
        format_line("daily lines from record %llu cannot be read back from the log file, given up", daily_from_));
  } else if (daily_from_ > from) {
    // Starting at 10 with 13 records in the file, daily_from_ ends at 13 and the line names
    // records 10 to 12.
    out.debug_lines.push_back(
        format_line("daily lines of records %llu to %llu written from the log file", from, daily_from_ - 1));
  }
  daily_waiting_ = false;
  told_daily_.clear();
}

LogStoreResult LogStore::retry_daily_lines(const std::string& path, const MACHINE_INFO& info,
                                           const std::string& base_folder) {
  LogStoreResult out;
  // Unsigned 32-bit subtraction survives the tick counter's wrap: last tried at 4294965296 and now
  // at 5000 gives 7000 ms, still below the 10000 needed.
  if (!daily_waiting_ || uint32_t(current_clock().tick_ms() - daily_tried_ms_) < DAILY_LINE_RETRY_MS) return out;
  write_waiting_daily_lines(path, info, base_folder, out);
  return out;
}
