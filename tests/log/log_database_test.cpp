// The log database file byte for byte, its result codes, the records that
// cannot be stored, the daily text files and the partial readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "log/log_database.h"
#include "log/log_reader.h"
#include "log/log_text.h"
#include "record_builders.h"
#include "tests/file_size_limit.h"

namespace {
// Every test gets its own temporary folder and a machine with the 128-byte layout. SetUp works out
// the database path but does not create the file, so each test chooses the state it starts from.
class LogDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "log_db_test_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    db = join_path(dir, "DATABASE");
    ASSERT_TRUE(make_folder(db));
    info.set_text(mi::machineID, mi::machineID_width, "QM24-0007");
    info.set_text(mi::nickName, mi::nickName_width, "Line A");
    info.set_text(mi::modelName, mi::modelName_width, "QM24");
    info.set_u8(mi::support_LogRecord, 1);
    path = log_database_path(db, info);
  }
  // ReadOnlyFolderStoresNothing takes the write permission off the database folder. It is given
  // back first, because rm could not delete files from the folder otherwise.
  void TearDown() override {
    ::chmod(db.c_str(), 0755);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::vector<uint8_t> bytes(const std::string& p) {
    std::vector<uint8_t> b;
    read_whole_file(p, b);
    return b;
  }
  void write(const std::string& p, const std::vector<uint8_t>& b) {
    ASSERT_TRUE(write_file_atomically(p, b.data(), b.size()));
  }
  // The header comes from the code under test. HeaderBytes checks its content against literal
  // values, so the other tests may build their files on it.
  std::vector<uint8_t> header() {
    auto h = make_log_database_header();
    return std::vector<uint8_t>(h.begin(), h.end());
  }
  void add(std::vector<uint8_t>& file, const uint8_t* rec, size_t n) { file.insert(file.end(), rec, rec + n); }

  std::string dir, db, path;
  MACHINE_INFO info;
};
}  // namespace

TEST(DatabaseResult, Names) {
  const char* names[8] = {"PASS", "DATABASE_NOT_EXIST", "MEMORY_NOT_ENOUGH_FOR_DATABASE", "DATABASE_CORRUPT",
                          "DATABASE_WRONG_TITLE", "DATABASE_WRONG_VERSION", "DATABASE_CREATE_FAIL",
                          "DATABASE_WRITE_FAIL"};
  // The codes run from 0 to 7 without a gap. Any other value, negative ones included, gives a text
  // that holds the number.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(database_result_name(i), names[i]);
  EXPECT_EQ(database_result_name(8), "unknown error code (8)");
  EXPECT_EQ(database_error_text(-1), "unknown error code (-1)");
  EXPECT_EQ(padded_database_field(SYSTEM_DATABASE_TITLE, 100).size(), 100u);
  EXPECT_EQ(std::string(SYSTEM_DATABASE_TITLE), std::string("Zoze-lux Database for QM24") + DATABASE_ATTRIBUTION);
  EXPECT_EQ(std::string(LOG_DATABASE_TITLE), std::string("Zoze-lux Database for QM24 LOG") + DATABASE_ATTRIBUTION);
}

TEST_F(LogDatabase, PathAndRecordSize) {
  EXPECT_EQ(path, db + "/QM24-0007.QM24.LOGDATA");
  // A slash in the machine ID becomes an underscore; left in, it would make the path point into a
  // subfolder.
  info.set_text(mi::machineID, mi::machineID_width, "A/B");
  EXPECT_EQ(log_database_path("DATABASE", info), "DATABASE/A_B.QM24.LOGDATA");
  EXPECT_EQ(log_record_size(info), 128u);
  info.set_u8(mi::flag_log_record_256, 1);
  EXPECT_EQ(log_record_size(info), 256u);
}

