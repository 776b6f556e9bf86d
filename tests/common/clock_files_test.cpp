/*
 * Checks the clock, time-text and file helpers. The time tests put a FakeClock into the hook
 * registry or move it by hand, so their results do not depend on the real time. The name tests
 * compare plain strings, while the two tests that touch the disk each work in a temporary folder
 * named with the process ID and remove it at their end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/time_text.h"

namespace {
// The hook holds a pointer to the clock member. The destructor body clears the hook before the
// members are destroyed, so the registry is not left pointing at a dead clock, even when an ASSERT
// leaves the test early.
struct ClockGuard {
  FakeClock clock;
  explicit ClockGuard(LocalTime t) : clock(t) { hooks().clock.set(returning(&clock)); }
  ~ClockGuard() { hooks().clock.clear(); }
};
}  // namespace

TEST(TimeText, AsctimeFormInEnglish) {
  ClockGuard g(LocalTime{2024, 5, 7, 9, 3, 4, 0, 2});
  // A one-digit day is padded with a space and the time fields with zeros, and the text ends in a
  // newline, as asctime writes it.
  EXPECT_STREQ(get_current_time_text(), "Tue May  7 09:03:04 2024\n");
  EXPECT_EQ(get_current_second(), 4);
}

TEST(FakeClockTest, LocalTimeFollowsTickAcrossMidnightAndMonth) {
  ClockGuard g(LocalTime{2024, 2, 29, 23, 59, 59, 500, 4});
  // 23:59:59.500 plus 600 ms is 00:00:00.100 of the next day. 2024 is a leap year, so that day
  // follows February 29 and is March 1, and weekday 4 becomes 5.
  g.clock.advance_ms(600);
  LocalTime t = g.clock.local_time();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.millisecond, 100);
  EXPECT_EQ(t.weekday, 5);
  uint32_t before = g.clock.tick_ms();
  g.clock.set_tick(0xFFFFFFF0u);
  // The 32-bit tick wraps here: 0xFFFFFFF0 + 0x20 gives 0x10. The unsigned difference is still
  // 0x20, which is why elapsed time must be taken by subtraction and not by comparing ticks.
  g.clock.advance_ms(0x20);
  EXPECT_EQ(uint32_t(g.clock.tick_ms() - 0xFFFFFFF0u), 0x20u);
  (void)before;
}

TEST(Files, TextModeAndSafeNames) {
  // Each \n gets a \r in front even where one already stands, so \r\n grows to \r\r\n.
  EXPECT_EQ(to_text_mode("a\nb\r\nc"), "a\r\nb\r\r\nc");
  EXPECT_EQ(split_text_lines("one\r\ntwo\nthree"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(safe_file_name("a/b\\c"), "a_b_c");
  EXPECT_EQ(safe_file_name(""), "_");
  EXPECT_EQ(safe_file_name("."), "_.");
  EXPECT_EQ(safe_file_name(".."), "_..");
  EXPECT_EQ(safe_file_name("\xE4\xB8\xAD x"), "\xE4\xB8\xAD x");
}

// Machine texts as file names: sane names stay exactly as they are (stored
// files are found by them); the others lose what a file system or a terminal
// would act on.
TEST(Files, SafeNamesOfMachineTexts) {
  struct Case {
    std::string text;
    std::string name;
  };
  const Case kept[] = {
      {"QM24-0007", "QM24-0007"},
      {"Line A", "Line A"},
      {"SIM-LOG24(SIM0000256)", "SIM-LOG24(SIM0000256)"},
      {"Bench 1 ", "Bench 1 "},
      {" Bench", " Bench"},
      {"a.b-c_d", "a.b-c_d"},
      {"\xE4\xB8\xAD x", "\xE4\xB8\xAD x"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"100%", "100%"},
  };
  for (const Case& c : kept) EXPECT_EQ(safe_file_name(c.text), c.name) << c.text;
  // A control character, a slash or a byte of malformed UTF-8 becomes one underscore each, so the
  // cut two-byte rest gives two. The well-formed C2 85 is one control character and gives one. A
  // leading dot or dash is kept behind an added underscore, but "/." needs none, since its slash
  // has already become one.
  const Case mapped[] = {
      {"a/b\\c", "a_b_c"},
      {"", "_"},
      {".", "_."},
      {"..", "_.."},
      {".hidden", "_.hidden"},
      {"-rf", "_-rf"},
      {"--help", "_--help"},
      {"   ", "_"},
      {" ", "_"},
      {"esc\x1B[31mred", "esc_[31mred"},
      {"bell\a", "bell_"},
      {"two\r\nlines", "two__lines"},
      {"tab\there", "tab_here"},
      {"del\x7F", "del_"},
      {"c1\xC2\x85next", "c1_next"},
      {"latin1 \xE9t\xE9", "latin1 _t_"},
      {"cut \xE4\xB8", "cut __"},
      {"overlong \xC0\xAF", "overlong __"},
      {"surrogate \xED\xA0\x80", "surrogate ___"},
      {"past \xF4\x90\x80\x80", "past ____"},
      {"\xFF\xFE", "__"},
      {std::string("nul\0x", 5), "nul_x"},
      {"\t", "_"},
      {"/.", "_."},
  };
  for (const Case& c : mapped) EXPECT_EQ(safe_file_name(c.text), c.name) << c.text;
  EXPECT_TRUE(blank_text(""));
  EXPECT_TRUE(blank_text("  "));
  // Only spaces count as blank; a tab does not.
  EXPECT_FALSE(blank_text(" \t"));
}

TEST(Files, AtomicWriteReplacesWholeAndAppendIsTextMode) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("pw_files_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string target = (dir / "db.bin").string();
  ASSERT_TRUE(write_file_atomically(target, "old", 3));
  ASSERT_TRUE(write_file_atomically(target, "newer", 5));
  std::string got;
  ASSERT_TRUE(read_whole_file(target, got));
  EXPECT_EQ(got, "newer");
  // The parent folder is not created, so the write fails.
  EXPECT_FALSE(write_file_atomically((dir / "missing" / "x").string(), "a", 1));
  std::string text = (dir / "t.txt").string();
  ASSERT_TRUE(append_text_file(text, "line 1\n"));
  ASSERT_TRUE(append_text_file(text, "line 2\n"));
  ASSERT_TRUE(read_whole_file(text, got));
  EXPECT_EQ(got, "line 1\r\nline 2\r\n");
  size_t count = 0;
  for (auto& e : fs::directory_iterator(dir)) { (void)e; ++count; }
  EXPECT_EQ(count, 2u);  // no temporary file left behind
  fs::remove_all(dir);
}

TEST(Files, WriteAllThenReadFromAnOffsetOrTheFilePosition) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("pw_files_rw_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "blocks.bin").string();
  std::vector<uint8_t> bytes(300000);
  // i * 7 alone repeats every 256 bytes; the slowly growing i / 251 makes bytes 256 apart differ,
  // so a read shifted by that much is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, bytes.data(), bytes.size()));
  // Writing left the position at the end, and the reads from the position below must start at 0.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

  // From the position: two reads follow each other, the last one is short.
  std::vector<uint8_t> got(200000);
  // Set to true beforehand, so the check below shows that a good read clears it.
  bool failed = true;
  ASSERT_EQ(read_file_at(fd, got.data(), got.size(), at_file_position, &failed), got.size());
  EXPECT_FALSE(failed);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
  // 300000 bytes less the 200000 already read leave 100000.
  ASSERT_EQ(read_file_at(fd, got.data(), got.size(), at_file_position, &failed), 100000u);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100000, bytes.begin() + 200000));
  EXPECT_EQ(read_file_at(fd, got.data(), got.size(), at_file_position, &failed), 0u);
  EXPECT_FALSE(failed);  // the end is no error

  // From an offset: the position stays where it was.
  uint8_t five[5] = {};
  ASSERT_EQ(read_file_at(fd, five, sizeof five, 123456), 5u);
  EXPECT_TRUE(std::equal(five, five + 5, bytes.begin() + 123456));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(bytes.size()));
  ::close(fd);

  // A file opened for reading only takes no bytes; one opened for writing only gives none.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Cleared first, so the EBADF below must come from this write.
  errno = 0;
  EXPECT_FALSE(write_all(fd, bytes.data(), 10));
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
  fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Zero bytes alone could also mean the end of the file; only the flag tells the two apart.
  EXPECT_EQ(read_file_at(fd, five, sizeof five, at_file_position, &failed), 0u);
  EXPECT_TRUE(failed);
  EXPECT_EQ(read_file_at(fd, five, sizeof five, 0, &failed), 0u);
  EXPECT_TRUE(failed);
  ::close(fd);
  fs::remove_all(dir);
}
