// The report of a log file between two dates: its header byte for byte, the
// records it takes, its failures, and the saved file with its watermark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/crc.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_database.h"
#include "log/log_text.h"
#include "log/report.h"
#include "log/watermark.h"
#include "tests/log/record_builders.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// One message box as raised by the report, for checks on number, caption and text.
struct Message {
  std::string caption, text;
};

// Checks that each box is a plain MB_OK one, records it and answers IDOK. The check is an EXPECT
// because gtest's ASSERT macros need a function that returns void.
int record_message(std::vector<Message>& messages, const char* caption, const char* text, int flags) {
  EXPECT_EQ(flags, MB_OK);
  messages.push_back({caption, text});
  return IDOK;
}

// The readable end of a saved file. Its leading CR LF puts it on a new line after the watermark's
// bits.
const std::string NOTICE =
    "\r\nThe content was protected by Veiled-Trace Technology ! Please check it by QM24Z.exe\r\n";

// Spells a 32-bit value as 32 characters, lowest bit first, with a backspace for 1 and a space for
// 0. The value 5 gives backspace, space, backspace and then 29 spaces.
std::string bits(uint32_t v) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += (v >> i & 1) ? '\b' : ' ';
  return s;
}

// The header for 2024-05-17 10:20:30 (the fake clock's start), without its
// last two heading lines and rule.
std::string header_top(const std::string& from, const std::string& to) {
  // Line ends are mixed on purpose in this expectation: a lone LF opens the header, ends the date
  // line, and stands after the port quantity and after the end date. The names and numbers repeat
  // what SetUp puts into info, so a change there needs the same change here.
  return "\n"
         "  Print Date: Fri May 17 10:20:30 2024\n\r\n\r\n"
         "    Nickname: Bench A\r\n"
         "       Model: QM24-8\r\n"
         "     F/W Ver: 1.02\r\n"
         "  Machine ID: SIM0000128\r\n"
         "    Port Qty: 8\r\n"
         "\n"
         "startNo Date: " + from + "\r\n"
         "  endNo Date: " + to + "\r\n\n";
}

// The part of the second heading shared by all device types. It is 143 characters long, so the
// target column that follows starts at column 144.
const std::string HEADING_2_COMMON =
    "    No. -----Date-Time-----  Port  Result          Function"
    "                                                 Time           Capacity(Sector)    ";

// Fixture for ReportDocument without a window: one machine, one log path in a scratch folder, and
// recorded messages. No log exists until a test writes one.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_scratch_folder("report_");
    ASSERT_FALSE(folder.empty());
    path = folder + "/SIM0000128.QM24.LOGDATA";
    hooks().clock.set(returning(&clock));
    hooks().message_presenter.set([this](const char* caption, const char* text, int flags) {
      return record_message(messages, caption, text, flags);
    });
    // Type 2 selects the VID, PID and serial number heading. Tests that need another heading
    // overwrite this value.
    info.set_u8(mi::deviceType, 2);
    info.set_text(mi::nickName, mi::nickName_width, "Bench A");
    info.set_text(mi::modelName, mi::modelName_width, "QM24-8");
    info.set_text(mi::version, mi::version_width, "1.02");
    info.set_text(mi::machineID, mi::machineID_width, "SIM0000128");
    info.set_u32(mi::maxDeviceQty, 8);
  }
  void TearDown() override {
    // The hooks point at this fixture's clock and message list, so they must not outlive it.
    reset_hooks();
    fs::remove_all(folder);
  }
  // Writes the database header and then the given bytes unchanged, which lets a test pass whole
  // records, a cut one, or none at all. An earlier log at the same path is replaced.
  void write_log(const std::vector<uint8_t>& records) {
    auto header = make_log_database_header();
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), records.begin(), records.end());
    ASSERT_TRUE(write_file_atomically(path, bytes.data(), bytes.size()));
  }
  // Appends a record's raw bytes; it is a template so that 128-byte and 256-byte records share it.
  template <class R>
  static void add(std::vector<uint8_t>& to, const R& r) {
    to.insert(to.end(), r.b.begin(), r.b.end());
  }
  std::string header(const std::string& from, const std::string& to) const {
    // Cuts a date by position, so it must be written as YYYY-MM-DD: "2024-05-17" gives 2024, 5 and
    // 17. The header comes from the function under test, which is fine here because ReportHeading
    // checks its bytes against literal text.
    return make_report_header(&info, std::stoi(from.substr(0, 4)), std::stoi(from.substr(5, 2)),
                              std::stoi(from.substr(8, 2)), std::stoi(to.substr(0, 4)), std::stoi(to.substr(5, 2)),
                              std::stoi(to.substr(8, 2)));
  }
  // A log of one record on 2024-05-17 and the report of that day built from it.
  void build_one_record_report(Rec128* record = nullptr) {
    std::vector<uint8_t> bytes;
    Rec128 a;
    a.date(24, 5, 17, 8, 0, 0);
    // Hands the record back so that a caller can write the same log again, for example with
    // damage.
    if (record) *record = a;
    add(bytes, a);
    write_log(bytes);
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  }
  // The expected line of a record in the report, with its CR LF. The flag given to convert_To_Text
  // tells the record size: false for 128 bytes, true for 256.
  static std::string line128(const Rec128& r) { return convert_To_Text(r.data(), false) + "\r\n"; }
  static std::string line256(const Rec256& r) { return convert_To_Text(r.data(), true) + "\r\n"; }

  FakeClock clock;
  std::string folder, path;
  MACHINE_INFO info;
  std::vector<Message> messages;
  ReportDocument report;
};

