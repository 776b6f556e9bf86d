// The device-information listing, byte for byte, from built blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_window/device_info.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a device-information block in one vector: an 8-byte header, then count records of
// record_size zeroed bytes. The header is big-endian, with the count in bytes 0 and 1, the record
// size in bytes 2 and 3 and the type in byte 4. BlockBuilder(1, 3, 96) gives 8 + 3 * 96 = 296
// bytes starting 00 03 00 60 01. The setters index straight into the vector, so i must be below
// count and a field must end inside its record.
struct BlockBuilder {
  Bytes bytes;
  size_t size;
  BlockBuilder(uint8_t type, uint16_t count, uint16_t record_size)
      : bytes(8 + size_t(count) * record_size), size(record_size) {
    bytes[0] = uint8_t(count >> 8);
    bytes[1] = uint8_t(count);
    bytes[2] = uint8_t(record_size >> 8);
    bytes[3] = uint8_t(record_size);
    bytes[4] = type;
  }
  uint8_t* rec(int i) { return bytes.data() + 8 + size_t(i) * size; }
  void u8(int i, size_t off, uint8_t v) { rec(i)[off] = v; }
  void be16(int i, size_t off, uint16_t v) {
    rec(i)[off] = uint8_t(v >> 8);
    rec(i)[off + 1] = uint8_t(v);
  }
  // The highest byte goes first: 2000000 is 0x001E8480 and is stored as 00 1E 84 80.
  void be32(int i, size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) rec(i)[off + k] = uint8_t(v >> (24 - 8 * k));
  }
  void le16(int i, size_t off, uint16_t v) {
    rec(i)[off] = uint8_t(v);
    rec(i)[off + 1] = uint8_t(v >> 8);
  }
  // The lowest byte goes first: 12345 is 0x3039 and is stored as 39 30 00 00.
  void le32(int i, size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) rec(i)[off + k] = uint8_t(v >> (8 * k));
  }
  // Copies exactly n bytes and adds no terminator, so a text may contain NULs and may fill its
  // field to the end.
  void raw(int i, size_t off, const char* s, size_t n) { std::memcpy(rec(i) + off, s, n); }
  // Passes the real size of the vector, not the size the header implies, so a test can change the
  // header and claim more records than are there.
  DEVICE_INFO_BLOCK block(bool same_order = false) const {
    return DEVICE_INFO_BLOCK(bytes.data(), bytes.size(), same_order);
  }
};

// LISTINGS uses this string in its initializers, so RULE has to stay above it: globals of one
// source file are initialized from top to bottom.
const std::string RULE = std::string(118, '=') + "\r\n";

// An SD card as the machine describes it, in the given byte order.
void sd_card(BlockBuilder& b, int i, uint8_t kind, uint32_t sectors, uint32_t serial, uint16_t year, uint8_t month,
             uint8_t mid, const char* oem2, const char* name5, uint8_t r1, uint8_t r2, bool little) {
  b.u8(i, 0, 3);
  b.u8(i, 1, kind);
  b.be32(i, 8, sectors);
  // Just the serial and the year follow the machine's byte order; the sector count and the sector
  // size are big-endian either way.
  if (little) {
    b.le32(i, 28, serial);
    b.le16(i, 32, year);
  } else {
    b.be32(i, 28, serial);
    b.be16(i, 32, year);
  }
  b.u8(i, 34, month);
  b.u8(i, 35, mid);
  b.raw(i, 36, oem2, 2);
  b.raw(i, 38, name5, 5);
  b.u8(i, 44, r1);
  b.u8(i, 45, r2);
  // This field ends at byte 48, so an SD record must be at least 48 bytes long.
  b.be16(i, 46, 512);
}

