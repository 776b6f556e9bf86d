// The record store alone: daily lines that cannot be written wait and are
// written from the log file once there is room, in order; each cause is told
// once until the trouble ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "log/log_database.h"
#include "log/log_store.h"
#include "log/log_text.h"
#include "tests/file_size_limit.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

class LogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_scratch_folder("pw_store_");
    ASSERT_FALSE(base.empty());
    ASSERT_TRUE(make_folder(join_path(base, "DATABASE")));
    hooks().clock.set(returning(&clock));
    info.set_text(mi::machineID, mi::machineID_width, "QM24-0007");
    info.set_text(mi::nickName, mi::nickName_width, "Line A");
    info.set_text(mi::modelName, mi::modelName_width, "QM24");
    info.set_u8(mi::support_LogRecord, 1);
    path = log_database_path(join_path(base, "DATABASE"), info);
    ASSERT_EQ(open_log_database(path, info), DATABASE_PASS);
    store.connected();
  }
  void TearDown() override {
    reset_hooks();
    fs::remove_all(base);
  }
  static Rec128 record(uint32_t n, int day = 17) {
    Rec128 r;
    r.no(n).date(24, 5, day, 8, int(n), 0).fn(1).port(uint16_t(n));
    return r;
  }
  std::string daily(int day) const {
    char name[64];
    std::snprintf(name, sizeof name, "Line A/Line A(2024-05-%02d).txt", day);
    return join_path(base, name);
  }
  static std::string line(const Rec128& r) { return convert_To_Text(r.data(), false) + "\r\n"; }
  static std::string text(const std::string& file) {
    std::string t;
    read_whole_file(file, t);
    return t;
  }

  FakeClock clock;
  std::string base, path;
  MACHINE_INFO info;
  LogStore store;
};

}  // namespace

// A full disk takes the daily lines but not the records: the lines wait, one
// message tells of it, and the next record stored once there is room writes
// them all, in order, each into the file of its own date.
TEST_F(LogStoreTest, DailyLinesLostToAFullDiskAreWrittenFromTheLogFileLater) {
  const std::string filler(3000, 'x');  // earlier lines of the day, near the limit
  ASSERT_TRUE(make_folder(join_path(base, "Line A")));
  ASSERT_TRUE(append_file(daily(17), filler));
  std::vector<std::string> messages;
  std::vector<Rec128> records = {record(1), record(2), record(3, 18), record(4)};
  {
    FileSizeLimit limit(3050);
    ASSERT_TRUE(limit.ok());
    for (const Rec128& r : records) {
      LogStoreResult out = store.store(path, info, r.data(), 128, base);
      EXPECT_TRUE(out.stored);
      EXPECT_TRUE(out.acknowledged);
      messages.insert(messages.end(), out.messages.begin(), out.messages.end());
    }
  }
  EXPECT_EQ(log_database_record_count(path, 128), 4u);
  EXPECT_EQ(info.PC_LOG_lastNo(), 4u);
  EXPECT_TRUE(store.daily_lines_waiting());
  EXPECT_EQ(messages, std::vector<std::string>{"log record not stored: " + daily(17) + ": File too large"});
  EXPECT_EQ(text(daily(17)), filler);  // no half line behind
  EXPECT_FALSE(file_exists(daily(18)));  // waits behind the first, to keep the order

  records.push_back(record(5));
  LogStoreResult out = store.store(path, info, records.back().data(), 128, base);
  EXPECT_TRUE(out.messages.empty());
  EXPECT_FALSE(store.daily_lines_waiting());
  EXPECT_EQ(text(daily(17)), filler + line(records[0]) + line(records[1]) + line(records[3]) + line(records[4]));
  EXPECT_EQ(text(daily(18)), line(records[2]));
  ASSERT_FALSE(out.debug_lines.empty());
  EXPECT_EQ(out.debug_lines.back(), "daily lines of records 0 to 4 written from the log file");
}

// With no record coming, the waiting lines are tried again every 10 s; a
// trouble that comes back after the lines were written is told again.
TEST_F(LogStoreTest, WaitingDailyLinesAreTriedAgainWithoutANewRecord) {
  ASSERT_TRUE(write_file_atomically(join_path(base, "Line A"), "x", 1));  // a file where the folder goes
  LogStoreResult first = store.store(path, info, record(1).data(), 128, base);
  LogStoreResult second = store.store(path, info, record(2).data(), 128, base);
  EXPECT_EQ(first.messages.size(), 1u);
  EXPECT_TRUE(second.messages.empty());
  EXPECT_NE(first.messages[0].find(daily(17) + ": Not a directory"), std::string::npos);
  ASSERT_TRUE(fs::remove(join_path(base, "Line A")));

  clock.advance_ms(DAILY_LINE_RETRY_MS - 10);
  EXPECT_TRUE(store.retry_daily_lines(path, info, base).debug_lines.empty());
  EXPECT_TRUE(store.daily_lines_waiting());
  clock.advance_ms(20);
  store.retry_daily_lines(path, info, base);
  EXPECT_FALSE(store.daily_lines_waiting());
  EXPECT_EQ(text(daily(17)), line(record(1)) + line(record(2)));

  ASSERT_TRUE(fs::remove_all(join_path(base, "Line A")));
  ASSERT_TRUE(write_file_atomically(join_path(base, "Line A"), "x", 1));
  EXPECT_EQ(store.store(path, info, record(3).data(), 128, base).messages.size(), 1u);
}