// ---------------------------------------------------------------- header

struct HeadingCase {
  // Both heading lines depend on this value alone; the rest of the header is the same for each
  // type.
  uint8_t deviceType;
  std::string cid;     // after "TARGET INFORMATION"
  std::string target;  // the second heading's last column
};

// Joins the report fixture with a parameter, so each device type runs with a fresh folder and
// machine.
class ReportHeading : public Report, public ::testing::WithParamInterface<HeadingCase> {};

TEST_P(ReportHeading, HeaderByteForByte) {
  const HeadingCase& c = GetParam();
  info.set_u8(mi::deviceType, c.deviceType);
  // RUN starts at offset 108, and TARGET INFORMATION at 108 + 3 + 12 = 123, right above the
  // capacity column. The rule of 175 signs has no line end of its own; the report adds the CR LF
  // before the first record.
  const std::string expected = header_top("2024-05-01", "2024-05-17") + std::string(108, ' ') + "RUN" +
                               std::string(12, ' ') + "TARGET INFORMATION" + c.cid + "\r\n" + HEADING_2_COMMON +
                               c.target + "\r\n" + std::string(175, '=');
  EXPECT_EQ(make_report_header(&info, 2024, 5, 1, 2024, 5, 17), expected);
}

// Types 3, 4 and 6 get the CID headings, 2, 7, 8, 9, 15 and 16 the VID and PID one, and 5 the
// model one. Types 0, 1 and 10 stand for values outside these groups, which leave the target
// column empty.
INSTANTIATE_TEST_SUITE_P(
    DeviceTypes, ReportHeading,
    ::testing::Values(HeadingCase{3, "  CID", "MID OID Name Revision  YearMonth Serial No."},
                      HeadingCase{4, "  CID", "MID OID Name Revision  YearMonth Serial No."},
                      HeadingCase{6, "  CID", "MID OID Name Revision  YearMonth Serial No."},
                      HeadingCase{2, "", "VID   PID   Serial No."}, HeadingCase{7, "", "VID   PID   Serial No."},
                      HeadingCase{8, "", "VID   PID   Serial No."}, HeadingCase{9, "", "VID   PID   Serial No."},
                      HeadingCase{15, "", "VID   PID   Serial No."}, HeadingCase{16, "", "VID   PID   Serial No."},
                      HeadingCase{5, "", "Model,Version,SerialNo."}, HeadingCase{0, "", ""},
                      HeadingCase{1, "", ""}, HeadingCase{10, "", ""}));