// One stick in full and two slots where the status byte is enough: 0 lists as not existing, and 7
// has no wording of its own and is printed as a number.
BlockBuilder usb_block() {
  BlockBuilder b(1, 3, 96);
  b.u8(0, 0, 3);
  b.be16(0, 4, 0x0781);
  b.be16(0, 6, 0x5567);
  b.raw(0, 8, "4C530001230101117183", 20);
  b.be32(0, 52, 31116288);
  b.be16(0, 64, 512);
  b.raw(0, 66, "SanDisk", 7);
  b.raw(0, 74, "Cruzer Blade", 12);
  b.raw(0, 90, "1.00", 4);
  b.u8(1, 0, 0);
  b.u8(2, 0, 7);
  return b;
}

// One card for each kind from 0 to 3. Kind 1 gets the plain columns, 2 adds (MMC), 3 adds (eMMC),
// and 0 ends after the capacity although its other fields are filled. The first name is split into
// two literals because "\016" would be one octal escape; apart, they give the five bytes S, L,
// NUL, 1, 6, listed as "SL 16".
BlockBuilder sd_block() {
  BlockBuilder b(2, 4, 64);
  sd_card(b, 0, 1, 15523840, 12345, 2019, 7, 3, "SD",
          "SL\0"
          "16",
          8, 0, false);
  // Serial 4000000000 is above the signed 32-bit range, so it has to be printed as unsigned. The
  // control byte 7 in the OEM text comes out as a blank.
  sd_card(b, 1, 2, 4000000, 4000000000u, 2015, 12, 21, "\x07x", "MMC04", 1, 12, false);
  sd_card(b, 2, 0, 2000000, 777, 2020, 1, 5, "AB", "CDEFG", 1, 0, false);
  sd_card(b, 3, 3, 2000000, 0, 0, 0, 0, "\0\0", "EM\0\0\0", 0, 0, false);
  return b;
}

BlockBuilder cf_block() {
  BlockBuilder b(3, 2, 88);
  b.u8(0, 0, 3);
  b.be32(0, 8, 2000000);
  b.be16(0, 12, 512);
  b.raw(0, 20, "123456789012", 12);
  b.raw(0, 40, "HDX 7.08", 8);
  b.raw(0, 48, "SanDisk SDCFXPS-032G", 20);
  b.u8(1, 0, 2);
  return b;
}

// Type 4 has no columns, so the heading line is left out, and a device with status 3 is listed
// with the type number. The bad device keeps its usual text whatever the type.
BlockBuilder type4_block() {
  BlockBuilder b(4, 2, 16);
  b.u8(0, 0, 3);
  b.u8(1, 0, 1);
  return b;
}

struct ListingCase {
  const char* name;
  BlockBuilder (*make)();
  std::string expected;
};

const ListingCase LISTINGS[] = {
    {"empty", [] { return BlockBuilder(1, 0, 96); },
     "Device Quantity = 0\r\n"
     " No. Capacity(Sector)     VID   PID    serialNo                                  Vendor    Product           "
     "Version\r\n" +
         RULE},
    {"usb", usb_block,
     "Device Quantity = 3\r\n"
     " No. Capacity(Sector)     VID   PID    serialNo                                  Vendor    Product           "
     "Version\r\n" +
         RULE +
         "  1  14.8GB(31116288)     0781h 5567h  4C530001230101117183                      SanDisk   Cruzer Blade    "
         "  1.00\r\n"
         "  2  Not Exist !\r\n"
         "  3   Unknown device status ! status=7\r\n"},
    {"sd", sd_block,
     "Device Quantity = 4\r\n"
     " No. Capacity(Sector)     MID OID  Name   Revision  YearMonth Serial No.\r\n" +
         RULE +
         "  1  7.40GB(15523840)    [003, SD, SL 16, 8.0  ]    2019-07   12345       \r\n"
         "  2  1.91GB(4000000)     [021,  x, MMC04, 1.12 ]    2015-12   4000000000   (MMC)\r\n"
         "  3  976MB(2000000)      \r\n"
         "  4  976MB(2000000)      [000,   , EM   , 0.0  ]    0000-00   0            (eMMC)\r\n"},
    {"cf", cf_block,
     "Device Quantity = 2\r\n"
     " CF  CapacityInSector      Model                                     Version   Serial No.\r\n" +
         RULE +
         "  1  976MB(2000000)        SanDisk SDCFXPS-032G                      HDX 7.08  123456789012        \r\n"
         "  2  Bad device !\r\n"},
    {"unknown type", type4_block,
     "Device Quantity = 2\r\n" + RULE +
         "  1   Unknown device type ! type=4\r\n"
         "  2  Bad device !\r\n"},
};

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, IsByteForByte) {
  const BlockBuilder b = GetParam().make();
  EXPECT_EQ(make_device_info_text(b.block()), GetParam().expected);
}

