// The system database file byte for byte: layout, refusals that leave a file
// as it was, the record operations and the atomic save.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "main/system_database.h"
#include "registry_test_support.h"

namespace {
// Drives SYSTEM_DATABASE against real files and compares the results byte for byte. A file is 9464
// bytes: a title of 100, a version of 20, then eight records of 1168. Tests either let the class
// create the file or build an image in memory, damage it if needed, and write it out for load to
// judge. A database must be loaded or created before its record operations mean anything, and the
// file is read back afterwards to see what reached it. Title and version are padded with blanks to
// their full width, here 38 + 62.
const std::string kTitle = std::string("Zoze-lux Database for QM24 by Zoze-lux") + std::string(62, ' ');
// The text has 10 characters and the blanks fill the field to 20.
const std::string kVersion = std::string("2.01.10.02") + std::string(10, ' ');

// Builds a record whose fields are all distinct and non-zero by default, so a test can tell a
// field that was cleared from one that was kept.
MACHINE_INFO machine(const std::string& id, uint8_t type = 2, uint32_t ports = 20) {
  MACHINE_INFO m;
  m.set_u8(mi::deviceType, type);
  m.set_u32(mi::maxDeviceQty, ports);
  m.set_text(mi::machineID, mi::machineID_width, id);
  m.set_text(mi::modelName, mi::modelName_width, "QM24B-" + id);
  // This field and the next are the two that add_record must set to zero; the 99 after them must
  // survive.
  m.set_u32(mi::cleared_by_database, 0x11223344);
  m.set_u32(mi::PC_LOG_lastNo, 77);
  m.set_u32(mi::Machine_LOG_nextNewNo, 99);
  return m;
}

// A valid file with no machines: the right header and zeros for the rest. The damaged images below
// start from it and differ in one respect.
std::vector<uint8_t> good_image() {
  std::vector<uint8_t> f(SYSTEM_DATABASE::FILE_SIZE, 0);
  std::memcpy(f.data(), kTitle.data(), 100);
  std::memcpy(f.data() + 100, kVersion.data(), 20);
  return f;
}

// Record i starts at 120 + i * 1168, so record 1 is at 1288. The used flag is the record's first
// byte and is written after the copy, which would otherwise overwrite it. The caller keeps i
// within 0 to 7.
void put_record(std::vector<uint8_t>& image, size_t i, const MACHINE_INFO& m, uint8_t used = 1) {
  std::memcpy(image.data() + 120 + i * 1168, m.data(), 1168);
  image[120 + i * 1168] = used;
}

// A file renamed over another brings its own inode, while writing in place keeps the old one.
// Comparing the numbers therefore tells whether a save replaced the file, even when the contents
// are equal.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

class SystemDatabaseTest : public ::testing::Test {
 protected:
  // The scratch folder is entered when the fixture is constructed, before SetUp runs, so the
  // relative DATABASE folder is made inside it.
  ScratchFolder scratch;
  MessageRecorder messages;
  std::string db_path;
  // The test program carries no block, and the scratch folder no picture files.
  std::string program = "/nonexistent/program";
  void SetUp() override {
    std::filesystem::create_directory("DATABASE");
    db_path = scratch.file("DATABASE/VARO_DOR_QM24.DB4");
  }
  // A first run of the program that remembered one machine.
  void first_run_with(MACHINE_INFO& m) {
    // The database is dropped on return without a save, which is enough because add_record has
    // already written the file. The caller's record comes back with its two fields cleared,
    // matching what was stored.
    SYSTEM_DATABASE db;
    ASSERT_EQ(start(db), DATABASE_PASS);
    int i;
    ASSERT_TRUE(db.add_record(i, m));
  }
  // The main window's first start-up step.
  DATABASE_RESULT start(SYSTEM_DATABASE& db) {
    DATABASE_RESULT r = db.load(db_path, program);
    // Only a missing file leads to create. Any other refusal is passed on, so a damaged file is
    // never taken for a first run.
    if (r == DATABASE_NOT_EXIST) r = db.create(db_path);
    return r;
  }
};
}  // namespace

