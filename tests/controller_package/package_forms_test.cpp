// The single-file and multi-file package forms byte by byte, their limits, the
// file reader and the memo texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/byte_order.h"
#include "package_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The trailer of a file stamped 2026-03-07 09:05:04.
Bytes trailer(uint32_t length, uint16_t name_length, uint16_t number, uint8_t attributes = 0x20) {
  // The trailer takes 32 bytes: four for the data length, two each for name length and file
  // number, nine for the stamp and attributes, and fifteen zeros. Numbers go in high byte first,
  // so 0x07, 0xEA is the year 2026. The stamp is fixed, so the file under test must be built with
  // the same time.
  Bytes t;
  append(t, {int(length >> 24), int((length >> 16) & 0xFF), int((length >> 8) & 0xFF), int(length & 0xFF)});
  append(t, {name_length >> 8, name_length & 0xFF, number >> 8, number & 0xFF});
  append(t, {0x07, 0xEA, 3, 7, 9, 5, 4, 0, attributes});
  zeros(t, 15);
  return t;
}

// The data is filled from 5 to 8 bytes, yet the trailer keeps the true length 5. With the 6-byte
// name the content is 8 + 32 + 6 = 46 bytes, which need two blocks of 32 and one check for each,
// so 66 are uploaded.
TEST(SingleFilePackage, FiveBytesNamedA_BIN) {
  ControllerPackage p;
  ASSERT_EQ(build_single_file_package(package_file("C:\\A.BIN", {1, 2, 3, 4, 5}), p), PackageResult::OK);
  Bytes content{1, 2, 3, 4, 5, 0, 0, 0};
  append(content, trailer(5, 6, 2));
  append(content, std::string("\\A.BIN"));
  ASSERT_EQ(content.size(), 46u);
  Bytes expected = with_checks(content);
  ASSERT_EQ(expected.size(), 66u);
  EXPECT_EQ(p.bytes, expected);
  EXPECT_EQ(p.upload_size(), 66u);
  EXPECT_EQ(p.value, 8u);
  // content_length stops before the block fill and the checks, and the name gets no fill of its
  // own in this form, or this would be 48.
  EXPECT_EQ(p.content_length, 46u);
  // the trailer as the example gives it
  EXPECT_EQ(Bytes(p.bytes.begin() + 8, p.bytes.begin() + 14), (Bytes{0, 0, 0, 5, 0, 6}));
  EXPECT_EQ(get_BE_u16(p.bytes.data() + 14), 2);
}

// padded is length rounded up to a multiple of 4, and upload is 33 bytes for each block begun: 32
// of content and one check.
struct SingleCase {
  const char* what;
  size_t length;
  const char* path;
  uint32_t padded;
  uint32_t upload;
};

class SingleFileSizes : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleFileSizes, LayoutPaddingAndChecks) {
  const SingleCase& c = GetParam();
  const Bytes data = counting(c.length, 0x31);
  ControllerPackage p;
  ASSERT_EQ(build_single_file_package(package_file(c.path, data, {2026, 3, 7, 9, 5, 4, 0}, 0x23), p),
            PackageResult::OK);
  const std::string name = package_name_of_path(c.path);
  Bytes content = data;
  zeros(content, c.padded - c.length);
  append(content, trailer(uint32_t(c.length), uint16_t(name.size()), 2, 0x23));
  append(content, name);
  EXPECT_EQ(p.bytes, with_checks(content)) << c.what;
  EXPECT_EQ(p.upload_size(), c.upload) << c.what;
  EXPECT_EQ(p.value, c.padded) << c.what;
}

// The rows sit at the rounding edges: 64 bytes of content fit two blocks exactly and upload as 66,
// while 68 need a third block and upload as 99. Cases are named by index because gtest takes only
// letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleFileSizes,
    ::testing::Values(SingleCase{"empty file", 0, "C:\\E", 0, 66},        // 32 + 2 = 34 -> 2 blocks
                      SingleCase{"aligned 4", 4, "C:\\F", 4, 66},          // 4 + 32 + 2 = 38
                      SingleCase{"no name fill", 28, "C:\\", 28, 66},      // 28 + 32 + 1 = 61
                      SingleCase{"three blocks", 31, "C:ABCD", 32, 99},    // 32 + 32 + 4 = 68
                      SingleCase{"whole blocks", 30, "C:", 32, 66},        // 32 + 32 + 0 = 64
                      SingleCase{"long data", 1000, "C:\\DIR\\LONG.DAT", 1000, 33 * 33},  // 1000+32+13=1045
                      SingleCase{"linux path", 9, "/tmp/x.bin", 12, 66}),  // 12 + 32 + 10 = 54
    [](const ::testing::TestParamInfo<SingleCase>& i) { return "case" + std::to_string(i.index); });