// Test names may hold just letters, digits and underscores, so "unknown type" becomes
// "unknown_type".
INSTANTIATE_TEST_SUITE_P(Blocks, Listing, ::testing::ValuesIn(LISTINGS), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (c == ' ') c = '_';
  return n;
});

struct CapacityCase {
  uint32_t sectors;
  uint16_t bytes_per_sector;
  const char* expected;
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

// The column is padded to 20 characters, and longer text is kept whole, as the 21 characters of
// the last case show. 31116288 * 512 / 2^30 = 14.84 prints one decimal and 4000000 * 512 / 2^30 =
// 1.907 prints two, while 2000000 * 512 / 2^20 = 976.56 is cut to 976MB, not rounded. The product
// in the last case needs more than 32 bits.
TEST_P(Capacity, Column) {
  std::string line;
  append_capacity_text(line, GetParam().sectors, GetParam().bytes_per_sector);
  EXPECT_EQ(line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Capacity,
                         ::testing::Values(CapacityCase{31116288, 512, "14.8GB(31116288)    "},
                                           CapacityCase{2000000, 512, "976MB(2000000)      "},
                                           CapacityCase{4000000, 512, "1.91GB(4000000)     "},
                                           CapacityCase{0, 512, "0MB(0)              "},
                                           CapacityCase{4294967295u, 4096, "16384.0GB(4294967295)"}));

// Stands in for the ID check of the window: true means the serial was seen before. It logs each
// question in asked, repeats included, so a test can also prove which cards were never looked up.
class Checker : public SerialChecker {
 public:
  std::vector<uint32_t> asked;
  std::vector<uint32_t> seen;
  bool check_and_add_ID(uint32_t serial) override {
    asked.push_back(serial);
    for (uint32_t s : seen)
      if (s == serial) return true;
    seen.push_back(serial);
    return false;
  }
};

// Both byte orders must give the same text, so the records are built with the order that block()
// then announces.
TEST(SdMachineListing, MarksTheSecondCardOfARepeatedSerial) {
  for (bool little : {false, true}) {
    BlockBuilder b(2, 3, 64);
    b.bytes[4] = 1;  // an SD machine lists SD columns whatever the type byte says
    sd_card(b, 0, 1, 15523840, 12345, 2019, 7, 3, "SD",
            "SL\0"
            "16",
            8, 0, little);
    sd_card(b, 1, 1, 15523840, 12345, 2019, 7, 3, "SD",
            "SL\0"
            "16",
            8, 0, little);
    sd_card(b, 2, 0, 2000000, 12345, 2019, 7, 3, "SD",
            "SL\0"
            "16",
            8, 0, little);
    Checker checker;
    std::vector<uint16_t> repeats;
    EXPECT_EQ(make_sd_device_info_text(b.block(little), &checker, repeats),
              "Device Quantity = 3\r\n"
              " No. Capacity(Sector)     MID OID  Name   Revision  YearMonth Serial No.\r\n" +
                  RULE +
                  "  1  7.40GB(15523840)    [003, SD, SL 16, 8.0  ]    2019-07   12345       \r\n"
                  "  2  7.40GB(15523840)    [003, SD, SL 16, 8.0  ]    2019-07   12345        ===> WARNING !  "
                  "Repeat Serial Number !\r\n"
                  "  3  976MB(2000000)      \r\n")
        << little;
    EXPECT_EQ(checker.asked, (std::vector<uint32_t>{12345, 12345}));  // kind 0 is not looked up
    EXPECT_EQ(repeats, (std::vector<uint16_t>{2}));
  }
}

TEST(SdMachineListing, WithoutACheckerNothingRepeats) {
  BlockBuilder b(2, 2, 64);
  sd_card(b, 0, 1, 2000000, 5, 2019, 7, 3, "SD", "ABCDE", 1, 0, false);
  sd_card(b, 1, 1, 2000000, 5, 2019, 7, 3, "SD", "ABCDE", 1, 0, false);
  std::vector<uint16_t> repeats;
  const std::string text = make_sd_device_info_text(b.block(), nullptr, repeats);
  EXPECT_EQ(text.find("WARNING"), std::string::npos);
  EXPECT_TRUE(repeats.empty());
}

// All 1100 cards share serial 99. The first is new and ports 2 to 1100 repeat it, but the list
// keeps the earliest ports and stops at 2 to 1025, which is 1024 entries.
TEST(SdMachineListing, RepeatPortsStopAtTheListSize) {
  const uint16_t n = 1100;
  BlockBuilder b(2, n, 48);
  for (int i = 0; i < n; ++i) {
    b.u8(i, 0, 3);
    b.u8(i, 1, 1);
    b.be32(i, 28, 99);
  }
  Checker checker;
  std::vector<uint16_t> repeats;
  make_sd_device_info_text(b.block(), &checker, repeats);
  ASSERT_EQ(repeats.size(), REPEAT_PORTS_MAX);
  EXPECT_EQ(repeats.front(), 2);
  EXPECT_EQ(repeats.back(), 1025);
}

// The arrays hold the same card twice: serial 12345 = 0x3039 at offset 28 and year 2019 = 0x07E3
// at offset 32, once with the low byte first and once with the high byte first.
TEST(SdSerial, FollowsTheMachineByteOrder) {
  const uint8_t le[48] = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,    0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x30, 0, 0, 0xE3, 0x07};
  const uint8_t be[48] = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x39, 0x07, 0xE3};
  EXPECT_EQ(get_sd_serial_number(DEVICE_INFO_RECORD(le, sizeof le, true)), 12345u);
  EXPECT_EQ(get_sd_serial_number(DEVICE_INFO_RECORD(be, sizeof be, false)), 12345u);
  EXPECT_EQ(DEVICE_INFO_RECORD(le, sizeof le, true).machine16(32), 2019);
  EXPECT_EQ(DEVICE_INFO_RECORD(be, sizeof be, false).machine16(32), 2019);
  uint8_t kind0[48] = {};
  std::memcpy(kind0, le, sizeof kind0);
  // With kind 0 the serial reads as 0 even though its bytes are still there.
  kind0[1] = 0;
  EXPECT_EQ(get_sd_serial_number(DEVICE_INFO_RECORD(kind0, sizeof kind0, true)), 0u);
}

TEST(Block, RecordsPastTheDeliveredBytesAreNotListed) {
  BlockBuilder b = usb_block();
  b.bytes[1] = 200;  // the count claims far more records than arrived
  const std::string text = make_device_info_text(b.block());
  // rfind with position 0 can match just at the start, so this is a prefix test. The quantity line
  // repeats the header's claim of 200, while the rows end with the third record, the last one that
  // arrived.
  EXPECT_EQ(text.rfind("Device Quantity = 200\r\n", 0), 0u);
  EXPECT_NE(text.find("  3   Unknown device status ! status=7\r\n"), std::string::npos);
  EXPECT_EQ(text.find("  4  "), std::string::npos);
}

// Five bytes are less than the 8-byte header, yet they hold the count, so the quantity line still
// says 2 and no row follows.
TEST(Block, AShortBlockListsNothing) {
  const uint8_t head[5] = {0, 2, 0, 96, 1};
  const std::string text = make_device_info_text(DEVICE_INFO_BLOCK(head, sizeof head, false));
  EXPECT_EQ(text.rfind("Device Quantity = 2\r\n", 0), 0u);
  EXPECT_EQ(text.find("  1  "), std::string::npos);
}

}  // namespace
