// The program itself in the guest, offscreen, with two machines plugged in
// through uhid and no bus folder: both are found on hidraw, identified and
// filed in the database, and their logs are fetched byte for byte.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/files.h"
#include "log/log_database.h"
#include "tests/guest/guest_support.h"

namespace {

using namespace std::chrono_literals;

// The file's bytes, as bytes or as text; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  read_whole_file(path, bytes);
  return bytes;
}
std::string read_text(const std::string& path) {
  std::string text;
  read_whole_file(path, text);
  return text;
}

TEST(GuestProgram, TwoBridgedMachinesAreIdentifiedFiledAndTheirLogsFetched) {
  REQUIRE_GUEST_UHID();
  TempFolder folder("pw_guest_program_");
  const std::string work = folder.path() + "/work";
  const std::string temp = folder.path() + "/tmp";
  const std::string messages = folder.path() + "/messages.txt";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0);
  const std::string dump_a = folder.path() + "/dump_a", dump_b = folder.path() + "/dump_b";
  BridgedMachine a(folder.path(), "prog_a",
                   {"--profile", "old16", "--machine-id", "GUEST-A-01", "--logs", "4", "--dump-logs", dump_a},
                   portwatch::kProductIds[0]);
  BridgedMachine b(folder.path(), "prog_b",
                   {"--profile", "new32", "--machine-id", "GUEST-B-02", "--logs", "6", "--dump-logs", dump_b},
                   portwatch::kProductIds[1]);
  ASSERT_TRUE(a.start_machine());
  ASSERT_TRUE(b.start_machine());
  ASSERT_TRUE(a.plug());
  ASSERT_TRUE(b.plug());

  ChildProcess program;
  // Both machines are already plugged in, so the program can find them without an arrival notice.
  // It runs in the work folder, and the database and log files are expected below that.
  ASSERT_TRUE(program.start(PORTWATCH_EXE, {}, work,
                            {{"PORTWATCH_MESSAGE_LOG", messages}, {"QT_QPA_PLATFORM", "offscreen"}, {"TMPDIR", temp}}));
  const std::string database = work + "/DATABASE/VARO_DOR_QM24.DB4";
  const std::string log_a = work + "/DATABASE/GUEST-A-01.QM24.LOGDATA";
  const std::string log_b = work + "/DATABASE/GUEST-B-02.QM24.LOGDATA";
  // The simulators' own dumps are the reference for the fetched logs. Four logs of 128 bytes make
  // 512 bytes for the first machine.
  const std::vector<uint8_t> records_a = read_bytes(dump_a), records_b = read_bytes(dump_b);
  ASSERT_EQ(records_a.size(), 4u * 128);
  ASSERT_FALSE(records_b.empty());
  // Compares the size only, which is cheap enough to poll; the bytes are compared once the program
  // has ended.
  auto stored = [&](const std::string& file, const std::vector<uint8_t>& records) {
    return read_bytes(file).size() == LOG_DATABASE_HEADER_SIZE + records.size();
  };
  bool done = wait_until([&] {
    std::string db = read_text(database);
    // The database is a 120-byte start followed by eight records of 1168 bytes: 120 + 8 * 1168 =
    // 9464. The first two records start at 120 and 120 + 1168 = 1288, and a first byte of 1 marks
    // each as filled. The size is tested first, so a missing or half-written file is never indexed
    // past its end.
    return db.size() == 9464 && db[120] == 1 && db[1288] == 1 && stored(log_a, records_a) && stored(log_b, records_b);
  }, 120s);
  ASSERT_TRUE(done) << "database bytes " << read_text(database).size() << ", log files " << read_bytes(log_a).size()
                    << " and " << read_bytes(log_b).size() << "\nmessages:\n" << read_text(messages);

  // The program is ended before the contents are checked, so the files no longer change while they
  // are read.
  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_for_exit(60s));
  EXPECT_TRUE(program.exited_with(0));

  // A record each, in the order they were identified.
  const std::string db = read_text(database);
  ASSERT_EQ(db.size(), 9464u);
  // The machine ID is ten characters, 13 bytes into its record. Either machine may have been
  // identified first, so the IDs are sorted before they are compared.
  std::vector<std::string> ids = {db.substr(120 + 13, 10), db.substr(1288 + 13, 10)};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"GUEST-A-01", "GUEST-B-02"}));
  // The third record starts at 120 + 2 * 1168 = 2456 and must be unused: two machines make two
  // records, with no duplicate.
  EXPECT_EQ(db[2456], 0);
  for (const auto& [file, records] : {std::pair{log_a, records_a}, std::pair{log_b, records_b}}) {
    const std::vector<uint8_t> bytes = read_bytes(file);
    // This has to stop the test on a wrong size, because the two comparisons below read the whole
    // header and all records from bytes without checking its end.
    ASSERT_EQ(bytes.size(), LOG_DATABASE_HEADER_SIZE + records.size()) << file;
    const auto header = make_log_database_header();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << file;
    EXPECT_TRUE(std::equal(records.begin(), records.end(), bytes.begin() + long(LOG_DATABASE_HEADER_SIZE))) << file;
  }
  // A message log that was never created also reads as empty, so this holds whether or not the
  // program opened the file.
  EXPECT_EQ(read_text(messages), "");
  struct stat st {};
  EXPECT_EQ(::stat((work + "/DEBUG_SESSION").c_str(), &st), 0);
}

}  // namespace