TEST_F(Report, HeadingColumnsStandOverTheLine) {
  const std::string h = make_report_header(&info, 2024, 5, 1, 2024, 5, 17);
  // Searching from the end finds the second heading. The four spaces keep "Serial No." at the end
  // of the line from matching, as only one space stands before its "No.".
  const size_t second = h.rfind("    No.");
  ASSERT_NE(second, std::string::npos);
  const std::string line = h.substr(second);
  // The spaces around "Time" skip the one inside "Date-Time", and the 1 added steps over the
  // leading space. Offsets count from 0 and the columns named here from 1, so offset 123 is column
  // 124.
  EXPECT_EQ(line.find(" Time ") + 1, size_t(108));  // within the job time, columns 105..113
  EXPECT_EQ(line.find("Capacity(Sector)"), size_t(123));  // column 124
  EXPECT_EQ(line.find("VID"), size_t(143));               // column 144
  const size_t first = h.find(std::string(108, ' ') + "RUN");
  EXPECT_NE(first, std::string::npos);
}

TEST_F(Report, HeaderTakesTheDatesAsGiven) {
  // The dates are printed as handed over, with month and day filled to two digits: 1 and 2 become
  // 01-02.
  const std::string h = make_report_header(&info, 2023, 12, 31, 2024, 1, 2);
  EXPECT_NE(h.find("startNo Date: 2023-12-31\r\n  endNo Date: 2024-01-02\r\n\n"), std::string::npos);
}

// ---------------------------------------------------------------- date range

TEST(ReportDates, RangeIsValidWhenEndIsOnOrAfterStart) {
  // Equal dates are a valid range of one day.
  EXPECT_TRUE(is_date_range_valid({2024, 5, 17}, {2024, 5, 17}));
  EXPECT_TRUE(is_date_range_valid({2024, 5, 17}, {2024, 5, 18}));
  // Month and day both fall here, from 12-31 to 01-01, so the year has to be compared first.
  EXPECT_TRUE(is_date_range_valid({2023, 12, 31}, {2024, 1, 1}));
  EXPECT_FALSE(is_date_range_valid({2024, 5, 18}, {2024, 5, 17}));
  // The day rises from 1 to 31 but the month falls, so the range is refused: the month outranks
  // the day.
  EXPECT_FALSE(is_date_range_valid({2024, 6, 1}, {2024, 5, 31}));
  EXPECT_FALSE(is_date_range_valid({2025, 1, 1}, {2024, 12, 31}));
}

// A record's moment, with the year in two digits as the record builder takes it, and whether it
// belongs in the tested range.
struct RangeCase {
  int y, m, d, h, mi, s;
  bool in;
};

class ReportRange : public ::testing::TestWithParam<RangeCase> {};

// Runs the same moment through both record sizes, which must agree. The range covers the leap day
// and a change of month, and a record year of 24 has to match 2024 in the limits.
TEST_P(ReportRange, RecordDayDecidesAndTimeOfDayDoesNot) {
  const RangeCase& c = GetParam();
  const LogDate start{2024, 2, 28}, end{2024, 3, 1};
  Rec128 r128;
  r128.date(c.y, c.m, c.d, c.h, c.mi, c.s);
  Rec256 r256;
  r256.date(c.y, c.m, c.d, c.h, c.mi, c.s);
  EXPECT_EQ(record128_in_range(r128.data(), start, end), c.in);
  EXPECT_EQ(record256_in_range(r256.data(), start, end), c.in);
}

// The first four cases sit on the edges: one second before the start day is out, its midnight is
// in, and so is the last second of the end day. The cases of 2023 and 2025 have a fitting month
// and day but the wrong year. 30 January and 1 April each have a day number that would pass one
// limit if days were compared without their month.
INSTANTIATE_TEST_SUITE_P(Edges, ReportRange,
                         ::testing::Values(RangeCase{24, 2, 27, 23, 59, 59, false}, RangeCase{24, 2, 28, 0, 0, 0, true},
                                           RangeCase{24, 2, 29, 12, 0, 0, true}, RangeCase{24, 3, 1, 23, 59, 59, true},
                                           RangeCase{24, 3, 2, 0, 0, 0, false}, RangeCase{23, 2, 28, 12, 0, 0, false},
                                           RangeCase{25, 3, 1, 12, 0, 0, false}, RangeCase{24, 1, 30, 12, 0, 0, false},
                                           RangeCase{24, 4, 1, 12, 0, 0, false}));