TEST_F(LogDatabase, HeaderBytes) {
  ASSERT_TRUE(create_log_database(path));
  std::vector<uint8_t> b = bytes(path);
  // The header takes 512 bytes: title in 0 to 99, version in 120 to 139, zeros elsewhere. Both
  // texts are filled with blanks, the title with 42 characters and 58 blanks.
  ASSERT_EQ(b.size(), 512u);
  std::string title(b.begin(), b.begin() + 100);
  EXPECT_EQ(title, std::string("Zoze-lux Database for QM24 LOG by Zoze-lux") + std::string(58, ' '));
  for (int i = 100; i < 120; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(std::string(b.begin() + 120, b.begin() + 140), "2.01.10.03          ");
  for (int i = 140; i < 512; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(LogDatabase, CreateNeverReplacesAFile) {
  // The file is too short to be a database, and still creation must fail and leave its four bytes
  // alone.
  write(path, {'k', 'e', 'e', 'p'});
  EXPECT_FALSE(create_log_database(path));
  EXPECT_EQ(bytes(path), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(LogDatabase, OpenCreatesAMissingFile) {
  // The 77 is left from earlier. A new file holds no record, so opening must set the last number
  // back to 0.
  info.set_u32(mi::PC_LOG_lastNo, 77);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(bytes(path), header());
  EXPECT_EQ(info.PC_LOG_lastNo(), 0u);
  EXPECT_FALSE(log_database_holds_record(path, info));
}

TEST_F(LogDatabase, OpenHeaderOnly) {
  write(path, header());
  info.set_u32(mi::PC_LOG_lastNo, 5);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 0u);
}

TEST_F(LogDatabase, OpenTakesTheLastBigEndianNumber) {
  std::vector<uint8_t> f = header();
  // The last number comes from the last record in the file, and the next one to fetch is one
  // higher: 41 gives 42.
  for (uint32_t n : {39u, 40u, 41u}) add(f, Rec128().no(n).data(), 128);
  write(path, f);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 41u);
  EXPECT_EQ(next_log_number(info), 42u);
  EXPECT_TRUE(log_database_holds_record(path, info));
}

TEST_F(LogDatabase, OpenTakesTheLastLittleEndianNumber) {
  info.set_u8(mi::flag_log_record_256, 1);
  std::vector<uint8_t> f = header();
  // The 256-byte layout stores the number low byte first. Read the other way round, this one would
  // come out as 0x04030201.
  add(f, Rec256().no(0x01020304).data(), 256);
  write(path, f);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 0x01020304u);
}

TEST_F(LogDatabase, OpenIgnoresATrailingPart) {
  std::vector<uint8_t> f = header();
  add(f, Rec128().no(9).data(), 128);
  // Header and one record take 640 bytes, so 60 bytes of an unfinished record follow. The number
  // must come from the last whole record and not from the last 128 bytes of the file.
  f.resize(700, 0xEE);
  write(path, f);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 9u);
}

TEST_F(LogDatabase, QueueModeCountsAndRenumbers) {
  info.set_u8(mi::flag_log_record_256, 1);
  info.set_u8(mi::flag_log_queue, 1);
  std::vector<uint8_t> f = header();
  // In queue mode the last number is the count of stored records. Five records numbered 0 to 4
  // give 5, and 5 is also the next number, with nothing added.
  for (int i = 0; i < 5; ++i) add(f, Rec256().no(uint32_t(i)).data(), 256);
  write(path, f);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
  EXPECT_EQ(info.PC_LOG_lastNo(), 5u);
  EXPECT_EQ(next_log_number(info), 5u);
  Rec256 r;
  r.no(900);
  // The incoming 900 is replaced by the next number, 5, in the file and in the returned copy. The
  // record lands behind the five others, at 512 + 5 * 256 = 1792.
  LogRecordOutcome out = store_log_record(path, info, r.data(), 256, dir);
  ASSERT_TRUE(out.stored);
  EXPECT_EQ(info.PC_LOG_lastNo(), 6u);
  std::vector<uint8_t> b = bytes(path);
  ASSERT_EQ(b.size(), 512u + 6 * 256);
  EXPECT_EQ(get_LE_u32(&b[512 + 5 * 256]), 5u);
  EXPECT_EQ(get_LE_u32(out.record.data()), 5u);
  EXPECT_EQ(get_LE_u32(r.data()), 900u);  // the caller's record is left alone
}

TEST_F(LogDatabase, QueueModeRenumbers128BigEndian) {
  info.set_u8(mi::flag_log_queue, 1);
  info.set_u8(mi::flag_same_byte_order, 1);  // the layout decides, not this flag
  ASSERT_EQ(open_log_database(path, info), DATABASE_PASS);
  // Both records arrive as number 77 and are stored as 0 and 1. The numbers are written high byte
  // first, as the 128-byte layout wants.
  ASSERT_TRUE(store_log_record(path, info, Rec128().no(77).data(), 128, dir).stored);
  ASSERT_TRUE(store_log_record(path, info, Rec128().no(77).data(), 128, dir).stored);
  std::vector<uint8_t> b = bytes(path);
  EXPECT_EQ(get_BE_u32(&b[512]), 0u);
  EXPECT_EQ(get_BE_u32(&b[640]), 1u);
  EXPECT_EQ(info.PC_LOG_lastNo(), 2u);
}

TEST_F(LogDatabase, ShortFileIsSetAside) {
  // 100 bytes cannot hold the 512-byte header. The old content is moved to a file ending in
  // .damaged and a fresh header takes its place, yet the result still reports the damage.
  std::vector<uint8_t> shortfile(100, 0x41);
  write(path, shortfile);
  info.set_u32(mi::PC_LOG_lastNo, 12);
  EXPECT_EQ(open_log_database(path, info), DATABASE_CORRUPT);
  EXPECT_EQ(bytes(path + ".damaged"), shortfile);
  EXPECT_EQ(bytes(path), header());
  EXPECT_EQ(info.PC_LOG_lastNo(), 0u);
  // a second damaged file does not replace the first
  write(path, {});
  EXPECT_EQ(open_log_database(path, info), DATABASE_CORRUPT);
  EXPECT_EQ(bytes(path + ".damaged"), shortfile);
  EXPECT_TRUE(file_exists(path + ".damaged.2"));
  EXPECT_EQ(bytes(path), header());
}

TEST_F(LogDatabase, WrongTitleOrVersionIsKeptAndAppendedTo) {
  std::vector<uint8_t> f = header();
  // This is the last byte of the title field, a blank in a correct file. The comparison covers all
  // 100 bytes, not just the visible text.
  f[99] = 'x';  // the blank fill counts
  add(f, Rec128().no(3).data(), 128);
  write(path, f);
  info.set_u32(mi::PC_LOG_lastNo, 8);
  EXPECT_EQ(open_log_database(path, info), DATABASE_WRONG_TITLE);
  EXPECT_EQ(bytes(path), f);
  // On a wrong title or version the last number is not taken from the file: it stays 8 although
  // the only record has number 3.
  EXPECT_EQ(info.PC_LOG_lastNo(), 8u);
  ASSERT_TRUE(store_log_record(path, info, Rec128().no(9).data(), 128, dir).stored);
  EXPECT_EQ(bytes(path).size(), f.size() + 128);
  EXPECT_EQ(info.PC_LOG_lastNo(), 9u);

  std::vector<uint8_t> g = header();
  // The last byte of the version field, again one of the filling blanks.
  g[139] = 'x';
  write(path, g);
  EXPECT_EQ(open_log_database(path, info), DATABASE_WRONG_VERSION);
  EXPECT_EQ(bytes(path), g);
  EXPECT_EQ(info.PC_LOG_lastNo(), 9u);
  g = header();
  g[100] = 1;  // the zero bytes between title and version are not tested
  write(path, g);
  EXPECT_EQ(open_log_database(path, info), DATABASE_PASS);
}

TEST_F(LogDatabase, PathThatIsAFolderStoresNothing) {
  // A folder stands where the file belongs, so the database can be neither opened nor created.
  ASSERT_TRUE(make_folder(path));
  info.set_u32(mi::PC_LOG_lastNo, 4);
  EXPECT_EQ(open_log_database(path, info), DATABASE_CREATE_FAIL);
  LogRecordOutcome out = store_log_record(path, info, Rec128().no(5).data(), 128, dir);
  EXPECT_FALSE(out.stored);
  EXPECT_FALSE(out.daily_line_written);
  EXPECT_EQ(info.PC_LOG_lastNo(), 4u);
  // The daily text file comes after the database. If the record is not stored, not even the
  // machine's folder may appear, or the text would list a record that the database lacks.
  EXPECT_FALSE(file_exists(join_path(dir, "Line A")));
  EXPECT_FALSE(log_database_holds_record(path, info));
}

TEST_F(LogDatabase, MissingFolderStoresNothing) {
  std::string p = join_path(dir, "NO_SUCH/x.QM24.LOGDATA");
  EXPECT_EQ(open_log_database(p, info), DATABASE_CREATE_FAIL);
  // In queue mode the record gets its new number before the write is tried, so a failure has to
  // give the number back. Without that, the next record would become 4 and leave a gap.
  info.set_u8(mi::flag_log_queue, 1);
  info.set_u32(mi::PC_LOG_lastNo, 3);
  EXPECT_FALSE(store_log_record(p, info, Rec128().data(), 128, dir).stored);
  EXPECT_EQ(info.PC_LOG_lastNo(), 3u);  // the renumbering is undone
  // once the file can be written, the same number is used
  EXPECT_TRUE(store_log_record(path, info, Rec128().no(50).data(), 128, dir).stored);
  EXPECT_EQ(get_BE_u32(&bytes(path)[512]), 3u);
  EXPECT_EQ(info.PC_LOG_lastNo(), 4u);
}

TEST_F(LogDatabase, ReadOnlyFolderStoresNothing) {
  // mkdtemp creates the folder for its owner alone. Others need to pass through it, or the child
  // would fail here and not at the read-only database folder.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(db.c_str(), 0555), 0);
  // Root writes into read-only folders, so a root run tries it as "nobody".
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process would no longer have the right to change it.
    // Exit codes from 10 up mean that the case cannot be tried here, 1 to 3 name the check that
    // failed. _exit ends the child without running the fixture's cleanup on the shared folder.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::access(db.c_str(), W_OK) == 0) ::_exit(11);
    if (open_log_database(path, info) != DATABASE_CREATE_FAIL) ::_exit(1);
    if (store_log_record(path, info, Rec128().no(1).data(), 128, dir).stored) ::_exit(2);
    if (info.PC_LOG_lastNo() != 0) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Codes of 10 and more skip the test instead of failing it, for systems where write access
  // cannot be taken away.
  if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "no user without write access here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(file_exists(path));
}

TEST_F(LogDatabase, WrongLengthStoresNothing) {
  ASSERT_EQ(open_log_database(path, info), DATABASE_PASS);
  // A 256-byte record for a machine with the 128-byte layout. Storing it would shift the borders
  // of every record behind it, so the file must keep its 512 bytes.
  Rec256 r;
  EXPECT_FALSE(store_log_record(path, info, r.data(), 256, dir).stored);
  EXPECT_EQ(bytes(path).size(), 512u);
}

TEST_F(LogDatabase, MissingFileAtAppendGetsItsHeader) {
  // The file was never opened or created. The append writes the header first, then the record, so
  // the result equals a file made in the usual way.
  LogRecordOutcome out = store_log_record(path, info, Rec128().no(6).data(), 128, dir);
  ASSERT_TRUE(out.stored);
  std::vector<uint8_t> expected = header();
  add(expected, Rec128().no(6).data(), 128);
  EXPECT_EQ(bytes(path), expected);
  EXPECT_EQ(info.PC_LOG_lastNo(), 6u);
}

TEST_F(LogDatabase, EmptyFileAtAppendIsSetAside) {
  // An empty file exists but has no header. It is set aside as on opening, and the record goes
  // into a new file of 512 + 128 = 640 bytes.
  write(path, {});
  ASSERT_TRUE(store_log_record(path, info, Rec128().no(6).data(), 128, dir).stored);
  EXPECT_EQ(bytes(path).size(), 640u);
  EXPECT_TRUE(file_exists(path + ".damaged"));
}

TEST_F(LogDatabase, FullDiskTakesTheWriteBack) {
  ASSERT_EQ(open_log_database(path, info), DATABASE_PASS);
  // The limit of 576 bytes lets through the header and half of the 128-byte record. The half must
  // be cut off again, or the next record would start in the wrong place.
  FileSizeLimit limit(512 + 64);
  ASSERT_TRUE(limit.ok());
  info.set_u32(mi::PC_LOG_lastNo, 2);
  LogRecordOutcome out = store_log_record(path, info, Rec128().no(3).data(), 128, dir);
  // Lifted before the checks, so that they run under normal conditions.
  limit.lift();
  EXPECT_FALSE(out.stored);
  EXPECT_EQ(bytes(path), header());
  EXPECT_EQ(info.PC_LOG_lastNo(), 2u);
}

TEST_F(LogDatabase, HeaderThatCannotBeWrittenLeavesNoFile) {
  // Not even the 512-byte header fits into 100 bytes. A partly written file must be removed, since
  // the next opening would take it for a damaged database.
  FileSizeLimit limit(100);
  ASSERT_TRUE(limit.ok());
  bool created = create_log_database(path);
  DATABASE_RESULT opened = open_log_database(path, info);
  limit.lift();
  EXPECT_FALSE(created);
  EXPECT_EQ(opened, DATABASE_CREATE_FAIL);
  EXPECT_FALSE(file_exists(path));
}

// The date in the record picks the file, not the day on which it is stored. Record a is stored
// again after b, and its line goes to the end of the first day's file.
TEST_F(LogDatabase, DailyFilesByTheRecordsDate) {
  Rec128 a;
  a.no(0).date(22, 8, 18, 9, 0, 0).fn(1).target(1).text("S1");
  Rec128 b;
  b.no(1).date(22, 8, 19, 9, 0, 0).fn(4);
  ASSERT_TRUE(store_log_record(path, info, a.data(), 128, dir).daily_line_written);
  ASSERT_TRUE(store_log_record(path, info, b.data(), 128, dir).daily_line_written);
  ASSERT_TRUE(store_log_record(path, info, a.data(), 128, dir).daily_line_written);
  std::string first, second;
  ASSERT_TRUE(read_whole_file(join_path(dir, "Line A/Line A(2022-08-18).txt"), first));
  ASSERT_TRUE(read_whole_file(join_path(dir, "Line A/Line A(2022-08-19).txt"), second));
  std::string la = convert_To_Text(a.data(), false), lb = convert_To_Text(b.data(), false);
  EXPECT_EQ(first, la + "\r\n" + la + "\r\n");
  EXPECT_EQ(second, lb + "\r\n");
  EXPECT_EQ(daily_log_file_path(info, a.data()), "Line A/Line A(2022-08-18).txt");
}

TEST_F(LogDatabase, DailyLineLostKeepsTheRecord) {
  // The daily line cannot be written, but the record is already in the database. It stays there
  // and its number counts; only daily_line_written tells of the loss.
  write(join_path(dir, "Line A"), {'x'});  // a file where the folder should be
  LogRecordOutcome out = store_log_record(path, info, Rec128().no(8).data(), 128, dir);
  EXPECT_TRUE(out.stored);
  EXPECT_FALSE(out.daily_line_written);
  EXPECT_EQ(info.PC_LOG_lastNo(), 8u);
  EXPECT_EQ(bytes(path).size(), 640u);
}

TEST_F(LogDatabase, DailyFileWithoutNickname) {
  info.set_text(mi::nickName, mi::nickName_width, "");
  info.set_text(mi::machineID, mi::machineID_width, "ID/7");
  info.set_u8(mi::flag_log_record_256, 1);
  // The path depends on the machine ID, which has just changed, so it has to be worked out again.
  path = log_database_path(db, info);
  Rec256 r;
  r.date(24, 1, 2, 3, 4, 5);
  ASSERT_TRUE(store_log_record(path, info, r.data(), 256, dir).daily_line_written);
  std::string text;
  // Without a nickname the folder is named after model and ID, and the file name holds only the
  // date. The slash in the ID becomes an underscore.
  ASSERT_TRUE(read_whole_file(join_path(dir, "QM24(ID_7)/(2024-01-02).txt"), text));
  EXPECT_EQ(text, convert_To_Text(r.data(), true) + "\r\n");
}

TEST_F(LogDatabase, NicknameMadeSafe) {
  // As a folder name, two dots would lead out of the base folder. An underscore in front turns
  // them into an ordinary name.
  info.set_text(mi::nickName, mi::nickName_width, "..");
  EXPECT_EQ(daily_log_file_path(info, Rec128().data(), "base"), "base/_../_..(2022-08-18).txt");
  info.set_text(mi::nickName, mi::nickName_width, "a/b");
  EXPECT_EQ(daily_log_file_path(info, Rec128().data()), "a_b/a_b(2022-08-18).txt");
}

// Machine texts that are not sane names: a nickname of blanks is named as an
// empty one; control bytes and a leading '-' do not reach the file system.
TEST_F(LogDatabase, DailyFileNamesOfHostileNicknames) {
  struct Case {
    const char* nickname;
    const char* id;
    const char* file;
  };
  // Each unwanted byte is replaced by one underscore, so the tab, the carriage return and the line
  // feed give three. The same goes for the byte 0xE9, which is outside ASCII. A leading '-' is
  // kept behind an underscore, so a command cannot take the name for an option. The last case
  // shows that a plain name passes unchanged.
  const Case cases[] = {
      {"   ", "QM24-0007", "QM24(QM24-0007)/(2022-08-18).txt"},
      {"", "\x1B]0;x\a", "QM24(_]0;x_)/(2022-08-18).txt"},
      {"-rf", "QM24-0007", "_-rf/_-rf(2022-08-18).txt"},
      {"Line\tA\r\n", "QM24-0007", "Line_A__/Line_A__(2022-08-18).txt"},
      {"Caf\xE9", "QM24-0007", "Caf_/Caf_(2022-08-18).txt"},
      {"Line A", "QM24-0007", "Line A/Line A(2022-08-18).txt"},
  };
  for (const Case& c : cases) {
    info.set_text(mi::nickName, mi::nickName_width, c.nickname);
    info.set_text(mi::machineID, mi::machineID_width, c.id);
    EXPECT_EQ(daily_log_file_path(info, Rec128().data()), c.file) << c.nickname;
  }
}

TEST_F(LogDatabase, HoldsRecordCountsWholeRecords) {
  EXPECT_FALSE(log_database_holds_record(path, info));
  std::vector<uint8_t> f = header();
  // One byte short of a record does not count; with the 128th byte it does.
  f.resize(512 + 127);
  write(path, f);
  EXPECT_FALSE(log_database_holds_record(path, info));
  f.resize(512 + 128);
  write(path, f);
  EXPECT_TRUE(log_database_holds_record(path, info));
}

TEST_F(LogDatabase, ReaderLoadsTheLastRecords) {
  std::vector<uint8_t> f = header();
  // One record more than the 10000 asked for below, so the first must be left out: loading starts
  // at position 1 and the record read first has number 1.
  for (uint32_t i = 0; i < 10001; ++i) add(f, Rec128().no(i).data(), 128);
  f.push_back(0x55);  // a trailing part
  write(path, f);
  LogRecords got;
  ASSERT_EQ(load_last_log_records(path, 128, 10000, got), DATABASE_PASS);
  ASSERT_EQ(got.count(), 10000u);
  EXPECT_EQ(got.file_count, 10001u);
  EXPECT_EQ(got.first_position, 1u);
  EXPECT_EQ(get_BE_u32(got.record(0)), 1u);
  EXPECT_EQ(get_BE_u32(got.record(9999)), 10000u);
  // Asking for more than the file holds gives all 10001 records from position 0. The extra byte at
  // the end counts in neither call.
  ASSERT_EQ(load_last_log_records(path, 128, 20000, got), DATABASE_PASS);
  EXPECT_EQ(got.count(), 10001u);
  EXPECT_EQ(got.first_position, 0u);
}

TEST_F(LogDatabase, ReaderResults) {
  LogRecords got;
  EXPECT_EQ(load_last_log_records(path, 128, 10, got), DATABASE_NOT_EXIST);
  // One byte less than the header. The reader reports the damage as a result code.
  write(path, std::vector<uint8_t>(511, 0));
  EXPECT_EQ(load_last_log_records(path, 128, 10, got), DATABASE_CORRUPT);
  std::vector<uint8_t> f = header();
  f[0] = 'z';
  write(path, f);
  EXPECT_EQ(load_last_log_records(path, 128, 10, got), DATABASE_WRONG_TITLE);
  f = header();
  // Byte 125 lies in the version field. The reader by dates makes the same header checks as the
  // reader of the last records.
  f[125] = 'z';
  write(path, f);
  EXPECT_EQ(load_log_records_between(path, 128, {2000, 1, 1}, {2099, 1, 1}, got), DATABASE_WRONG_VERSION);
  write(path, header());
  // A file with only its header is valid: the result is a pass with no records.
  EXPECT_EQ(load_last_log_records(path, 128, 10, got), DATABASE_PASS);
  EXPECT_EQ(got.count(), 0u);
}

TEST_F(LogDatabase, ReaderBetweenDatesKeepsFileOrder) {
  std::vector<uint8_t> f = header();
  // The days are out of order on purpose. The reader must go on after day 20 to find 19 and 18,
  // and must return the records as they lie in the file, unsorted.
  int days[] = {17, 18, 20, 19, 18, 21};
  for (uint32_t i = 0; i < 6; ++i) add(f, Rec256().no(i).date(22, 8, days[i], 23, 59, 59).data(), 256);
  write(path, f);
  LogRecords got;
  // Both ends of the range belong to it, and a record of 23:59:59 on the last day still counts.
  // Days 17 and 21 drop out, which leaves records 1 to 4.
  ASSERT_EQ(load_log_records_between(path, 256, {2022, 8, 18}, {2022, 8, 20}, got), DATABASE_PASS);
  ASSERT_EQ(got.count(), 4u);
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < got.count(); ++i) numbers.push_back(get_LE_u32(got.record(i)));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4}));
  // A range of one day finds records 1 and 4. The earlier content of got is replaced, not added
  // to.
  ASSERT_EQ(load_log_records_between(path, 256, {2022, 8, 18}, {2022, 8, 18}, got), DATABASE_PASS);
  EXPECT_EQ(got.count(), 2u);
}
