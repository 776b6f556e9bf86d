// The record of one job in the job-information panel (its entries and labels
// as plain texts) and the report the job's end appends to a text file.
#pragma once
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/machine_info.h"

class PortDisplay;

// The panel as the job routines address it: entries are what the operator
// typed, labels are what the routines set.
struct JobInformationPanel {
  std::string job_title_label = "JOB TITLE:";
  std::string job_title;  // entry
  std::string media_size = "MEDIA SIZE:";
  std::string data_size = "DATA SIZE:";
  std::string total_label = "TOTAL:                 PCS";
  std::string total_quantity;  // entry
  std::string remaining = "(0)";
  bool remaining_red = false;
  std::string pass = "PASS:";
  std::string fail = "FAIL:";
  std::string failure_rate = "FAILURE RATE:";
  std::string yield = "YIELD:";
  std::string job_start = "JOB START:";
  std::string job_end = "JOB END:";
  std::string total_time = "TOTAL TIME:";
  std::string time_per_copy = "TIME PER COPY:";
  std::string operator_label = "OPERATOR:";
  std::string operator_name;  // entry
};

class JobRecord {
 public:
  JobInformationPanel panel;
  int64_t jobStartTime = 0;  // local calendar time in seconds
  int64_t jobEndTime = 0;

  // Empties the job title, total quantity and operator entries.
  void clear_job_entries();
  // Stamps the start, resets the three job counters of the display's status
  // and shows the statistics again.
  void job_start(PortDisplay& display);
  // Stamps the end, forms the times and appends the report; returns the
  // report's file name (in the current folder).
  std::string job_end(uint8_t function_code, const PortDisplay& display, const MACHINE_INFO& info);

 private:
  void take_statistics(const PortDisplay& display);
};

// The total quantity entry as a number: 0 when empty or not a number.
int32_t job_target_quantity(const std::string& entry);
// "%02d:%02d:%02d" of whole seconds.
std::string job_time_text(int64_t seconds);
// The report file name: the trimmed title made safe as a file name, or the
// local date and time, then ".txt".
std::string job_report_file_name(const std::string& job_title, const LocalTime& now);
