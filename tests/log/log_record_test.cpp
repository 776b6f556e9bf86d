// Byte order of the 128-byte record, field readers of both layouts, families.
#include <gtest/gtest.h>

#include <array>

#include "log/log_record.h"
#include "record_builders.h"

// The swap is checked against a hand-written list of ten 4-byte and six 2-byte fields, so a change
// to the set of reversed fields needs the same change here.
TEST(LogRecord, SwapTurnsTheListedFieldsOnly) {
  std::array<uint8_t, 128> rec{};
  // Every byte holds its own offset, so a byte that ends up in the wrong place shows where it came
  // from.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i);
  std::array<uint8_t, 128> swapped = rec;
  swap_LogRecord128(swapped.data());
  // Starting from a full copy makes the test cover the unlisted bytes too: they must come out
  // unmoved.
  std::array<uint8_t, 128> expected = rec;
  for (size_t off : {0, 24, 32, 40, 44, 48, 52, 68, 72, 76})
    for (int k = 0; k < 4; ++k) expected[off + k] = rec[off + 3 - k];
  for (size_t off : {56, 58, 64, 66, 80, 82}) {
    expected[off] = rec[off + 1];
    expected[off + 1] = rec[off];
  }
  EXPECT_EQ(swapped, expected);
  // testSizeMB stays as received
  for (int k = 36; k < 40; ++k) EXPECT_EQ(swapped[k], rec[k]);
  // The swap is its own inverse, so a second call has to restore the record.
  swap_LogRecord128(swapped.data());
  EXPECT_EQ(swapped, rec);
}

TEST(LogRecord, ConvertedFieldsRead) {
  Rec128 r;
  r.no(0x01020304).capacity(0xA0B0C0D0u).le32(lr128::testSizeMB, 4000).port(0x1234).sector(4096).usb(0x0951, 0x1666);
  LOG_RECORD_128 c = LOG_RECORD_128::from_stored(r.data());
  EXPECT_EQ(c.logNo(), 0x01020304u);
  EXPECT_EQ(c.capacity(), 0xA0B0C0D0u);
  EXPECT_EQ(c.testSizeMB(), 4000u);
  EXPECT_EQ(c.portNo(), 0x1234);
  EXPECT_EQ(c.sectorSize(), 4096);
  EXPECT_EQ(c.VID(), 0x0951);
  EXPECT_EQ(c.PID(), 0x1666);
  // The date is not set here; 22 comes from the builder's default, and this reader gives the
  // stored two digits without adding 2000.
  EXPECT_EQ(c.year(), 22);
  // the stored record is not changed by the conversion of its copy
  EXPECT_EQ(r.b[0], 0x01);
}

TEST(LogRecord, TargetTextStopsAtTheField) {
  Rec128 r;
  // Exactly 40 characters, leaving no room for a closing zero, so the reader has to stop by
  // length.
  r.text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
  LOG_RECORD_128 c = LOG_RECORD_128::from_stored(r.data());
  EXPECT_EQ(c.targetText().size(), 40u);
  EXPECT_TRUE(c.targetText_fills_field());
  Rec256 s;
  for (size_t i = 216; i < 256; ++i) s.b[i] = 'x';
  EXPECT_EQ(LOG_RECORD_256::from_stored(s.data()).targetText(), std::string(40, 'x'));
}

TEST(LogRecord, StoredNumbersAndDates) {
  Rec128 a;
  a.no(41).date(22, 8, 18, 1, 2, 3);
  Rec256 b;
  b.no(41).date(23, 12, 31, 1, 2, 3);
  // The flag selects the layout: false reads the number high byte first, true reads it low byte
  // first, as the bytes checked below show.
  EXPECT_EQ(stored_log_number(a.data(), false), 41u);
  EXPECT_EQ(stored_log_number(b.data(), true), 41u);
  put_stored_log_number(a.b.data(), false, 0x01020304);
  EXPECT_EQ(a.b[0], 0x01);
  EXPECT_EQ(a.b[3], 0x04);
  put_stored_log_number(b.b.data(), true, 0x01020304);
  EXPECT_EQ(b.b[0], 0x04);
  EXPECT_EQ(b.b[3], 0x01);
  LogDate d = stored_log_date(b.data(), true);
  // Unlike the record's own year reader, this one returns the full year: 23 becomes 2023.
  EXPECT_EQ(d.year, 2023);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_LT(compare_log_dates({2022, 8, 18}, {2022, 8, 19}), 0);
  EXPECT_GT(compare_log_dates({2023, 1, 1}, {2022, 12, 31}), 0);
  EXPECT_EQ(compare_log_dates({2022, 8, 18}, {2022, 8, 18}), 0);
}

TEST(LogRecord, Families) {
  for (int c : {1, 4, 5, 6, 9, 10, 29, 71, 72, 73, 84, 85}) EXPECT_TRUE(is_log_copy_family(uint8_t(c))) << c;
  for (int c : {0, 2, 3, 7, 8, 11, 30, 86}) EXPECT_FALSE(is_log_copy_family(uint8_t(c))) << c;
  EXPECT_TRUE(is_log_h_test(87, false));
  // Code 87 is the one code here whose family depends on the layout: it counts as an H test in
  // 128-byte records but not in 256-byte ones.
  EXPECT_FALSE(is_log_h_test(87, true));
  for (int c : {14, 15, 32, 38, 74}) EXPECT_TRUE(is_log_h_test(uint8_t(c), true)) << c;
  EXPECT_TRUE(is_log_cd_function(54) && is_log_cd_function(63) && is_log_cd_function(67));
  EXPECT_TRUE(is_log_cd_format_function(55) && is_log_cd_format_function(64));
  EXPECT_TRUE(is_log_burn_in(22) && is_log_burn_in(23) && !is_log_burn_in(24));
  EXPECT_TRUE(is_log_capacity_check(16) && is_log_capacity_check(17) && !is_log_capacity_check(18));
}