// The trailer holds the name length in 16 bits, so 65535 is the longest name that fits and 65536
// would wrap to 0.
TEST(SingleFilePackage, NameLongerThanItsFieldIsRefused) {
  ControllerPackage p;
  PackageFile f = package_file("C:\\A", {1});
  f.name.assign(65536, 'n');
  EXPECT_EQ(build_single_file_package(f, p), PackageResult::TOO_LARGE);
  EXPECT_TRUE(p.bytes.empty());
  f.name.assign(65535, 'n');
  ASSERT_EQ(build_single_file_package(f, p), PackageResult::OK);
  // The one data byte is filled to 4, and the name length follows the trailer's 4-byte data
  // length, hence offset 8.
  EXPECT_EQ(get_BE_u16(p.bytes.data() + 4 + 4), 65535);
}

// Unlike the single form, the data is not filled before its trailer; each record is filled after
// its name instead. The header is 6 + 14 * 2 = 34 bytes, filled to 36, where the first record
// starts. That takes 3 + 32 + 2 = 37 bytes, filled to 40, so the second starts at 76 and ends at
// 116.
TEST(MultiFilePackage, TwoFilesXandYY) {
  std::vector<PackageFile> files{package_file("C:\\X", {0xA1, 0xA2, 0xA3}),
                                 package_file("C:\\YY", {0xB1, 0xB2, 0xB3, 0xB4})};
  ControllerPackage p;
  ASSERT_EQ(build_multi_file_package(files, p), PackageResult::OK);
  Bytes content;
  append(content, {0, 0, 0, 116, 0, 2});       // T, N
  append(content, {0, 2, 0, 3});               // file numbers
  append(content, {0, 0, 0, 36, 0, 0, 0, 76});  // offsets
  append(content, {0, 0, 0, 3, 0, 0, 0, 4});   // data lengths
  append(content, {0, 0, 0, 40, 0, 0, 0, 40});  // record lengths
  zeros(content, 2);                           // 34 -> 36
  append(content, {0xA1, 0xA2, 0xA3});
  append(content, trailer(3, 2, 2));
  append(content, std::string("\\X"));
  zeros(content, 3);
  append(content, {0xB1, 0xB2, 0xB3, 0xB4});
  append(content, trailer(4, 3, 3));
  append(content, std::string("\\YY"));
  zeros(content, 1);
  ASSERT_EQ(content.size(), 116u);
  EXPECT_EQ(p.bytes, with_checks(content));
  EXPECT_EQ(p.upload_size(), 132u);
  EXPECT_EQ(p.content_length, 116u);
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].offset, 36u);
  EXPECT_EQ(p.records[1].offset, 76u);
  EXPECT_EQ(p.records[1].record_length, 40u);
}