// ---------------------------------------------------------------- refresh

TEST_F(Report, OneDayGivesExactlyThatDaysRecordsInFileOrder) {
  std::vector<uint8_t> bytes;
  Rec128 a, b, c, d, e;
  // The five records hold both ends of the day, a neighbour on each side of it, and two entries
  // out of time order: the one of 23:59:59 is stored before the one of noon.
  a.no(0).date(24, 5, 16, 23, 59, 59).fn(1).capacity(1000).target(1).usb(1, 2).text("before");
  b.no(1).date(24, 5, 17, 0, 0, 0).fn(1).capacity(2000).target(1).usb(1, 2).text("first");
  c.no(2).date(24, 5, 18, 0, 0, 0).fn(4).capacity(3000).target(1).usb(1, 2).text("after");
  d.no(3).date(24, 5, 17, 23, 59, 59).fn(5).capacity(4000).target(1).usb(1, 2).text("last");
  e.no(4).date(24, 5, 17, 12, 0, 0).fn(1).capacity(5000).target(1).usb(1, 2).text("middle");
  for (const Rec128* r : {&a, &b, &c, &d, &e}) add(bytes, *r);
  write_log(bytes);

  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  EXPECT_TRUE(messages.empty());
  // The lines come in the order b, d, e, as stored, and the count covers these three and not the
  // five in the file.
  EXPECT_EQ(report.text(), header("2024-05-17", "2024-05-17") + "\r\n" + line128(b) + line128(d) + line128(e));
  EXPECT_EQ(report.loaded_count(), 3u);
}

TEST_F(Report, RecordsOutOfDateOrderStayInFileOrder) {
  std::vector<uint8_t> bytes;
  Rec128 a, b, c;
  // Stored as 20, 10 and 15 May, all inside the range, so sorting by date in either direction
  // would break the expected text.
  a.no(0).date(24, 5, 20, 1, 0, 0).fn(1).text("late");
  b.no(1).date(24, 5, 10, 1, 0, 0).fn(1).text("early");
  c.no(2).date(24, 5, 15, 1, 0, 0).fn(1).text("mid");
  for (const Rec128* r : {&a, &b, &c}) add(bytes, *r);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 1}, {2024, 5, 31}), ReportDocument::Refresh::Built);
  EXPECT_EQ(report.text(), header("2024-05-01", "2024-05-31") + "\r\n" + line128(a) + line128(b) + line128(c));
}

TEST_F(Report, NoRecordInRangeGivesTheHeaderAlone) {
  std::vector<uint8_t> bytes;
  Rec128 a;
  a.date(22, 8, 18, 10, 20, 30);
  add(bytes, a);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 1}, {2024, 5, 31}), ReportDocument::Refresh::Built);
  // A log that has records, but none in the range, still gives a header and its CR LF. That
  // differs from a log without records, whose report is empty.
  EXPECT_EQ(report.text(), header("2024-05-01", "2024-05-31") + "\r\n");
}

TEST_F(Report, FileWithOnlyItsHeaderEmptiesTheReport) {
  std::vector<uint8_t> bytes;
  Rec128 a;
  add(bytes, a);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2022, 8, 18}, {2022, 8, 18}), ReportDocument::Refresh::Built);
  ASSERT_FALSE(report.text().empty());
  // Rewrites the log with its header and no records. Since a report was built just before, the
  // empty text proves that the old one is cleared, and the result still counts as built, with no
  // message.
  write_log({});
  ASSERT_EQ(report.refresh(path, &info, {2022, 8, 18}, {2022, 8, 18}), ReportDocument::Refresh::Built);
  EXPECT_EQ(report.text(), "");
  EXPECT_TRUE(messages.empty());
}

