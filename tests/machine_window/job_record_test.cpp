// The job record: panel texts at start and end, and the report file appended
// in the current folder with its name, lines, separator and messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "machine_window/job_record.h"
#include "machine_window/port_display.h"
#include "tests/file_size_limit.h"
#include "tests/machine_window/helpers.h"
#include "tests/machine_window_ui/test_support.h"

namespace {

// These tests run jobs against a fake clock and check the panel texts, the report file and the
// message shown for it. The fixture works in a scratch folder, because the report goes to the
// current folder, and TearDown resets the hooks while the clock they point to still exists.
// run_job does a whole job in order: start, statistics, time passing, end. The statistics must
// follow the start, which zeroes the counters. Members are built in the order declared, so info
// has to stay ahead of display and recorder ahead of messages.
class JobReport : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::current_path().string();
    hooks().clock.set(returning(&clock));
    info.set_text(mi::nickName, mi::nickName_width, std::string("LINE 3"));
  }
  void TearDown() override { reset_hooks(); }
  // A job of the given length with pass and fail counts from a statistics status.
  std::string run_job(uint32_t seconds, uint32_t pass, uint32_t fail = 0) {
    job.job_start(display);
    std::array<uint8_t, 28> s = mwtest::status(1, 6);
    put_LE_u32(s.data() + 12, pass);
    put_LE_u32(s.data() + 16, fail);
    display.show_job_statistics(s.data());
    // The product is a 32-bit number, so a job longer than about 4.29 million seconds would wrap
    // around.
    clock.advance_ms(seconds * 1000);
    return job.job_end(1, display, info);
  }
  std::string file(const std::string& name) {
    std::string bytes;
    // A file that cannot be read fails the test but does not stop it; the caller goes on with
    // whatever was read.
    EXPECT_TRUE(read_whole_file(name, bytes)) << name;
    return bytes;
  }

  ScratchFolder scratch;  // the current folder for the test
  MessageRecorder recorder;
  std::vector<RecordedMessage>& messages = recorder.messages;
  FakeClock clock{LocalTime{2024, 5, 17, 10, 20, 30, 0, 5}};
  MACHINE_INFO info = mwtest::machine(16);
  PortDisplay display{info};
  JobRecord job;
  std::string folder;
};

// The job lasts 7384 seconds, so 10:20:30 becomes 12:23:34, and divided by 4 passed devices that
// is 1846 seconds, or 00:30:46 per copy. The title is trimmed for the file name but keeps its
// spaces in the report. Panel times end in a bare newline, while every line of the file ends in CR
// LF.
TEST_F(JobReport, TheReportOfOneJobByteForByte) {
  job.panel.job_title = "  LOT 7  ";
  job.panel.operator_name = "Ann";
  job.panel.total_quantity = "10";
  const std::string name = run_job(2 * 3600 + 3 * 60 + 4, 4);
  EXPECT_EQ(name, "LOT 7.txt");
  EXPECT_EQ(job.panel.job_start, "JOB START: Fri May 17 10:20:30 2024\n");
  EXPECT_EQ(job.panel.job_end, "JOB END:   Fri May 17 12:23:34 2024\n");
  EXPECT_EQ(job.panel.total_time, "TOTAL TIME: 02:03:04");
  EXPECT_EQ(job.panel.time_per_copy, "TIME PER COPY: 00:30:46");
  EXPECT_EQ(file(name),
            "JOB START: Fri May 17 10:20:30 2024\r\n"
            "JOB END:   Fri May 17 12:23:34 2024\r\n"
            "TOTAL TIME: 02:03:04\r\n"
            "\r\n"
            "Machine Name: LINE 3\r\n"
            "OPERATOR: Ann\r\n"
            "FUNCTION: COPY\r\n"
            "\r\n"
            "JOB TITLE:   LOT 7  \r\n"
            "MEDIA SIZE:\r\n"
            "DATA SIZE:\r\n"
            "TOTAL:  10 PCS  (6)\r\n"
            "PASS:  4 PCS\r\n"
            "FAIL:  0 PCS\r\n"
            "FAILURE RATE: 0%\r\n"
            "YIELD: 100%\r\n"
            "TIME PER COPY: 00:30:46\r\n"
            "\r\n"
            "===================================================\r\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Message");
  EXPECT_EQ(messages[0].text, "Report File(LOT 7.txt) was saved !");
}

TEST_F(JobReport, StatisticsShownDuringTheJobReachTheReport) {
  // a start while a function runs shows the zeroed counters at once
  display.on_machine_message(PORT_DATA_STATUS, mwtest::status(1, 4).data(), nullptr);
  // The quantity is typed in before the start, so the zeroed counters already show all 5 as
  // remaining.
  job.panel.total_quantity = "5";
  job.job_start(display);
  EXPECT_EQ(job.panel.pass, "PASS:  0 PCS");
  EXPECT_EQ(job.panel.remaining, "(5)");
  const std::string name = run_job(60, 3, 1);
  const std::string text = file(name);
  EXPECT_NE(text.find("\r\nTOTAL:  5 PCS  (1)\r\nPASS:  3 PCS\r\nFAIL:  1 PCS\r\nFAILURE RATE: 25.0%\r\nYIELD: 75.0%\r\n"),
            std::string::npos)
      << text;
  // Time per copy counts passed devices only: 60 / 3 = 20 seconds, not 60 / 4.
  EXPECT_NE(text.find("TIME PER COPY: 00:00:20\r\n"), std::string::npos) << text;
}