TEST_F(SystemDatabaseTest, MissingFileIsCreatedWithTitleVersionAndEmptyRecords) {
  {
    SYSTEM_DATABASE db;
    EXPECT_EQ(db.load(db_path, program), DATABASE_NOT_EXIST);
    EXPECT_EQ(db.create(db_path), DATABASE_PASS);
    EXPECT_EQ(db.used_record_count(), 0);
  }
  std::vector<uint8_t> f = file_bytes(db_path);
  // 100 + 20 + 8 * 1168 = 9464, so the loop below covers all eight empty records.
  ASSERT_EQ(f.size(), 9464u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 100), kTitle);
  EXPECT_EQ(std::string(f.begin() + 100, f.begin() + 120), kVersion);
  for (size_t i = 120; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
}

TEST_F(SystemDatabaseTest, AddRecordWritesTheFileAtOnceAndClearsTwoFields) {
  SYSTEM_DATABASE db;
  ASSERT_EQ(start(db), DATABASE_PASS);
  MACHINE_INFO a = machine("M-0001"), b = machine("M-0002");
  int ia = -1, ib = -1;
  ASSERT_TRUE(db.add_record(ia, a));
  ASSERT_TRUE(db.add_record(ib, b));
  EXPECT_EQ(ia, 0);
  EXPECT_EQ(ib, 1);
  // The caller's live record is changed too.
  EXPECT_EQ(a.u32(320), 0u);
  // Both machines went in with 77 here, so a zero shows that the clearing was done in the caller's
  // object and not just in a copy on its way to the file.
  EXPECT_EQ(a.PC_LOG_lastNo(), 0u);
  // The database is still open and no save was called, so whatever is found here was written by
  // add_record itself.
  std::vector<uint8_t> f = file_bytes(db_path);
  ASSERT_EQ(f.size(), 9464u);
  // These are the used flags of the first two records, at 120 and 120 + 1168 = 1288. The third, at
  // 2456, is still free.
  EXPECT_EQ(f[120], 1);
  EXPECT_EQ(f[1288], 1);
  EXPECT_EQ(f[120 + 2 * 1168], 0);
  // The ID starts 13 bytes into the record. Building the string from a pointer stops at the first
  // NUL, so the rest of the field is not compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[120 + 13])), "M-0001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[1288 + 13])), "M-0002");
  // Two neighbouring fields of four bytes, which in the file are bytes 440 to 447 of the first
  // record.
  for (size_t off : {size_t(320), size_t(324)})
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(f[120 + off + k], 0);
  EXPECT_EQ(f[120 + 332], 99);  // the rest byte for byte
  EXPECT_EQ(f[120 + 1], 2);
}

TEST_F(SystemDatabaseTest, FindRecordIsExactAndCaseSensitive) {
  SYSTEM_DATABASE db;
  ASSERT_EQ(start(db), DATABASE_PASS);
  MACHINE_INFO upper = machine("ABC"), lower = machine("abc");
  int i = -1;
  ASSERT_TRUE(db.add_record(i, upper));
  // A value no record can have, so that a position written on a miss would be noticed.
  int pos = 42;
  EXPECT_FALSE(db.find_record(pos, lower));
  EXPECT_EQ(pos, 42);  // untouched on a miss
  ASSERT_TRUE(db.add_record(i, lower));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(db.find_record(pos, upper));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(db.find_record(pos, lower));
  EXPECT_EQ(pos, 1);
  // "AB" is the beginning of a stored ID, so a comparison by prefix would wrongly find it.
  EXPECT_FALSE(db.find_record(pos, machine("AB")));
}

