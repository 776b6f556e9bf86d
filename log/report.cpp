// Report text and report file.
#include "log/report.h"

#include <cstdio>
#include <new>

#include "common/files.h"
#include "common/messages.h"
#include "common/time_text.h"
#include "log/log_text.h"
#include "log/watermark.h"

namespace {
// Builds the text report of one machine's log for a span of days and saves it to a file. refresh()
// checks the dates, loads the matching records, then joins the header and one line per record.
// save() adds the watermark to the text last built and writes it to a path the caller supplies.
// Failures reach the user as messages, and refresh() replaces the kept text only as its last step,
// so a failed refresh leaves the earlier text for save().
constexpr const char* LINE_END = "\r\n";

bool day_in_range(const LogDate& day, const LogDate& start, const LogDate& end) {
  // Both ends count, so a start equal to the end selects that single day.
  return compare_log_dates(day, start) >= 0 && compare_log_dates(day, end) <= 0;
}

// The pattern must hold exactly one %s. The result is at most 159 characters, the buffer less its
// terminator.
std::string format_text(const char* pattern, const std::string& value) {
  char line[160];
  std::snprintf(line, sizeof line, pattern, value.c_str());
  return line;
}

std::string target_heading(uint8_t deviceType) {
  switch (deviceType) {
    case 3:
    case 4:
    case 6:
      return "MID OID Name Revision  YearMonth Serial No.";
    case 2:
    case 7:
    case 8:
    case 9:
    case 15:
    case 16:
      return "VID   PID   Serial No.";
    case 5:
      return "Model,Version,SerialNo.";
    default:
      return std::string();
  }
}
}  // namespace

bool is_date_range_valid(const LogDate& start, const LogDate& end) { return compare_log_dates(end, start) >= 0; }

bool record128_in_range(const uint8_t* stored, const LogDate& start, const LogDate& end) {
  return day_in_range(stored_log_date(stored, false), start, end);
}

bool record256_in_range(const uint8_t* stored, const LogDate& start, const LogDate& end) {
  return day_in_range(stored_log_date(stored, true), start, end);
}

DATABASE_RESULT load_log_database_for_report(const std::string& path, size_t record_size, const LogDate& start,
                                             const LogDate& end, LogRecords& out) {
  return load_log_records_between(path, record_size, start, end, out);
}

// info is read here without a null test. refresh() meets this by building the header only after a
// load that passed, and it loads only when info is set.
std::string make_report_header(const MACHINE_INFO* info, int start_year, int start_month, int start_day,
                               int end_year, int end_month, int end_day) {
  std::string h = "\n";
  h += "  Print Date: ";
  h += get_current_time_text();
  h += "\r\n\r\n";
  h += format_text("    Nickname: %s\r\n", info->nickName());
  h += format_text("       Model: %s\r\n", info->modelName());
  h += format_text("     F/W Ver: %s\r\n", info->version());
  h += format_text("  Machine ID: %s\r\n", info->machineID());
  char line[96];
  std::snprintf(line, sizeof line, "    Port Qty: %d\r\n", int32_t(info->maxDeviceQty()));
  h += line;
  h += "\n";
  std::snprintf(line, sizeof line, "startNo Date: %d-%02d-%02d\r\n", start_year, start_month, start_day);
  h += line;
  std::snprintf(line, sizeof line, "  endNo Date: %d-%02d-%02d\r\n\n", end_year, end_month, end_day);
  h += line;
  const uint8_t type = info->deviceType();
  // The padding lines this row up with the one below it. "RUN" starts after 108 characters, where
  // "Time" starts; "TARGET INFORMATION" starts after 123, above "Capacity(Sector)"; "  CID" puts
  // its text after 143, where the target heading begins. A change of width in one row needs the
  // same change in the other.
  h += std::string(108, ' ') + "RUN" + std::string(12, ' ') + "TARGET INFORMATION";
  if (type == 3 || type == 4 || type == 6) h += "  CID";
  h += LINE_END;
  h += std::string(4, ' ') + "No." + " " + "-----Date-Time-----" + std::string(2, ' ') + "Port" + std::string(2, ' ') +
       "Result" + std::string(10, ' ') + "Function" + std::string(49, ' ') + "Time" + std::string(11, ' ') +
       "Capacity(Sector)" + std::string(4, ' ') + target_heading(type);
  h += LINE_END;
  h += std::string(175, '=');
  return h;
}

std::string report_file_bytes(const std::string& text) { return with_watermark(text + "\r\n\r\n\r\n"); }

ReportDocument::Refresh ReportDocument::refresh(const std::string& path, const MACHINE_INFO* info,
                                                const LogDate& start, const LogDate& end) {
  if (!is_date_range_valid(start, end)) {
    show_message(REPORT_CAPTION_ERROR, REPORT_ILLEGAL_DATE, MB_OK);
    return Refresh::IllegalDate;
  }
  // The old records are released before the load, so two sets are not held at once. An illegal
  // date has already returned and leaves them in place.
  records_ = LogRecords{};
  const bool record256 = info && info->flag_log_record_256();
  // This value stands when there is no machine info or no path, so both cases end as a read
  // failure without a load being tried.
  DATABASE_RESULT r = DATABASE_NOT_EXIST;
  if (info && !path.empty())
    r = load_log_database_for_report(path, record256 ? LOG_RECORD_256_SIZE : LOG_RECORD_128_SIZE, start, end,
                                     records_);
  if (r != DATABASE_PASS) {
    records_ = LogRecords{};
    show_message(REPORT_CAPTION_ERROR, REPORT_READ_FAIL, MB_OK);
    return Refresh::ReadFail;
  }
  std::string text;
  try {
    // file_count covers the whole file, not the range: a log whose records all fall outside the
    // dates still gives a header with no lines under it. With no records in the file the text
    // becomes empty, and save() then answers NothingToSave.
    if (records_.file_count > 0) {
      text += make_report_header(info, start.year, start.month, start.day, end.year, end.month, end.day);
      text += LINE_END;
      for (size_t i = 0; i < records_.count(); ++i) {
        text += convert_To_Text(records_.record(i), record256);
        text += LINE_END;
      }
    }
  } catch (const std::bad_alloc&) {
    // no room for the text is no room for the records: the memo keeps its text
    records_ = LogRecords{};
    show_message(REPORT_CAPTION_ERROR, REPORT_READ_FAIL, MB_OK);
    return Refresh::ReadFail;
  }
  text_ = std::move(text);
  return Refresh::Built;
}

ReportDocument::Save ReportDocument::save(const std::function<std::string()>& choose_path) const {
  if (text_.empty()) {
    show_message(REPORT_CAPTION_SAVE_ERROR, REPORT_NOTHING_TO_SAVE, MB_OK);
    return Save::NothingToSave;
  }
  // The path is asked for only once there is text to write. An unset function counts as a cancel,
  // just like an empty path.
  const std::string path = choose_path ? choose_path() : std::string();
  if (path.empty()) return Save::Cancelled;
  std::string bytes;
  try {
    bytes = report_file_bytes(text_);
  } catch (const std::bad_alloc&) {
    show_message(REPORT_CAPTION_SAVE_ERROR, REPORT_NO_MEMORY, MB_OK);
    return Save::NoMemory;
  }
  // Written whole: a full disk or a failed write leaves no half report and
  // any file of that name as it was.
  if (!write_file_atomically(path, bytes.data(), bytes.size())) {
    show_message(REPORT_CAPTION_SAVE_ERROR, REPORT_CANNOT_CREATE, MB_OK);
    return Save::CannotCreate;
  }
  return Save::Saved;
}