// A title that is empty or all spaces gives way to the time. Otherwise the outer spaces go, each
// slash or backslash becomes an underscore and a name that would begin with a dot gets an
// underscore in front. So ".." turns into "_.." and, with the extension, "_...txt".
TEST_F(JobReport, NameFromTheTitleOrTheLocalTime) {
  const LocalTime t{2024, 5, 7, 8, 9, 3, 0, 2};
  struct Case {
    const char* title;
    const char* name;
  } cases[] = {
      {"", "20240507-080903.txt"},        {"     ", "20240507-080903.txt"}, {" A B ", "A B.txt"},
      {"../../etc/x", "_.._.._etc_x.txt"}, {"..", "_...txt"},                {"a\\b/c", "a_b_c.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(job_report_file_name(c.title, t), c.name) << c.title;
}

// The same rules seen through a whole job: "../up/.." becomes one plain file name, so nothing is
// created in the parent folder.
TEST_F(JobReport, ATitleWithSlashesAndDotsStaysInTheCurrentFolder) {
  job.panel.job_title = "../up/..";
  const std::string name = run_job(10, 0);
  EXPECT_EQ(name, "_.._up_...txt");
  EXPECT_TRUE(file_exists(folder + "/" + name));
  EXPECT_FALSE(file_exists(folder + "/../up"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"DATABASE", name}));
}

// Without a passed device there is nothing to divide by, so the panel keeps the bare label and the
// report prints it as it is. The three failed devices do not count.
TEST_F(JobReport, NoPassedDeviceLeavesTimePerCopyAlone) {
  job.panel.job_title = "none";
  run_job(75, 0, 3);
  EXPECT_EQ(job.panel.time_per_copy, "TIME PER COPY:");
  EXPECT_EQ(job.panel.total_time, "TOTAL TIME: 00:01:15");
  EXPECT_NE(file("none.txt").find("\r\nTIME PER COPY:\r\n\r\n===="), std::string::npos);
}

TEST_F(JobReport, EmptyTitleNamesTheFileByTheEndTime) {
  job.panel.job_title = "   ";
  const std::string name = run_job(3600, 1);
  // The name uses the end of the job, 10:20:30 plus one hour, not its start.
  EXPECT_EQ(name, "20240517-112030.txt");
  EXPECT_TRUE(file_exists(name));
}

TEST_F(JobReport, ASecondReportIsAppendedAfterTheSeparator) {
  job.panel.job_title = "same";
  run_job(10, 1);
  const std::string first = file("same.txt");
  run_job(20, 1);
  const std::string both = file("same.txt");
  // The first report must still be there unchanged, which shows that the file is appended to and
  // not rewritten.
  ASSERT_EQ(both.substr(0, first.size()), first);
  // The 55 characters are a blank line's CR LF, 51 equals signs and the closing CR LF; the next
  // report follows directly.
  EXPECT_EQ(first.substr(first.size() - 55), "\r\n" + std::string(51, '=') + "\r\n");
  EXPECT_EQ(both.substr(first.size(), 11), "JOB START: ");
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(JobReport, AFileThatCannotBeOpenedSaysSo) {
  // Opening a file fails where a folder has that name, whatever the permissions of the user
  // running the test.
  ASSERT_TRUE(make_folder("busy.txt"));  // a folder where the file would go
  job.panel.job_title = "busy";
  run_job(10, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "ERROR !");
  EXPECT_EQ(messages[0].text, "Can NOT save Report File(busy.txt) !!!");
}

// Here the file opens and the failure comes only during writing, so a successful open must not be
// enough for the saved message.
TEST_F(JobReport, AnAppendThatFailsPartWayIsNotReportedSaved) {
  job.panel.job_title = "full";
  FileSizeLimit limit(100);  // the report is about 400 bytes
  ASSERT_TRUE(limit.ok());
  run_job(10, 1);
  // The limit goes before the checks, so that it cannot affect anything written after the job.
  limit.lift();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "ERROR !");
  EXPECT_EQ(messages[0].text, "Can NOT save Report File(full.txt) !!!");
}

// Only the three typed entries are emptied. The labels stay, and with no quantity the remaining
// count reads (0).
TEST_F(JobReport, ClearJobEntriesEmptiesOnlyTheEntries) {
  job.panel.job_title = "t";
  job.panel.total_quantity = "3";
  job.panel.operator_name = "o";
  job.clear_job_entries();
  EXPECT_EQ(job.panel.job_title, "");
  EXPECT_EQ(job.panel.total_quantity, "");
  EXPECT_EQ(job.panel.operator_name, "");
  EXPECT_EQ(job.panel.job_title_label, "JOB TITLE:");
  EXPECT_EQ(job.panel.total_label, "TOTAL:                 PCS");
  EXPECT_EQ(job.panel.remaining, "(0)");
}

}  // namespace