TEST_F(SystemDatabaseTest, StoreRecordReachesTheFileOnlyAtClose) {
  MACHINE_INFO a = machine("M-1");
  // An assertion inside a helper leaves only the helper. This wrapper ends the test as well when
  // the preparation has failed.
  ASSERT_NO_FATAL_FAILURE(first_run_with(a));
  std::vector<uint8_t> before = file_bytes(db_path);
  {
    SYSTEM_DATABASE db;
    ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
    ASSERT_EQ(db.used_record_count(), 1);
    int pos = -1;
    ASSERT_TRUE(db.find_record(pos, a));
    // The copy keeps the machine ID of the record found and changes the nickname, so the store is
    // an update in place.
    MACHINE_INFO again = a;
    again.set_text(mi::nickName, mi::nickName_width, "Line 3");
    again.set_u8(mi::record_used, 0);  // store_record marks it used itself
    db.store_record(pos, again);
    // Positions run from 0 to 7. One below and one above are ignored: the count stays at 1, and
    // nothing of X or Y appears in the file.
    db.store_record(-1, machine("X"));
    db.store_record(8, machine("Y"));
    EXPECT_EQ(db.used_record_count(), 1);
    // The change is in memory only at this point. It reaches the file through save_changes, which
    // compares against what was read.
    EXPECT_EQ(file_bytes(db_path), before);
    EXPECT_EQ(db.save_changes(), DATABASE_PASS);  // the close
  }
  std::vector<uint8_t> after = file_bytes(db_path);
  ASSERT_EQ(after.size(), 9464u);
  EXPECT_EQ(after[120], 1);
  // The nickname starts 77 bytes into the record, at byte 197 of the file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[120 + 77])), "Line 3");
  EXPECT_EQ(after[1288], 0);
}

TEST_F(SystemDatabaseTest, UnchangedRecordsAreNotWrittenAtClose) {
  { SYSTEM_DATABASE db; ASSERT_EQ(start(db), DATABASE_PASS); }
  // Contents alone would not show a needless save, as the same bytes would be written again. A
  // save replaces the file, so an unchanged inode shows that none took place.
  ino_t first = inode_of(db_path);
  {
    SYSTEM_DATABASE db;
    ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
    EXPECT_EQ(db.save_changes(), DATABASE_PASS);  // the close
  }
  EXPECT_EQ(inode_of(db_path), first);
}

TEST_F(SystemDatabaseTest, NinthMachineIsRefusedAndNothingChanges) {
  SYSTEM_DATABASE db;
  ASSERT_EQ(start(db), DATABASE_PASS);
  for (int k = 0; k < 8; ++k) {
    MACHINE_INFO m = machine("M-" + std::to_string(k));
    int i = -1;
    ASSERT_TRUE(db.add_record(i, m));
    // Records are filled from the front without gaps, the k-th machine at position k.
    EXPECT_EQ(i, k);
  }
  std::vector<uint8_t> full = file_bytes(db_path);
  MACHINE_INFO ninth = machine("M-9");
  // Position 5 is a marker: a refused call must leave it alone.
  int i = 5;
  EXPECT_FALSE(db.add_record(i, ninth));
  EXPECT_EQ(i, 5);
  // The two fields are cleared only for a machine that gets a place. The refused one keeps its 77,
  // so the caller's live record is not spoiled.
  EXPECT_EQ(ninth.PC_LOG_lastNo(), 77u);
  EXPECT_EQ(file_bytes(db_path), full);
}

TEST_F(SystemDatabaseTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  SYSTEM_DATABASE db;
  ASSERT_EQ(start(db), DATABASE_PASS);
  ino_t before = inode_of(db_path);
  MACHINE_INFO m = machine("M-1");
  int i;
  ASSERT_TRUE(db.add_record(i, m));
  EXPECT_NE(inode_of(db_path), before);  // renamed over, not written in place
  // The database file must be the only entry left; a temporary file that was not renamed or
  // removed would make it two.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(scratch.file("DATABASE"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(SystemDatabaseTest, LongerFileLoadsAndTheNextSaveWritesExactly9464Bytes) {
  std::vector<uint8_t> f = good_image();
  put_record(f, 0, machine("M-1"));
  // 300 bytes beyond the last record, with a value that would stand out if it were carried over.
  f.resize(9464 + 300, 0xEE);
  put_file(db_path, f);
  SYSTEM_DATABASE db;
  ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
  EXPECT_EQ(db.used_record_count(), 1);
  // save writes even though no record has changed, which is what cuts the file back to its proper
  // length.
  EXPECT_EQ(db.save(), DATABASE_PASS);
  std::vector<uint8_t> g = file_bytes(db_path);
  ASSERT_EQ(g.size(), 9464u);
  // The range runs over the 9464 bytes of the new file, and the longer old one has at least as
  // many, so header and records are compared and the surplus is left out.
  EXPECT_TRUE(std::equal(g.begin(), g.end(), f.begin()));
}

