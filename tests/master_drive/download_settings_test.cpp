// The master-drive window's settings file, byte for byte, and its reading.
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text_helpers.h"
#include "master_drive/download_settings.h"
#include "tree_fixture.h"

namespace {

// The place line ends with a space before its line break, and text mode turns each line feed into
// a carriage return and line feed. The folder "/A" becomes 2F00 and 4100, low byte first.
TEST(DownloadSettings, FiveLinesInTextModeAsWritten) {
  DownloadSettings s;
  s.top = 120, s.left = 40, s.width = 707, s.height = 432;
  s.job_index = 2;
  s.format_index = 5;
  s.volume_label = "MASTER 1";
  s.source_directory = "/A";
  EXPECT_EQ(to_text_mode(download_settings_text(s)), "120 40 707 432 \r\n2\r\n5\r\nMASTER 1\r\n2F004100\r\n");
}

// Each 16-bit unit gives four hex digits, low byte first, so C (0043) is written as 4300.
TEST(DownloadSettings, FolderIsItsUtf16LeBytesInUpperCaseHex) {
  EXPECT_EQ(utf16le_hex("C:\\A"), "43003A005C004100");
  EXPECT_EQ(utf16le_hex("/d\xC3\xA9j\xC3\xA0"), "2F006400E9006A00E000");
  // a character beyond the 16-bit plane as its surrogate pair
  EXPECT_EQ(utf16le_hex("\xF0\x9F\x98\x80"), "3DD800DE");
  // Text that is not valid UTF-8 gives an empty result, not a partial one.
  EXPECT_EQ(utf16le_hex("\xFF"), "");
  EXPECT_EQ(folder_from_utf16le_hex("43003A005C004100"), "C:\\A");
  EXPECT_EQ(folder_from_utf16le_hex("3DD800DE"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(folder_from_utf16le_hex("2F006400e9006a00e000"), "/d\xC3\xA9j\xC3\xA0");  // lower case reads the same
  EXPECT_EQ(folder_from_utf16le_hex("2F00410000004200"), "/A");                      // ends at the zero unit
  // The literal is split because the A would otherwise be read as one more digit of the hex
  // escape.
  EXPECT_EQ(folder_from_utf16le_hex("3DD84100"), "\xEF\xBF\xBD" "A");                 // unpaired surrogate
}

// The two digits are judged separately, so a bad first digit does not spoil the second.
TEST(DownloadSettings, HexPairDigitsAndNonDigits) {
  EXPECT_EQ(hex_pair_to_byte('4', '3'), 0x43);
  EXPECT_EQ(hex_pair_to_byte('a', 'F'), 0xAF);
  EXPECT_EQ(hex_pair_to_byte('G', '7'), 0x07);  // a non-digit reads as 0
  EXPECT_EQ(hex_pair_to_byte('z', 'z'), 0x00);
}

// Both line endings must give the same values, and the spaces around the label are dropped.
TEST(DownloadSettings, ReadsLfAndCrLfAndKeepsWhatDoesNotParse) {
  for (const char* text : {"1 2 3 4 \r\n3\r\n4\r\n  LBL  \r\n2F00\r\n", "1 2 3 4 \n3\n4\n  LBL  \n2F00\n"}) {
    DownloadSettings s = parse_download_settings(text);
    EXPECT_TRUE(s.has_position);
    EXPECT_EQ(s.top, 1);
    EXPECT_EQ(s.height, 4);
    EXPECT_EQ(s.job_index, 3);
    EXPECT_EQ(s.format_index, 4);
    EXPECT_EQ(s.volume_label, "LBL");
    EXPECT_EQ(s.source_directory, "/");
  }
  // three numbers: the place stays, the rest is still read
  DownloadSettings s = parse_download_settings("5 6 7\r\n1\r\nx\r\n\r\n");
  // All four numbers are needed for a position; three leave the flag unset without stopping the
  // later lines.
  EXPECT_FALSE(s.has_position);
  EXPECT_TRUE(s.has_job);
  EXPECT_EQ(s.job_index, 1);
  EXPECT_FALSE(s.has_format);
  // The line holding x is not a number, so the index stays at its default of 0.
  EXPECT_EQ(s.format_index, 0);
  EXPECT_EQ(s.volume_label, "");
  EXPECT_EQ(s.source_directory, "");
}

TEST(DownloadSettings, LinesOfAnyLength) {
  std::string folder = "/";
  // Forty parts of 61 characters give a path of 2440 characters and a hex line of 9760 digits,
  // well beyond the 4092 checked below.
  for (int i = 0; i < 40; ++i) folder += std::string(60, char('a' + i % 26)) + "/";
  folder.pop_back();
  DownloadSettings s;
  s.source_directory = folder;
  s.volume_label = "";
  DownloadSettings back = parse_download_settings(to_text_mode(download_settings_text(s)));
  EXPECT_GT(utf16le_hex(folder).size(), 1023u * 4);
  EXPECT_EQ(back.source_directory, folder);
  EXPECT_EQ(back.volume_label, "");
}

// A missing file is reported by the return value, so a caller must check it before relying on the
// settings.
TEST_F(TreeTest, SettingsFileRoundTripAndMissingFile) {
  DownloadSettings s;
  s.top = 10, s.left = 20, s.width = 700, s.height = 400;
  s.job_index = 4;
  s.format_index = 3;
  s.volume_label = "X";
  s.source_directory = path("src");
  const std::string file = path("varo_dor_QM24B_window_parameter.par");
  ASSERT_TRUE(save_download_settings_file(file, s));
  DownloadSettings back;
  ASSERT_TRUE(load_download_settings_file(file, back));
  EXPECT_EQ(back.source_directory, path("src"));
  EXPECT_EQ(back.job_index, 4);
  DownloadSettings none;
  EXPECT_FALSE(load_download_settings_file(path("missing.par"), none));
}

// The root is nothing but a slash, so cutting it would leave an empty path.
TEST(DownloadSettings, ChosenFolderCutsOneTrailingSlashButKeepsTheRoot) {
  EXPECT_EQ(chosen_folder("/media/src/"), "/media/src");
  EXPECT_EQ(chosen_folder("/media/src"), "/media/src");
  EXPECT_EQ(chosen_folder("/"), "/");
  EXPECT_TRUE(valid_utf8("/d\xC3\xA9j\xC3\xA0"));
  EXPECT_FALSE(valid_utf8("/bad\xFF"));
  // The bytes C0 AF are a two-byte form of the slash, which UTF-8 forbids. The next two cases are
  // a lone surrogate and a three-byte character that lacks its last byte.
  EXPECT_FALSE(valid_utf8("/overlong\xC0\xAF"));
  EXPECT_FALSE(valid_utf8("/surrogate\xED\xA0\x80"));
  EXPECT_FALSE(valid_utf8("/cut\xE2\x82"));
}

}  // namespace