TEST_F(Report, PartialRecordAtTheEndIsIgnored) {
  std::vector<uint8_t> bytes;
  Rec128 a;
  a.date(24, 5, 17, 1, 2, 3).text("whole");
  add(bytes, a);
  Rec128 partial;
  partial.date(24, 5, 17, 1, 2, 3);
  // Adds 100 bytes of a second record, so 228 bytes follow the header: one whole record and a rest
  // too short to be read.
  bytes.insert(bytes.end(), partial.b.begin(), partial.b.begin() + 100);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  EXPECT_EQ(report.text(), header("2024-05-17", "2024-05-17") + "\r\n" + line128(a));
}

TEST_F(Report, PartialRecordAloneCountsAsNoRecord) {
  Rec128 partial;
  partial.date(24, 5, 17, 1, 2, 3);
  // 127 bytes are one short of a record, so the log counts as having none and the report is empty,
  // without even a header.
  write_log(std::vector<uint8_t>(partial.b.begin(), partial.b.begin() + 127));
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  EXPECT_EQ(report.text(), "");
}

TEST_F(Report, Records256AreReadIn256ByteSteps) {
  // This flag in the machine's data, not anything in the log file, tells the reader to step by 256
  // bytes.
  info.set_u8(mi::flag_log_record_256, 1);
  std::vector<uint8_t> bytes;
  Rec256 a, b, c;
  a.no(0).date(24, 5, 17, 8, 0, 0).fn(1).capacity(1000).target(1).usb(1, 2).text("first");
  // An out-of-range record in the middle checks that the reader skips a full 256 bytes and lands
  // on the start of the third one.
  b.no(1).date(24, 5, 16, 8, 0, 0).fn(1).text("out");
  c.no(2).date(24, 5, 17, 9, 0, 0).fn(5).capacity(3000).target(1).usb(1, 2).text("second");
  for (const Rec256* r : {&a, &b, &c}) add(bytes, *r);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  EXPECT_EQ(report.text(), header("2024-05-17", "2024-05-17") + "\r\n" + line256(a) + line256(c));
  // Ties the helper to the conversion itself, so the expectation above does not rest on
  // convert_To_Text alone.
  EXPECT_EQ(line256(a), LogRecord256_to_text(LOG_RECORD_256::from_stored(a.data())) + "\r\n");
}

TEST_F(Report, Records128AreConvertedBeforeTheirLine) {
  std::vector<uint8_t> bytes;
  Rec128 a;
  a.date(24, 5, 17, 8, 0, 0).fn(1).capacity(123456).times(75, 30, 40).target(1).usb(0x1234, 0x5678).text("S1");
  add(bytes, a);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  // Stored records must pass through from_stored before they are turned into text. The expected
  // line is built by that route here instead of by the line128 helper.
  const LOG_RECORD_128 converted = LOG_RECORD_128::from_stored(a.data());
  EXPECT_EQ(report.text(), header("2024-05-17", "2024-05-17") + "\r\n" + LogRecord128_to_text(converted) + "\r\n");
}

TEST_F(Report, StartAfterEndSaysIllegalDateAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(build_one_record_report());
  const std::string before = report.text();
  // The range is refused before the log is read, so the text and the count of 1 both survive. A
  // read failure, by contrast, sets the count to 0.
  EXPECT_EQ(report.refresh(path, &info, {2024, 5, 18}, {2024, 5, 17}), ReportDocument::Refresh::IllegalDate);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].text, "Illegal Date !");
  EXPECT_EQ(report.text(), before);
  EXPECT_EQ(report.loaded_count(), 1u);
}

// The ways a log can be unusable: not there, cut off inside its header, wrong bytes in the header,
// or a folder under the log's name.
enum class Damage { Missing, ShortHeader, WrongTitle, WrongVersion, Folder };

class ReportDamagedLog : public Report, public ::testing::WithParamInterface<Damage> {};