TEST_F(SystemDatabaseTest, OnlyAUsedByteOfOneCountsAndUsedRecordsComeFirst) {
  std::vector<uint8_t> f = good_image();
  // In file order the flags are 2, 1, 0xFF, 1. Loading moves B and D to positions 0 and 1 and puts
  // the others behind them, so used records form one run from the start.
  put_record(f, 0, machine("M-A"), 2);  // damaged flag: free
  put_record(f, 1, machine("M-B"), 1);
  put_record(f, 2, machine("M-C"), 0xFF);
  put_record(f, 3, machine("M-D"), 1);
  put_file(db_path, f);
  {
    SYSTEM_DATABASE db;
    ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
    EXPECT_EQ(db.used_record_count(), 2);
    EXPECT_TRUE(db.record_used(0));
    EXPECT_TRUE(db.record_used(1));
    EXPECT_FALSE(db.record_used(2));
    EXPECT_EQ(db.records[0].machineID(), "M-B");
    EXPECT_EQ(db.records[1].machineID(), "M-D");
    int pos = -1;
    EXPECT_TRUE(db.find_record(pos, machine("M-D")));
    EXPECT_EQ(pos, 1);
    // The bytes of M-A are still in memory, but a search looks at used records only.
    EXPECT_FALSE(db.find_record(pos, machine("M-A")));
    // savedRecords keep the file as read, so the closed-up order is written at close.
    EXPECT_EQ(db.savedRecords[0].machineID(), "M-A");
    // Nothing was stored or added here. The new order alone differs from savedRecords, and that is
    // enough for save_changes to write.
    EXPECT_EQ(db.save_changes(), DATABASE_PASS);  // the close
  }
  std::vector<uint8_t> g = file_bytes(db_path);
  ASSERT_EQ(g.size(), 9464u);
  EXPECT_EQ(g[120], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g[120 + 13])), "M-B");
  EXPECT_EQ(g[1288], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g[1288 + 13])), "M-D");
  EXPECT_EQ(g[120 + 2 * 1168], 2);  // the damaged records are kept, after the used ones
}

namespace {
// One way to damage a file and the refusal it must get. The image comes from a function, so it is
// built afresh when the case runs, and the name marks a failure in the output.
struct DamagedCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  DATABASE_RESULT expected;
};

std::vector<uint8_t> empty_file() { return {}; }
// 119 bytes, one less than title and version need, so not even the header is whole.
std::vector<uint8_t> header_only() {
  std::vector<uint8_t> f = good_image();
  f.resize(119);
  return f;
}
// Header and first record are intact and only the last byte of the last record is missing, yet the
// whole file is refused.
std::vector<uint8_t> short_file() {
  std::vector<uint8_t> f = good_image();
  put_record(f, 0, machine("M-1"));
  f.resize(9463);
  return f;
}
std::vector<uint8_t> fill_differs() {
  std::vector<uint8_t> f = good_image();
  f[99] = 0;  // a NUL in place of the last blank
  return f;
}
// A title of the right length and beginning with another name at its end: 37 characters and 63
// blanks. It shows that the full 100 bytes are compared.
std::vector<uint8_t> other_attribution() {
  std::vector<uint8_t> f = good_image();
  std::string t = std::string("Zoze-lux Database for QM24 by Someone") + std::string(63, ' ');
  std::memcpy(f.data(), t.data(), 100);
  return f;
}
// The title differs only by the word LOG in the middle, with the blanks reduced to 58 to keep the
// width at 100.
std::vector<uint8_t> log_title() {
  std::vector<uint8_t> f = good_image();
  std::string t = std::string("Zoze-lux Database for QM24 LOG by Zoze-lux") + std::string(58, ' ');
  std::memcpy(f.data(), t.data(), 100);
  return f;
}
std::vector<uint8_t> other_version() {
  std::vector<uint8_t> f = good_image();
  f[109] = '3';
  return f;
}
// Byte 119 is the last blank of the version field. The padding belongs to the comparison here as
// it does in the title.
std::vector<uint8_t> version_fill() {
  std::vector<uint8_t> f = good_image();
  f[119] = 0;
  return f;
}