// A record that is not stored is told once per cause until one is stored.
TEST_F(LogStoreTest, EachCauseIsToldOnceUntilARecordIsStored) {
  fs::remove(path);
  ASSERT_TRUE(make_folder(path));
  std::vector<std::string> told;
  for (int i = 0; i < 5; ++i) {
    LogStoreResult out = store.store(path, info, record(1).data(), 128, base);
    EXPECT_FALSE(out.stored);
    EXPECT_FALSE(out.acknowledged);
    told.insert(told.end(), out.messages.begin(), out.messages.end());
  }
  LogStoreResult wrong = store.store(path, info, Rec256().data(), 256, base);
  told.insert(told.end(), wrong.messages.begin(), wrong.messages.end());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "log record not stored: " + path + ": Is a directory");
  EXPECT_EQ(told[1], "log record not stored: " + path + ": a record of 256 bytes where the file keeps 128-byte records");
  ASSERT_TRUE(fs::remove(path));
  EXPECT_TRUE(store.store(path, info, record(1).data(), 128, base).stored);
  ASSERT_TRUE(fs::remove(path));
  ASSERT_TRUE(make_folder(path));
  EXPECT_EQ(store.store(path, info, record(2).data(), 128, base).messages.size(), 1u);
}

// An append that meets a partial record at the end (left after the open)
// sets it aside first; when it cannot, nothing is appended.
TEST_F(LogStoreTest, AnAppendSetsAPartialRecordAsideOrStoresNothing) {
  ASSERT_TRUE(store.store(path, info, record(1).data(), 128, base).stored);
  ASSERT_TRUE(append_file(path, std::string(20, 'p')));
  LogStoreResult out = store.store(path, info, record(2).data(), 128, base);
  ASSERT_TRUE(out.stored);
  EXPECT_EQ(log_database_record_count(path, 128), 2u);
  EXPECT_EQ(fs::file_size(path), 512u + 256u);
  EXPECT_EQ(text(path + ".partial"), std::string(20, 'p'));
  ASSERT_FALSE(out.debug_lines.empty());
  EXPECT_NE(out.debug_lines[0].find("20 bytes after 1 whole records set aside"), std::string::npos);

  // The aside file cannot be written (a folder in its place): the file stays.
  ASSERT_TRUE(append_file(path, std::string(30, 'q')));
  fs::remove(path + ".partial");
  ASSERT_TRUE(make_folder(path + ".partial"));
  out = store.store(path, info, record(3).data(), 128, base);
  EXPECT_FALSE(out.stored);
  EXPECT_EQ(fs::file_size(path), 512u + 256u + 30u);
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0], "log record not stored: " + path + ".partial: Is a directory");
}

// The open of a file with a partial tail keeps the bytes and counts whole
// records, in queue mode too; a second open finds nothing more to do.
TEST_F(LogStoreTest, TheOpenOfAFileWithAPartialRecordCutsItBack) {
  info.set_u8(mi::flag_log_queue, 1);
  std::vector<uint8_t> file;
  read_whole_file(path, file);
  for (uint32_t n = 0; n < 3; ++n) {
    const Rec128 r = record(n);
    file.insert(file.end(), r.data(), r.data() + 128);
  }
  file.insert(file.end(), 57, 0x5A);
  ASSERT_TRUE(write_file_atomically(path, file.data(), file.size()));
  std::string note;
  EXPECT_EQ(open_log_database(path, info, &note), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 3u);
  EXPECT_EQ(fs::file_size(path), 512u + 3 * 128u);
  EXPECT_EQ(text(path + ".partial"), std::string(57, 0x5A));
  EXPECT_EQ(note, path + ": 57 bytes after 3 whole records set aside to " + path + ".partial");
  note.clear();
  EXPECT_EQ(open_log_database(path, info, &note), DATABASE_PASS);
  EXPECT_EQ(note, "");
  EXPECT_EQ(text(path + ".partial"), std::string(57, 0x5A));
}
