// The job record: start and end stamps, the times of the panel and the job
// report appended to a text file named after the job.
#include "machine_window/job_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/text_helpers.h"
#include "common/time_text.h"
#include "machine_window/function_names.h"
#include "machine_window/port_display.h"

namespace {

std::string without_line_end(std::string text) {
  cut_CRLF_at_end(text);
  return text;
}

}  // namespace

int32_t job_target_quantity(const std::string& entry) { return int32_t(std::atoi(entry.c_str())); }

std::string job_time_text(int64_t seconds) {
  if (seconds < 0) seconds = 0;  // a clock set back during the job
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(seconds / 3600), (long long)(seconds % 3600 / 60),
                (long long)(seconds % 60));
  return text;
}

std::string job_report_file_name(const std::string& job_title, const LocalTime& now) {
  std::string name = job_title;
  cut_space_at_both_ends(name);
  if (name.empty()) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%4d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                  now.second);
    name = stamp;
  }
  // operator text: never a path out of the current folder
  return safe_file_name(name) + ".txt";
}

void JobRecord::clear_job_entries() {
  panel.job_title.clear();
  panel.total_quantity.clear();
  panel.operator_name.clear();
}

void JobRecord::take_statistics(const PortDisplay& display) {
  if (display.job_statistics()[2] == 0) return;  // nothing shown yet
  const JobStatisticsTexts& t = display.job_statistics_texts();
  panel.pass = t.pass;
  panel.fail = t.fail;
  panel.failure_rate = t.failure_rate;
  panel.yield = t.yield;
  if (!t.remaining.empty()) {
    panel.remaining = t.remaining;
    panel.remaining_red = t.remaining_red;
  }
}

void JobRecord::job_start(PortDisplay& display) {
  const LocalTime now = current_clock().local_time();
  jobStartTime = calendar_seconds(now);
  panel.job_start = "JOB START: " + asctime_text(now);
  panel.job_end = "JOB END:";
  panel.total_time = "TOTAL TIME:";
  panel.media_size = "MEDIA SIZE:";
  panel.data_size = "DATA SIZE:";
  uint8_t* status = display.machine_status_mutable();
  std::memset(status + 8, 0, 12);
  display.set_statistics_target(job_target_quantity(panel.total_quantity));
  display.show_job_statistics(status);
  take_statistics(display);
}

std::string JobRecord::job_end(uint8_t function_code, const PortDisplay& display, const MACHINE_INFO& info) {
  const LocalTime now = current_clock().local_time();
  jobEndTime = calendar_seconds(now);
  panel.job_end = "JOB END:   " + asctime_text(now);
  const int64_t elapsed = jobEndTime - jobStartTime;
  panel.total_time = "TOTAL TIME: " + job_time_text(elapsed);
  uint32_t pass = 0;
  std::memcpy(&pass, display.job_statistics() + 12, sizeof pass);  // host order, as the statistics keep it
  panel.time_per_copy = pass != 0 ? "TIME PER COPY: " + job_time_text(elapsed / int64_t(pass)) : "TIME PER COPY:";

  take_statistics(display);  // the labels follow every statistics shown during the job

  std::string name = job_report_file_name(panel.job_title, now);
  const std::string nick = info.nickName();
  std::string report;
  report += without_line_end(panel.job_start) + "\n";
  report += without_line_end(panel.job_end) + "\n";
  report += panel.total_time + "\n";
  report += "\n";
  report += "Machine Name: " + (nick.empty() ? info.modelName() : nick) + "\n";
  report += panel.operator_label + " " + panel.operator_name + "\n";
  report += "FUNCTION: " + get_function_name(function_code) + "\n";
  report += "\n";
  report += panel.job_title_label + " " + panel.job_title + "\n";
  report += panel.media_size + "\n";
  report += panel.data_size + "\n";
  report += "TOTAL:  " + panel.total_quantity + " PCS  " + panel.remaining + "\n";
  for (const std::string* line : {&panel.pass, &panel.fail, &panel.failure_rate, &panel.yield, &panel.time_per_copy})
    report += *line + "\n";
  report += "\n" + std::string(51, '=') + "\n";

  // one append of the whole report: a file that cannot be opened and a write
  // that fails part way (a full disk) both say so
  if (!append_text_file(name, report)) {
    show_message("ERROR !", "Can NOT save Report File(" + name + ") !!!");
    return name;
  }
  show_message("Message", "Report File(" + name + ") was saved !");
  return name;
}