// A file that is too short is corrupt even if its title and version are right, as in the third
// row. Title and version errors are reported for files of full length.
const DamagedCase kDamaged[] = {
    {"empty", empty_file, DATABASE_CORRUPT},
    {"header only", header_only, DATABASE_CORRUPT},
    {"one byte short", short_file, DATABASE_CORRUPT},
    {"title fill", fill_differs, DATABASE_WRONG_TITLE},
    {"attribution", other_attribution, DATABASE_WRONG_TITLE},
    {"log title", log_title, DATABASE_WRONG_TITLE},
    {"version", other_version, DATABASE_WRONG_VERSION},
    {"version fill", version_fill, DATABASE_WRONG_VERSION},
};
}  // namespace

TEST_F(SystemDatabaseTest, DamagedFilesAreRefusedByNameAndLeftByteForByte) {
  for (const DamagedCase& c : kDamaged) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.make();
    put_file(db_path, bytes);
    {
      SYSTEM_DATABASE db;
      // start would create a missing file, so this also checks that a refusal is not answered with
      // a fresh, empty database.
      DATABASE_RESULT r = start(db);
      EXPECT_EQ(r, c.expected);
      EXPECT_EQ(db.used_record_count(), 0);
      // Even a machine identified meanwhile does not get the file overwritten.
      MACHINE_INFO m = machine("M-1");
      int i;
      // The result is left open on purpose. What matters is that neither save nor save_changes
      // then writes over the refused file.
      db.add_record(i, m);
      EXPECT_NE(db.save(), DATABASE_PASS);
      EXPECT_NE(db.save_changes(), DATABASE_PASS);  // the close
    }
    // Read after the block has ended, so the destructor is covered as well.
    EXPECT_EQ(file_bytes(db_path), bytes);
  }
}

TEST_F(SystemDatabaseTest, ExistingFileThatCannotBeReadIsNeverReplaced) {
  // A folder where the file should be opens but cannot be read.
  std::filesystem::create_directory(db_path);
  // Something inside the folder makes a replacement visible: had the path been removed or
  // recreated, this entry would be gone.
  std::filesystem::create_directory(db_path + "/keep");
  SYSTEM_DATABASE db;
  EXPECT_EQ(start(db), DATABASE_CORRUPT);
  EXPECT_TRUE(std::filesystem::is_directory(db_path + "/keep"));
}

TEST_F(SystemDatabaseTest, CreateRefusesAnExistingFile) {
  std::vector<uint8_t> bytes = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
  put_file(db_path, bytes);
  SYSTEM_DATABASE db;
  EXPECT_EQ(db.create(db_path), DATABASE_CREATE_FAIL);
  EXPECT_EQ(file_bytes(db_path), bytes);
  std::error_code ec;
  // The link points nowhere, so a plain exists() follows it and reports nothing there. The name is
  // taken all the same, and create must refuse it.
  std::filesystem::create_symlink("/nonexistent/target", scratch.file("DATABASE/link.DB4"), ec);
  EXPECT_EQ(db.create(scratch.file("DATABASE/link.DB4")), DATABASE_CREATE_FAIL);
}

TEST_F(SystemDatabaseTest, CreateInAMissingFolderFails) {
  SYSTEM_DATABASE db;
  EXPECT_EQ(db.create(scratch.file("NO_SUCH_FOLDER/VARO_DOR_QM24.DB4")), DATABASE_CREATE_FAIL);
  // After a failed create, save keeps reporting that failure and not DATABASE_WRITE_FAIL.
  EXPECT_EQ(db.save(), DATABASE_CREATE_FAIL);
}

TEST_F(SystemDatabaseTest, ErrorNames) {
  // The order is that of the numeric result codes, starting at 0, because the loop uses the index
  // as the code.
  const char* names[] = {"PASS",
                         "DATABASE_NOT_EXIST",
                         "MEMORY_NOT_ENOUGH_FOR_DATABASE",
                         "DATABASE_CORRUPT",
                         "DATABASE_WRONG_TITLE",
                         "DATABASE_WRONG_VERSION",
                         "DATABASE_CREATE_FAIL",
                         "DATABASE_WRITE_FAIL"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SYSTEM_DATABASE::error_name(i), names[i]);
  // Codes just outside both ends of the table give a text with the number in it and do not read
  // past the array.
  EXPECT_EQ(SYSTEM_DATABASE::error_name(8), "unknown error code (8)");
  EXPECT_EQ(SYSTEM_DATABASE::error_name(-1), "unknown error code (-1)");
}