// Reads a multi-file package back by its header and checks every field.
void check_multi(const std::vector<PackageFile>& files, const ControllerPackage& p) {
  // Call this only after a build returned OK, because the header is read at once. A failed ASSERT
  // leaves this function but not the calling test.
  const size_t n = files.size();
  const uint8_t* b = p.bytes.data();
  const uint32_t total = get_BE_u32(b);
  ASSERT_EQ(get_BE_u16(b + 4), n);
  // Each file takes 14 header bytes: a 2-byte number, then 4 each for offset, data length and
  // record length. They are stored as four arrays, which begin at 6, 6 + 2n, 6 + 6n and 6 + 10n.
  const uint32_t header = uint32_t((6 + 14 * n + 3) & ~size_t(3));
  uint32_t offset = header;
  for (size_t k = 6 + 14 * n; k < header; ++k) EXPECT_EQ(b[k], 0);
  for (size_t i = 0; i < n; ++i) {
    const PackageFile& f = files[i];
    EXPECT_EQ(get_BE_u16(b + 6 + 2 * i), 2 + i);
    EXPECT_EQ(get_BE_u32(b + 6 + 2 * n + 4 * i), offset);
    EXPECT_EQ(get_BE_u32(b + 6 + 6 * n + 4 * i), f.data.size());
    const uint32_t record = uint32_t((f.data.size() + 32 + f.name.size() + 3) & ~size_t(3));
    EXPECT_EQ(get_BE_u32(b + 6 + 10 * n + 4 * i), record);
    EXPECT_EQ(Bytes(b + offset, b + offset + f.data.size()), f.data);
    const uint8_t* t = b + offset + f.data.size();
    EXPECT_EQ(get_BE_u32(t), f.data.size());
    EXPECT_EQ(get_BE_u16(t + 4), f.name.size());
    EXPECT_EQ(get_BE_u16(t + 6), 2 + i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 32), f.name.size()), f.name);
    for (size_t k = f.data.size() + 32 + f.name.size(); k < record; ++k) EXPECT_EQ(b[offset + k], 0);
    offset += record;
  }
  // After the loop offset is the end of the last record, so the stored total covers header and
  // records but not the block fill or the checks.
  EXPECT_EQ(total, offset);
  const size_t blocks = (total + 31) / 32;
  ASSERT_EQ(p.bytes.size(), blocks * 33);
  for (size_t k = total; k < blocks * 32; ++k) EXPECT_EQ(b[k], 0);
  for (size_t k = 0; k < blocks; ++k) EXPECT_EQ(b[blocks * 32 + k], rotate_sum(b + 32 * k, 32)) << k;
}

struct MultiCase {
  const char* what;
  std::vector<size_t> lengths;
};

class MultiFileShapes : public ::testing::TestWithParam<MultiCase> {};

// The names repeat x zero to three times, so the fill after each record varies: with no data, \F0
// ends at 35 of 36 bytes and \Fx1 fills its 36 exactly.
TEST_P(MultiFileShapes, HeaderRecordsAndChecks) {
  std::vector<PackageFile> files;
  for (size_t i = 0; i < GetParam().lengths.size(); ++i)
    files.push_back(package_file("C:\\F" + std::string(i % 4, 'x') + std::to_string(i),
                                 counting(GetParam().lengths[i], uint8_t(i))));
  ControllerPackage p;
  ASSERT_EQ(build_multi_file_package(files, p), PackageResult::OK);
  check_multi(files, p);
}

// An odd file count needs no header fill, as 6 + 14 * 5 = 76, while an even one needs two zeros,
// as 6 + 14 * 4 = 62 becomes 64.
INSTANTIATE_TEST_SUITE_P(Table, MultiFileShapes,
                         ::testing::Values(MultiCase{"two empty", {0, 0}}, MultiCase{"three mixed", {1, 0, 33}},
                                           MultiCase{"odd header", {5, 6, 7, 8, 9}},
                                           MultiCase{"big and small", {4096, 1, 255, 64}}),
                         [](const ::testing::TestParamInfo<MultiCase>& i) { return "case" + std::to_string(i.index); });

// A single file is refused with the same result as none, since this form starts at two files.
TEST(MultiFilePackage, FileCountLimits) {
  ControllerPackage p;
  EXPECT_EQ(build_multi_file_package({}, p), PackageResult::NO_FILES);
  EXPECT_EQ(build_multi_file_package({package_file("C:\\A", {1})}, p), PackageResult::NO_FILES);
  std::vector<PackageFile> files(5001, package_file("C:\\A", {}));
  EXPECT_EQ(build_multi_file_package(files, p), PackageResult::TOO_MANY_FILES);
  EXPECT_TRUE(p.bytes.empty());
  files.pop_back();
  // Data of 0, 1 or 2 bytes makes records of 34, 35 or 36 bytes before the fill, so each takes 36.
  // The equal names are accepted.
  for (size_t i = 0; i < files.size(); ++i) files[i].data.assign(i % 3, uint8_t(i));
  ASSERT_EQ(build_multi_file_package(files, p), PackageResult::OK);
  check_multi(files, p);
  EXPECT_EQ(get_BE_u16(p.bytes.data() + 4), 5000);
  EXPECT_EQ(get_BE_u16(p.bytes.data() + 6 + 2 * 4999), 5001);  // the last file number
}

