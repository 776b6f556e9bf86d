// The text trimming helpers and the dated snapshot path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/text_helpers.h"
#include "registry_test_support.h"

namespace {
// Checks trimming through one table of inputs and snapshot paths through a fixed clock. The two
// cut overloads hide whether a helper works on a char buffer or on a std::string, so both forms
// must give the same results for a row. The path tests run in a scratch folder because the call
// creates folders under the current one, and they install the clock before calling, since the path
// is made from the time.
std::string cut(void (*f)(char*), const char* in) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", in);
  f(buf);
  return buf;
}
std::string cut(void (*f)(std::string&), const char* in) {
  std::string s(in);
  f(s);
  return s;
}

struct TrimCase {
  const char* in;
  const char* crlf;
  const char* end;
  const char* both;
};
// Blanks and line ends are separate matters. For "x \r\n" the line end cutter leaves "x ", while
// the blank cutters change nothing because the last character is a line feed. Tabs are not cut by
// any of the three.
const TrimCase kTrims[] = {
    {"abc\r\n", "abc", "abc\r\n", "abc\r\n"},
    {"\r\n\n\r", "", "\r\n\n\r", "\r\n\n\r"},
    {"a\r\nb", "a\r\nb", "a\r\nb", "a\r\nb"},
    {"", "", "", ""},
    {"   a b  ", "   a b  ", "   a b", "a b"},
    {"    ", "    ", "", ""},
    {"  a\t", "  a\t", "  a\t", "a\t"},
    {"\ta  ", "\ta  ", "\ta", "\ta"},
    {"x \r\n", "x ", "x \r\n", "x \r\n"},
};
}  // namespace

TEST(TextHelpers, TrimsAsTheTableSays) {
  for (const TrimCase& c : kTrims) {
    SCOPED_TRACE(c.in);
    // The helpers have the same name for both forms, so the cast picks the overload and with it
    // the matching cut.
    EXPECT_EQ(cut(static_cast<void (*)(char*)>(cut_CRLF_at_end), c.in), c.crlf);
    EXPECT_EQ(cut(static_cast<void (*)(char*)>(cut_space_at_end), c.in), c.end);
    EXPECT_EQ(cut(static_cast<void (*)(char*)>(cut_space_at_both_ends), c.in), c.both);
    EXPECT_EQ(cut(static_cast<void (*)(std::string&)>(cut_CRLF_at_end), c.in), c.crlf);
    EXPECT_EQ(cut(static_cast<void (*)(std::string&)>(cut_space_at_end), c.in), c.end);
    EXPECT_EQ(cut(static_cast<void (*)(std::string&)>(cut_space_at_both_ends), c.in), c.both);
  }
}

TEST(TextHelpers, BothEndsMovesTheRestAndEndsIt) {
  char buf[16] = "   a b  ";
  cut_space_at_both_ends(buf);
  // The NUL is part of the four bytes compared: the text moves to the front of the buffer and is
  // ended right behind it.
  EXPECT_EQ(std::memcmp(buf, "a b\0", 4), 0);
  // The buffer forms accept null and return; reaching the end of the test is the check.
  cut_CRLF_at_end(nullptr);
  cut_space_at_end(nullptr);
  cut_space_at_both_ends(nullptr);
}

namespace {
// Stops the time at 18 August 2022, 09:05:07. The hook refers to the member clock, so it is
// cleared before that member is destroyed.
struct SnapshotClock {
  FakeClock clock{LocalTime{2022, 8, 18, 9, 5, 7, 0, 4}};
  SnapshotClock() { hooks().clock.set(returning(&clock)); }
  ~SnapshotClock() { hooks().clock.clear(); }
};
}  // namespace

TEST(PictureFilePath, DatedFoldersUnderTheCurrentFolder) {
  ScratchFolder scratch;
  SnapshotClock c;
  char out[PICTURE_FILE_PATH_MAX];
  ASSERT_TRUE(make_picture_file_path("SavePicture", out, sizeof out));
  std::string cwd = std::filesystem::current_path().string();
  // Month, day and time are padded to two digits, so 9:05:07 becomes 090507 and names sort by
  // time.
  EXPECT_EQ(std::string(out), cwd + "/SavePicture/2022/2022-08/20220818-090507");
  EXPECT_TRUE(std::filesystem::is_directory(cwd + "/SavePicture/2022/2022-08"));
  EXPECT_FALSE(std::filesystem::exists(out));  // the caller adds the extension and writes

  char again[PICTURE_FILE_PATH_MAX];
  ASSERT_TRUE(make_picture_file_path("SavePicture", again, sizeof again));
  EXPECT_STREQ(out, again);  // the same second gives the same path
  // The string form gives the same path as the buffer form, and folders that already exist are no
  // obstacle.
  EXPECT_EQ(make_picture_file_path("SavePicture"), std::string(out));
}

TEST(PictureFilePath, FollowsTheCurrentFolderOfTheCall) {
  ScratchFolder scratch;
  SnapshotClock c;
  std::filesystem::create_directory("later");
  // The folder is changed after the fixture is set up, so a path based on a remembered start
  // folder would miss "later".
  std::filesystem::current_path("later");
  std::string p = make_picture_file_path("SavePicture");
  EXPECT_EQ(p, scratch.path() + "/later/SavePicture/2022/2022-08/20220818-090507");
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() + "/later/SavePicture/2022/2022-08"));
  std::filesystem::current_path(scratch.path());
}

TEST(PictureFilePath, ShortOutTextAndBlockedFolderAreRefused) {
  ScratchFolder scratch;
  SnapshotClock c;
  // The part below the current folder alone takes 41 characters, so 20 bytes cannot hold the path
  // however short the scratch folder's name is.
  char small[20];
  EXPECT_FALSE(make_picture_file_path("SavePicture", small, sizeof small));
  EXPECT_STREQ(small, "");
  // The lack of room is noticed before any folder is made, so a refused call leaves nothing
  // behind.
  EXPECT_FALSE(std::filesystem::exists("SavePicture"));
  // A file where a folder should be: the path is built, the call says it failed.
  put_file(scratch.file("Blocked"), {1});
  char out[PICTURE_FILE_PATH_MAX];
  EXPECT_FALSE(make_picture_file_path("Blocked", out, sizeof out));
  // The string form has no separate success value and reports the failure as an empty path.
  EXPECT_EQ(make_picture_file_path("Blocked"), "");
}