TEST_F(SystemDatabaseTest, MissingPicturesGiveOneMessageAndTheLoadGoesOn) {
  SYSTEM_DATABASE db;
  EXPECT_EQ(start(db), DATABASE_PASS);
  // 35 pictures in an on and an off form make 70 missing files, but the user sees a single
  // message, which names one of them.
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first, "Message");
  EXPECT_EQ(messages.messages[0].second, "Can't load picture usb/usb-10p-on.bmp");
  EXPECT_EQ(db.pictures.pictureCount, 35);
  EXPECT_EQ(db.pictures.placeholder_count, 70);
  for (int i = 0; i < 35; ++i) {
    ASSERT_TRUE(db.pictures.bitmapOn[size_t(i)]);
    ASSERT_TRUE(db.pictures.bitmapOff[size_t(i)]);
    // A placeholder is a real bitmap with a size, so code that draws a machine needs no special
    // case for a missing file.
    EXPECT_FALSE(db.pictures.bitmapOn[size_t(i)]->empty());
  }
  // Position 35 is the first one past the count and holds no bitmap.
  EXPECT_FALSE(db.pictures.bitmapOn[35]);
}

TEST_F(SystemDatabaseTest, PictureIndexByTypeAndPortCount) {
  SYSTEM_DATABASE db;
  start(db);
  EXPECT_EQ(db.picture_index(machine("A", 4, 8)), 11);
  EXPECT_EQ(db.picture_index(machine("A", 2, 120)), 8);
  EXPECT_EQ(db.picture_index(machine("A", 15, 80)), 9);  // the table names type 2's files for it
  // 34 is the last index of the 35 pictures, so this pair checks the far end of the table.
  EXPECT_EQ(db.picture_index(machine("A", 5, 60)), 34);
  EXPECT_EQ(db.picture_index(machine("A", 0, 10)), 0);
  // Type 4 has a picture for 8 ports but not for 9. A pair that is not in the table gets index 0,
  // as does type 9 in the next line.
  EXPECT_EQ(db.picture_index(machine("A", 4, 9)), 0);
  EXPECT_EQ(db.picture_index(machine("A", 9, 8)), 0);
}

TEST_F(SystemDatabaseTest, TheDestructorWritesNothingAndAFailedSaveKeepsTheChangeForTheNextTry) {
  MACHINE_INFO a = machine("M-1");
  ASSERT_NO_FATAL_FAILURE(first_run_with(a));
  // Taken after the first run, this is the state that both the unsaved drop and the failed save
  // must leave in place.
  const std::vector<uint8_t> stored = file_bytes(db_path);
  MACHINE_INFO renamed = a;
  renamed.set_text(mi::nickName, mi::nickName_width, "Line 3");
  {
    SYSTEM_DATABASE db;
    ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
    db.store_record(0, renamed);
  }
  EXPECT_EQ(file_bytes(db_path), stored);  // dropped unsaved: the owner saves, not the destructor

  SYSTEM_DATABASE db;
  ASSERT_EQ(db.load(db_path, program), DATABASE_PASS);
  db.store_record(0, renamed);
  {
    // 4096 bytes are fewer than the 9464 a save needs, so writing fails part of the way. The limit
    // ends with the block, before the second try.
    FileSizeLimit full_disk(4096);
    EXPECT_EQ(db.save_changes(), DATABASE_WRITE_FAIL);
  }
  EXPECT_EQ(file_bytes(db_path), stored);
  // The failed save neither undoes the change in memory nor marks it as saved. That is why the
  // next save_changes still finds a difference and writes it.
  EXPECT_EQ(db.records[0].nickName(), "Line 3");
  EXPECT_EQ(db.save_changes(), DATABASE_PASS);
  std::vector<uint8_t> after = file_bytes(db_path);
  ASSERT_EQ(after.size(), 9464u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[120 + 77])), "Line 3");
}