// Only a letter followed by a colon counts as a drive, so 1:a stays whole.
TEST(PackageNames, DriveLetterAndColonAreDropped) {
  EXPECT_EQ(package_name_of_path("C:\\A.BIN"), "\\A.BIN");
  EXPECT_EQ(package_name_of_path("d:x"), "x");
  EXPECT_EQ(package_name_of_path("/home/op/a.bin"), "/home/op/a.bin");
  EXPECT_EQ(package_name_of_path("1:a"), "1:a");
  EXPECT_EQ(package_name_of_path(""), "");
}

TEST(PackageTexts, MemoLinesAndLimitText) {
  PackageFile f = package_file("C:\\A.BIN", {1, 2, 3, 4, 5});
  EXPECT_EQ(single_file_memo_line(f), "    1 C:\\A.BIN 2026-3-7 09:05:04 [5]");
  EXPECT_EQ(multi_file_count_line(2), "selectFileQty=2(2h)");
  EXPECT_EQ(multi_file_count_line(300), "selectFileQty=300(12Ch)");
  EXPECT_EQ(multi_file_length_line(116), "bufferLength=116(74h)");
  PackageRecord r{3, 76, 4, 3, 40};
  EXPECT_EQ(multi_file_record_line(2, r, "C:\\YY"), " 02  03h  0000004Ch  00000004h [03h]C:\\YY");
  EXPECT_EQ(file_count_over_limit_text(5001), "File Count Over Limit ! [5001]");
  EXPECT_STREQ(PACKAGE_NO_MEMORY_TEXT, "Memory not enough !");
  EXPECT_STREQ(PACKAGE_NO_MEMORY_CAPTION, "Can't Execute this function");
}

class PackageFileReading : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and a folder left by an earlier process with the
    // same id is removed first.
    dir_ = std::filesystem::temp_directory_path() / ("pw_package_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::string make(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(PackageFileReading, DataTimeInTwoSecondStepsAndAttributes) {
  const std::string path = make("one.bin", std::string("\x00\x01xyz", 5));
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 57;
  // Lets mktime work out daylight saving, so the stamp is 23:59:57 in local time wherever the test
  // runs.
  t.tm_isdst = -1;
  const time_t when = std::mktime(&t);
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);

  PackageFile f;
  std::string why;
  ASSERT_TRUE(read_package_file(path, f, why)) << why;
  EXPECT_EQ(f.data, (Bytes{0, 1, 'x', 'y', 'z'}));
  EXPECT_EQ(f.path, path);
  EXPECT_EQ(f.name, path);
  EXPECT_EQ(f.time.year, 2025);
  EXPECT_EQ(f.time.month, 12);
  EXPECT_EQ(f.time.day, 31);
  EXPECT_EQ(f.time.hour, 23);
  EXPECT_EQ(f.time.minute, 59);
  // The odd second 57 is rounded down to an even one.
  EXPECT_EQ(f.time.second, 56);
  EXPECT_EQ(f.time.millisecond, 0);
  EXPECT_EQ(f.attributes, 0x20);

  ::chmod(path.c_str(), 0444);
  ASSERT_TRUE(read_package_file(path, f, why));
  // Taking away write permission adds 0x01 to the 0x20 seen before; the leading dot of the next
  // file adds 0x02 instead.
  EXPECT_EQ(f.attributes, 0x21);
  const std::string hidden = make(".hidden", "");
  ASSERT_TRUE(read_package_file(hidden, f, why));
  EXPECT_EQ(f.attributes, 0x22);
  // f still held five bytes from the read before, so this also shows that a read replaces the
  // data.
  EXPECT_TRUE(f.data.empty());
}

TEST_F(PackageFileReading, MissingFileOrFolderIsRefusedWithAReason) {
  PackageFile f;
  std::string why;
  EXPECT_FALSE(read_package_file((dir_ / "none").string(), f, why));
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_FALSE(read_package_file(dir_.string(), f, why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