// Each kind of damage must end in the same way: one message, the old text kept, the count at 0 and
// no new entry in the folder.
TEST_P(ReportDamagedLog, SaysReadFailKeepsTheTextAndWritesNothing) {
  Rec128 a;
  // Builds a good report first, so there is a text to keep, and takes the record back to write the
  // same log with damage.
  ASSERT_NO_FATAL_FAILURE(build_one_record_report(&a));
  const std::string before = report.text();

  auto header = make_log_database_header();
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), a.b.begin(), a.b.end());
  // Missing and Folder change the disk directly, while the other three only change the bytes in
  // memory, which are written after the switch.
  switch (GetParam()) {
    case Damage::Missing: fs::remove(path); break;
    case Damage::ShortHeader: file.resize(511); break;
    case Damage::WrongTitle: file[0] = 'X'; break;
    case Damage::WrongVersion: file[120] = '3'; break;
    case Damage::Folder: fs::remove(path); fs::create_directory(path); break;
  }
  // Writing in the other two cases would bring the missing log back or run into the folder.
  if (GetParam() != Damage::Missing && GetParam() != Damage::Folder) {
    ASSERT_TRUE(write_file_atomically(path, file.data(), file.size()));
  }
  // Counted after the damage is done, so that only entries made by the refresh itself could change
  // the number.
  const auto listing_before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());

  EXPECT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::ReadFail);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].text, "Read Log File FAIL !");
  EXPECT_EQ(report.text(), before);
  // Unlike the text, the count is not kept: it drops to 0 although the old report is still there.
  EXPECT_EQ(report.loaded_count(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), listing_before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReportDamagedLog,
                         ::testing::Values(Damage::Missing, Damage::ShortHeader, Damage::WrongTitle,
                                           Damage::WrongVersion, Damage::Folder));

TEST_F(Report, MissingLogOnAFreshReportLeavesNothingToSave) {
  EXPECT_EQ(report.refresh(folder + "/none.QM24.LOGDATA", &info, {2024, 5, 17}, {2024, 5, 17}),
            ReportDocument::Refresh::ReadFail);
  bool asked = false;
  // With no earlier report the failed read leaves the text empty, so saving stops before the path
  // is asked for. Its message is the second one, after the read failure.
  EXPECT_EQ(report.save([&] { asked = true; return folder + "/r.txt"; }), ReportDocument::Save::NothingToSave);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(file_exists(folder + "/r.txt"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].caption, "ERROR !");
  EXPECT_EQ(messages[1].text, "no contents need to be saved !");
}

// ---------------------------------------------------------------- save

TEST_F(Report, SavedFileIsTheTextThreeLineEndsAndTheWatermark) {
  std::vector<uint8_t> bytes;
  Rec128 a, b;
  a.no(0).date(24, 5, 17, 8, 0, 0).fn(1).capacity(1000).target(1).usb(1, 2).text("one");
  b.no(1).date(24, 5, 17, 9, 0, 0).fn(4).capacity(2000).target(1).usb(1, 2).text("two");
  add(bytes, a);
  add(bytes, b);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  const std::string out = folder + "/report.txt";
  ASSERT_EQ(report.save([&] { return out; }), ReportDocument::Save::Saved);
  EXPECT_TRUE(messages.empty());

  std::string saved;
  ASSERT_TRUE(read_whole_file(out, saved));
  // The last record line already ends in CR LF; three more are added when saving, and the
  // watermark covers them too.
  const std::string text = header("2024-05-17", "2024-05-17") + "\r\n" + line128(a) + line128(b) + "\r\n\r\n\r\n";
  std::vector<uint8_t> padded(text.begin(), text.end());
  // The checksum runs over whole groups of four bytes, filled up with zeros: 101 bytes become 104,
  // while 100 stay 100. The filling is not written to the file.
  padded.resize((padded.size() + 3) / 4 * 4, 0);
  const uint32_t crc = CRC_C32(padded.data(), int32_t(padded.size()));
  // After the text come a marker of 6 characters, the checksum in 32 and the length in 32, which
  // makes the 70 counted below. The length is that of the text before filling.
  const std::string expected = text + "   \b\b " + bits(crc) + bits(uint32_t(text.size())) + NOTICE;
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(saved.size(), text.size() + 70 + NOTICE.size());
  // raw bytes: the header's lone LFs are not turned into CR LF
  EXPECT_EQ(saved.substr(0, 16), "\n  Print Date: F");
  EXPECT_EQ(report_file_bytes(report.text()), expected);
}

