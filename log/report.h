// The report of one machine's log between two dates: its header, its lines,
// and the file it is saved as (the text, three CR LF pairs and the watermark).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/machine_info.h"
#include "log/database_result.h"
#include "log/log_reader.h"
#include "log/log_record.h"

// Message texts and captions of the report.
inline constexpr const char* REPORT_ILLEGAL_DATE = "Illegal Date !";
inline constexpr const char* REPORT_READ_FAIL = "Read Log File FAIL !";
inline constexpr const char* REPORT_NOTHING_TO_SAVE = "no contents need to be saved !";
inline constexpr const char* REPORT_CANNOT_CREATE = "Can't Create File !";
inline constexpr const char* REPORT_NO_MEMORY = "Memory Not Enough !";
inline constexpr const char* REPORT_CAPTION_ERROR = "Error";
inline constexpr const char* REPORT_CAPTION_SAVE_ERROR = "ERROR !";

// The longest log file path the report takes.
inline constexpr size_t REPORT_PATH_MAX = 511;

// True when end is on or after start (year, then month, then day).
bool is_date_range_valid(const LogDate& start, const LogDate& end);
// A stored record's own day within start..end; its time of day plays no part.
bool record128_in_range(const uint8_t* stored, const LogDate& start, const LogDate& end);
bool record256_in_range(const uint8_t* stored, const LogDate& start, const LogDate& end);

// The records of the file whose day lies in start..end, in file order;
// out.file_count holds the number of whole records in the whole file.
DATABASE_RESULT load_log_database_for_report(const std::string& path, size_t record_size, const LogDate& start,
                                             const LogDate& end, LogRecords& out);

// The header, from its leading LF to its rule of 175 '=' (no line end).
std::string make_report_header(const MACHINE_INFO* info, int start_year, int start_month, int start_day,
                               int end_year, int end_month, int end_day);

// The bytes a save writes for a report text.
std::string report_file_bytes(const std::string& text);

// What the report window keeps: the report text (its memo) and the records of
// the last refresh. Failures are shown through show_message.
class ReportDocument {
 public:
  enum class Refresh { Built, IllegalDate, ReadFail };
  enum class Save { Saved, NothingToSave, Cancelled, NoMemory, CannotCreate };

  // Rebuilds the text; on a failure the text stays as it was.
  Refresh refresh(const std::string& path, const MACHINE_INFO* info, const LogDate& start, const LogDate& end);
  // Asks for a path (empty: cancelled) and writes the file whole.
  Save save(const std::function<std::string()>& choose_path) const;

  const std::string& text() const { return text_; }
  size_t loaded_count() const { return records_.count(); }

 private:
  std::string text_;
  LogRecords records_;
};
