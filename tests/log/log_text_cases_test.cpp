// Awkward records whose lines were compared, byte for byte, between the line
// writer and the printf formatting it replaced (a million generated records
// of each size gave the same bytes); these are the cases worth keeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_text.h"

namespace {
// One run of bytes laid over the zero record. Multi-byte numbers must be spelled in the byte order
// of the layout: 512 bytes per sector is "0200" at offset 82 of a 128-byte record, but "0002" at
// offset 84 of a 256-byte one.
struct Patch {
  size_t offset;
  const char* hex;  // bytes written at offset into a zero record, as stored
};
// A record described only by its nonzero bytes, together with its complete line. Whatever no patch
// sets stays zero, which is why most lines show number 0000001, date 2000-00-00 and port 0000.
struct Case {
  const char* name;
  // Either 128 or 256. It sets the length of the buffer and also selects the layout, since the
  // test passes true only for 256.
  size_t size;
  // Applied in order, so where two patches overlap the later one wins. Each must end inside the
  // record: the 40 text bytes at offset 216 of a 256-byte record reach exactly its last byte.
  std::vector<Patch> patches;
  // The whole line including its trailing blanks, because the capacity cell is filled up to 20
  // columns even when nothing follows. An editor or script that trims blanks inside these literals
  // breaks the cases. As a C string it ends at its first zero byte, so it cannot describe a line
  // that contains one.
  const char* expected;
};

const Case kCases[] = {
    {"the highest record number is wider than seven digits", 128,
     {{0, "ffffffff"}, {14, "01"}, {82, "0200"}},
     "4294967296 2000-00-00 00:00:00  0000  PASS            COPY(DATA,0KB)                         00:00          0KB(0)              "},
    {"date fields above 99 widen their columns", 128,
     {{4, "ff"}, {5, "c8"}, {6, "ff"}, {7, "ff"}, {8, "64"}, {9, "80"}, {14, "00"}},
     "0000001 2255-200-255 255:100:128  0000  PASS            NOTHING                                00:00           (0)                "},
    {"a failure address pushes the function to the right", 128,
     {{14, "01"}, {62, "05"}, {40, "ee6b2800"}, {82, "0200"}, {32, "00000800"}},
     "0000001 2000-00-00 00:00:00  0000  FAIL(LBA:4000000000)COPY(DATA,1.0MB)                       00:00          0KB(0)              "},
    {"a job time of more than nine columns pushes the capacity", 128,
     {{14, "0b"}, {52, "ffffffff"}, {24, "00000001"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            QUICK ERASE                        1193046:28:15          0KB(1)              "},
    {"bytes per sector 0 gives single blanks", 256,
     {{15, "01"}, {48, "3930000000000000"}, {24, "6300000000000000"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY(DATA, )                                             00:00           (99)               "},
    {"one byte a sector and the largest sector size", 128,
     {{14, "05"}, {32, "ffffffff"}, {82, "0001"}, {24, "ffffffff"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY+COMPARE(DATA,4095.9MB)            00:00          4095.9MB(4294967295)"},
    {"a 64-bit capacity wider than the capacity cell", 256,
     {{15, "04"}, {24, "ffffffffffffffff"}, {84, "0002"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COMPARE(DATA,0KB)                                        00:00          8796093022207.9GB(18446744073709551615)"},
    {"speeds above 10000 MB a second in gigabytes", 256,
     {{15, "0f"}, {91, "32"}, {60, "ffffffff"}, {64, "ffffff7f"}, {84, "0010"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            H5 TEST(50%) W:8191.9G/S R:16383.9G/S                    00:00          0KB(0)              "},
    {"an H test on one byte a sector shows K/S with blanks in front", 128,
     {{14, "0e"}, {60, "00"}, {44, "00000001"}, {82, "0001"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            H3 TEST(100%) R:   0K/S                00:00          0KB(0)              "},
    {"a 128-byte H test above 100 percent without a size names a size label", 128,
     {{14, "0f"}, {60, "ff"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            H5 TEST(1MB) W:0.00M/S R:0.00M/S       00:00          0KB(0)              "},
    {"a 256-byte H test above 100 percent with sector size 0 counts 2048 a megabyte", 256,
     {{15, "20"}, {91, "ff"}, {48, "0538000000000000"}, {105, "04"}, {106, "03"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            USB Signal + H6 TEST + Format(7MB) W:  R:                00:00           (0)                "},
    {"a 256-byte burn-in failure address wider than eight hex digits", 256,
     {{15, "16"}, {20, "00"}, {22, "07"}, {23, "03"}, {40, "ab89674523010000"}, {92, "ffffffff"}, {96, "04000000"}, {100, "ffffffff"}},
     "0000001 2000-00-00 00:00:00  0000  ERROR           BURN IN(100%)                                            00:00           (0)                Loop:4294967296(Read Loop:5), Read Err at 123456789ABh, Error Count 4294967295, "},
    {"a 128-byte burn-in failure address 0 keeps eight digits", 128,
     {{14, "17"}, {62, "02"}, {63, "05"}, {40, "00000000"}, {68, "00000000"}, {72, "ffffffff"}},
     "0000001 2000-00-00 00:00:00  0000  ERROR           BURN IN(COPY+COMPARE)                  00:00           (0)                Loop:1(Read Loop:4294967296), Error Code 2, Err at 00000000h, Error Count 0, "},
    {"a burn-in state above 5 is shown by its number", 128,
     {{14, "16"}, {62, "00"}, {63, "c8"}, {60, "00"}},
     "0000001 2000-00-00 00:00:00  0000  (200)           BURN IN(100%)                          00:00           (0)                Loop:1(Read Loop:1), LogStatus=200, Err at 00000000h, Error Count 0, "},
    {"CRC64 with both halves at their largest", 128,
     {{14, "1d"}, {60, "07"}, {48, "ffffffff"}, {44, "00000000"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            CRC64(7,0KB)=[FFFFFFFF00000000]        00:00          0KB(0)              "},
    {"a function code above 89 has no name of the table", 256,
     {{15, "ff"}, {22, "30"}},
     "0000001 2000-00-00 00:00:00  0000  Bad Device      Function(255)                                            00:00           (0)                "},
    {"CID characters outside 33 to 126 are written as blanks", 128,
     {{14, "01"}, {13, "02"}, {88, "ff20007f41422122434445a0ffffffff"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY(DATA,0KB)                         00:00          0KB(0)              [255,  , AB!\",4.3   ]  2255-15   1145413887   CID: FF 20 00 7F 41 42 21 22 43 44 45 A0 FF FF FF FF"},
    {"an MMC CID takes the year from 1997", 128,
     {{14, "04"}, {13, "05"}, {88, "1500004d4d433132330a12345678f0ff"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COMPARE(DATA,0KB)                      00:00          0KB(0)              [021,  ,MMC12,0.10  ]  1997-15   305419896    CID: 15 00 00 4D 4D 43 31 32 33 0A 12 34 56 78 F0 FF"},
    {"an ATA text filling its field gets the further text in front", 128,
     {{14, "01"}, {13, "03"}, {88, "41414141414141414141414141414141414141414141414141414141414141414141414141414141"}, {64, "3132333435363738393a3b3c3d3e3f40"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY(DATA,0KB)                         00:00          0KB(0)              [123456789:;<=>?@AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA]"},
    {"a USB target text filling its field is not cut", 256,
     {{15, "01"}, {14, "09"}, {80, "cdab"}, {82, "0100"}, {216, "7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e"}, {84, "0002"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY(DATA,0KB)                                           00:00          0KB(0)              ABCDh 0001h [~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~]"},
    {"a text byte above 127 is written as it is", 256,
     {{15, "01"}, {14, "01"}, {216, "e9e8ff00"}, {84, "0002"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY(DATA,0KB)                                           00:00          0KB(0)              0000h 0000h [\xE9""\xE8""\xFF""]"},
    {"a capacity check shows the real size unless marked 0x22", 128,
     {{14, "10"}, {17, "21"}, {62, "26"}, {32, "00001000"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  FAIL(LBA:0)     CAPACITY CHECK                         00:00          0KB(0)                Real Size=2.0MB"},
    {"a 256-byte failure address above 32 bits in decimal", 256,
     {{15, "04"}, {22, "02"}, {40, "ffffffffffffffff"}},
     "0000001 2000-00-00 00:00:00  0000  FAIL(LBA:18446744073709551615)COMPARE(DATA, )                                          00:00           (0)                "},
    {"a CD function with a CD sector size from the error count", 128,
     {{14, "36"}, {72, "ffffffff"}, {76, "12340800"}, {32, "00000800"}, {82, "0200"}},
     "0000001 2000-00-00 00:00:00  0000  PASS            COPY USB(CDROM)(CD:8191.9GB,USB:1.0MB)    00:00          0KB(0)              "},
};

// Turns a case into the raw bytes the line writer receives. Offsets are not checked against the
// record length, so a patch that runs past the end would write outside the vector.
std::vector<uint8_t> build(const Case& c) {
  // The zero fill matters to the expected texts: an unset sector size, for example, turns every
  // size into a single blank.
  std::vector<uint8_t> record(c.size, 0);
  for (const Patch& p : c.patches) {
    const std::string hex = p.hex;
    // Takes two digits at a time, so "0200" at offset 82 sets byte 82 to 0x02 and byte 83 to 0x00.
    // Testing i + 1 keeps an empty string out of the loop and ignores a single digit left at the
    // end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      record[p.offset + i / 2] = uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return record;
}
}  // namespace

// Compares complete lines rather than parts, so a shifted column or a lost blank fails as surely
// as a wrong number.
TEST(LogTextAwkwardCases, LinesStayByteForByte) {
  for (const Case& c : kCases) {
    // A fresh record for each case, so no bytes carry over from the case before.
    std::vector<uint8_t> record = build(c);
    // The case name is printed on failure, since the line alone rarely tells which rule was being
    // tested.
    EXPECT_EQ(convert_To_Text(record.data(), c.size == 256), c.expected) << c.name;
  }
}