TEST_F(Report, HeaderAloneCanBeSaved) {
  std::vector<uint8_t> bytes;
  Rec128 a;
  a.date(22, 1, 1, 0, 0, 0);
  add(bytes, a);
  write_log(bytes);
  ASSERT_EQ(report.refresh(path, &info, {2024, 5, 17}, {2024, 5, 17}), ReportDocument::Refresh::Built);
  const std::string out = folder + "/header.txt";
  ASSERT_EQ(report.save([&] { return out; }), ReportDocument::Save::Saved);
  std::string saved;
  ASSERT_TRUE(read_whole_file(out, saved));
  // Four line ends in a row: one closes the header's rule and three are added by the save.
  EXPECT_EQ(saved, with_watermark(header("2024-05-17", "2024-05-17") + "\r\n\r\n\r\n\r\n"));
}

TEST_F(Report, SaveReplacesAnExistingFileWhole) {
  ASSERT_NO_FATAL_FAILURE(build_one_record_report());
  const std::string out = folder + "/old.txt";
  // Longer than a report of one record, so a save that wrote over the old file without cutting it
  // would leave a tail of x.
  const std::string old(20000, 'x');
  ASSERT_TRUE(write_file_atomically(out, old.data(), old.size()));
  ASSERT_EQ(report.save([&] { return out; }), ReportDocument::Save::Saved);
  std::string saved;
  ASSERT_TRUE(read_whole_file(out, saved));
  EXPECT_EQ(saved, report_file_bytes(report.text()));
}

TEST_F(Report, EmptyReportIsNotSavedAndNoPathIsAsked) {
  bool asked = false;
  // The fixture's report was never refreshed, so it is empty. The path callback must not run, and
  // one message is shown.
  EXPECT_EQ(report.save([&] { asked = true; return folder + "/r.txt"; }), ReportDocument::Save::NothingToSave);
  EXPECT_FALSE(asked);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "ERROR !");
  EXPECT_EQ(messages[0].text, "no contents need to be saved !");
}

TEST_F(Report, CancelledSaveWritesNothingAndSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(build_one_record_report());
  const auto listing_before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  // An empty path means that the user backed out: the save ends without a message and without a
  // file.
  EXPECT_EQ(report.save([] { return std::string(); }), ReportDocument::Save::Cancelled);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), listing_before);
}

TEST_F(Report, FileThatCannotBeCreatedSaysSoAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(build_one_record_report());
  // The parent folder does not exist, and the save must fail rather than create it.
  const std::string out = folder + "/no such folder/report.txt";
  EXPECT_EQ(report.save([&] { return out; }), ReportDocument::Save::CannotCreate);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "ERROR !");
  EXPECT_EQ(messages[0].text, "Can't Create File !");
  EXPECT_FALSE(fs::exists(folder + "/no such folder"));
}

TEST_F(Report, FailedSaveOverAnExistingNameKeepsWhatWasThere) {
  ASSERT_NO_FATAL_FAILURE(build_one_record_report());
  // a folder of that name cannot be replaced by a file
  const std::string out = folder + "/taken.txt";
  fs::create_directory(out);
  // The inner folder keeps the outer one from being empty, so it cannot be quietly removed to make
  // room for the file.
  fs::create_directory(out + "/inside");
  EXPECT_EQ(report.save([&] { return out; }), ReportDocument::Save::CannotCreate);
  EXPECT_TRUE(fs::is_directory(out + "/inside"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Can't Create File !");
  // Looks for leftovers named after the target with something added. The trailing dot in the
  // search keeps the folder taken.txt itself from matching.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("taken.txt."), std::string::npos) << entry.path();
}

}  // namespace
