// Exact texts of log records: the small texts, then whole lines of 128- and
// 256-byte records for every function group, target, result and burn-in state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_text.h"
#include "record_builders.h"

namespace {
// Fills a cell on the right up to w columns. Longer text is returned whole, just as the line
// writer lets a long cell push the rest of the line along.
std::string pad(std::string s, size_t w) {
  // The comparison also guards the subtraction: both sizes are unsigned, so w - s.size() would
  // wrap to a huge count for a text longer than the cell.
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}
// The counterpart for right-aligned cells, used for the time: "02:05" in 9 columns gets 4 blanks
// in front. Longer text is again left whole.
std::string right(std::string s, size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}
// The start of a line for a record whose number, date and port were left at the builders'
// defaults. It is 33 characters long, so a change to those defaults must be made here as well.
const std::string kHead = "0000001 2022-08-18 10:20:30  0003";
// Assembles an expected line from bare cell texts, so the tables below need not count blanks. The
// function cell is the only width that differs between layouts: 35 columns for 128-byte records
// and 53 for 256-byte ones.
std::string line(size_t function_width, const std::string& result, const std::string& function,
                 const std::string& time, const std::string& cap, const std::string& details,
                 const std::string& head = kHead) {
  // With the 33-character head, the result starts at column 35 and the function at 51. For a width
  // of 35 the time ends before column 95, the capacity starts at 105 and the details at 125. The
  // details are not padded, so a record without any ends in the blanks of its capacity cell.
  return head + "  " + pad(result, 16) + pad(function, function_width) + right(time, 9) + "          " +
         pad(cap, 20) + details;
}
// Exactly the 40 characters of the target text field, for records whose text has no closing zero.
const std::string k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
}  // namespace

// The worked examples of the small texts.
TEST(LogText, TimeTexts) {
  // Hours appear only from 3600 seconds on and are not padded, while minutes and seconds keep two
  // digits.
  EXPECT_EQ(seconds_to_text(0), "00:00");
  EXPECT_EQ(seconds_to_text(59), "00:59");
  EXPECT_EQ(seconds_to_text(3599), "59:59");
  EXPECT_EQ(seconds_to_text(3600), "1:00:00");
  // The largest 32-bit value: 1193046 hours take 4294965600 seconds, and the remaining 1695 are 28
  // minutes and 15 seconds.
  EXPECT_EQ(seconds_to_text(4294967295u), "1193046:28:15");
}

TEST(LogText, SizeTexts) {
  // A sector size of 0 gives a single blank, not an empty text and not a zero size.
  EXPECT_EQ(sectors_to_size_text(100, 0), " ");
  EXPECT_EQ(sectors_to_size_text(1, 512), "0KB");
  EXPECT_EQ(sectors_to_size_text(2, 512), "1KB");
  EXPECT_EQ(sectors_to_size_text(2048, 512), "1.0MB");
  // Digits are cut off, not rounded: 3000 sectors of 512 bytes are 1500KB or 1.46MB, shown as
  // 1.4MB.
  EXPECT_EQ(sectors_to_size_text(3000, 512), "1.4MB");
  EXPECT_EQ(sectors_to_size_text(9999u * 2048, 512), "9999.0MB");
  // Megabytes are kept up to 9999 and gigabytes begin at 10000: 10000 / 1024 is 9.76, cut to 9.7.
  // This is why 1024MB elsewhere in these tests reads 1024.0MB and not 1.0GB.
  EXPECT_EQ(sectors_to_size_text(10000u * 2048, 512), "9.7GB");
  EXPECT_EQ(sectors_to_size_text(1, 65535), "63KB");
  // sectors times bytes per sector beyond 32 bits
  EXPECT_EQ(sectors_to_size_text(4294967295u, 4096), "16383.9GB");
  // 8589934592 is 2 to the power 33, a sector count that no longer fits in 32 bits.
  EXPECT_EQ(sectors64_to_size_text(8589934592ull, 512), "4096.0GB");
  EXPECT_EQ(sectors64_to_size_text(0, 0), " ");
}

TEST(LogText, SpeedTexts) {
  // Here too the blank is for sector size 0 alone; a speed of zero on a valid sector size has a
  // text of its own on the next line.
  EXPECT_EQ(rate_to_speed_text(100, 0), " ");
  EXPECT_EQ(rate_to_speed_text(0, 512), "0.00M/S");
  // Half a kilobyte is cut to 0 and right-aligned in four columns. A measured but tiny speed
  // therefore looks different from no speed at all, which is 0.00M/S.
  EXPECT_EQ(rate_to_speed_text(1, 512), "   0K/S");
  EXPECT_EQ(rate_to_speed_text(1000, 512), " 500K/S");
  EXPECT_EQ(rate_to_speed_text(2048, 512), "1.00M/S");
  // Decimals shrink as the number grows: two below 10, one at 10.0 and none at 100, which keeps
  // the text seven characters wide. The value is cut as well, from 1.4648 to 1.46.
  EXPECT_EQ(rate_to_speed_text(3000, 512), "1.46M/S");
  EXPECT_EQ(rate_to_speed_text(20480, 512), "10.0M/S");
  EXPECT_EQ(rate_to_speed_text(204800, 512), " 100M/S");
  EXPECT_EQ(rate_to_speed_text(9999u * 2048, 512), "9999M/S");
  EXPECT_EQ(rate_to_speed_text(10240u * 2048, 512), "10.0G/S");
  // The product of both arguments needs far more than 32 bits. 4294967295 sectors of 65535 bytes
  // come to just under 262140 gigabytes, and the text simply grows wider.
  EXPECT_EQ(rate_to_speed_text(4294967295u, 65535), "262139.9G/S");
}

TEST(LogText, FunctionNames) {
  EXPECT_EQ(log_function_name(0), "NOTHING");
  // Code 39 has an entry in the table, so its number is part of the name itself and not the
  // fallback used from 90 on.
  EXPECT_EQ(log_function_name(39), "NULL(39)");
  EXPECT_EQ(log_function_name(89), "NSA ERASE");
  EXPECT_EQ(log_function_name(90), "Function(90)");
  EXPECT_EQ(log_function_name(255), "Function(255)");
  // An array of 90 pointers with too few initializers would end in null entries without any
  // compile error; this loop catches that.
  for (int i = 0; i < 90; ++i) EXPECT_NE(log_function_names[i], nullptr) << i;
}

TEST(LogText, DecodeSdCid) {
  // The date sits in bytes 13 and 14, here 0x01 and 0x6A. The low half of the first and the high
  // half of the second form 0x16, which is 22 and gives 2022; the last half byte, 0xA, is month
  // 10.
  const uint8_t c[16] = {0x03, 'S', 'D', 'S', 'U', '1', '6', 'G', 0x80, 0x12, 0x34, 0x56, 0x78, 0x01, 0x6A, 0x01};
  CID_INFO info;
  decode_CID(CID_KIND_SD, c, info);
  EXPECT_EQ(info.MID, 3);
  EXPECT_EQ(info.OID[0], 'S');
  EXPECT_EQ(info.OID[1], 'D');
  // Built with an explicit length, so the check does not depend on a zero after the name.
  EXPECT_EQ(std::string(info.name, 5), "SU16G");
  // One byte holds both parts of the revision: 0x80 splits into 8 and 0.
  EXPECT_EQ(info.revisionMajor, 8);
  EXPECT_EQ(info.revisionMinor, 0);
  // Bytes 9 to 12, high byte first.
  EXPECT_EQ(info.serial, 0x12345678u);
  EXPECT_EQ(info.year, 2022);
  EXPECT_EQ(info.month, 10);
}

TEST(LogText, DecodeMmcCid) {
  // The same 16 bytes as an SD card but divided differently: the name has six characters instead
  // of five, which moves the revision to byte 9 and the serial number to bytes 10 to 13.
  const uint8_t c[16] = {0x15, 0x00, 'M', 'M', 'M', 'C', '0', '4', 'G', 0x12, 0, 0, 0x01, 0x01, 0x39, 0x00};
  CID_INFO info;
  decode_CID(CID_KIND_MMC, c, info);
  EXPECT_EQ(info.MID, 0x15);
  // The two OID characters come out in the reverse of their stored order: 'M' is byte 2 and the
  // zero is byte 1. For an SD card they keep their order.
  EXPECT_EQ(info.OID[0], 'M');
  EXPECT_EQ(info.OID[1], 0);
  EXPECT_EQ(std::string(info.name, 6), "MMC04G");
  EXPECT_EQ(info.revisionMajor, 1);
  EXPECT_EQ(info.revisionMinor, 2);
  EXPECT_EQ(info.serial, 257u);
  // Byte 14 holds the whole date. 0x39 is month 3 and year 9, counted from 1997, which gives 2006.
  EXPECT_EQ(info.year, 2006);
  EXPECT_EQ(info.month, 3);
}

TEST(LogText, WorkedLine128) {
  Rec128 r;
  // Of the three times, a COPY shows the second: 125 seconds become 02:05 and the 300 do not
  // appear. 2097152 sectors of 512 bytes are 1024.0MB, the capacity of 15728640 sectors is
  // 7680.0MB, and the stored number 41 is shown as 42.
  r.no(41).fn(1).target(1).data(2097152).capacity(15728640).times(300, 125, 0).usb(0x0951, 0x1666).text("ABC123");
  EXPECT_EQ(convert_To_Text(r.data(), false),
            "0000042 2022-08-18 10:20:30  0003  PASS            COPY(DATA,1024.0MB)                    02:05"
            "          7680.0MB(15728640)  0951h 1666h [ABC123]");
}

TEST(LogText, WorkedLine256) {
  Rec256 r;
  // The same values as in the 128-byte example, so the two lines may differ only by the 18 extra
  // columns of the function cell. Target 9 counts as USB in this layout.
  r.no(41).fn(1).target(9).data(2097152).capacity(15728640).times(300, 125, 0).usb(0x0951, 0x1666).text("ABC123");
  EXPECT_EQ(convert_To_Text(r.data(), true),
            "0000042 2022-08-18 10:20:30  0003  PASS            COPY(DATA,1024.0MB)                  "
            "                    02:05          7680.0MB(15728640)  0951h 1666h [ABC123]");
}

// States the columns as plain numbers, independent of the line helper above, so a mistake shared
// by the helper and the tables would still show up here.
TEST(LogText, ColumnsOfBothLayouts) {
  Rec128 a;
  a.fn(1).target(1).text("X");
  std::string l = convert_To_Text(a.data(), false);
  EXPECT_EQ(l.find("PASS"), 35u);
  EXPECT_EQ(l.find("COPY"), 51u);
  // The time is right-aligned, so its end is the fixed position: adding the 5 characters of 00:00
  // gives the column just after it.
  EXPECT_EQ(l.find("00:00") + 5, 95u);
  EXPECT_EQ(l.find("0KB(0)"), 105u);
  EXPECT_EQ(l.find("0000h"), 125u);
  Rec256 b;
  b.fn(1).target(1).text("X");
  l = convert_To_Text(b.data(), true);
  // Everything up to the function stays put; from the time on, each position is 18 higher than in
  // the 128-byte line.
  EXPECT_EQ(l.find("COPY"), 51u);
  EXPECT_EQ(l.find("00:00") + 5, 113u);
  EXPECT_EQ(l.find("0KB(0)"), 123u);
  EXPECT_EQ(l.find("0000h"), 143u);
}

// A 128-byte record with the bare text of each cell. Padding is left to the line helper, so cells
// are written here without their blanks.
struct Case128 {
  const char* name;
  Rec128 rec;
  // The time column depends on the function. With times of 1, 2 and 3 seconds, copies (6, 84) show
  // the second, compare (9) the third, copy with compare (10, 85) the sum 5, and COPY(T) (71) the
  // first.
  std::string result, function, time, cap, details;
  // Has a default so that rows can leave it out; only a row that changes the number, date or port
  // has to give its own.
  std::string head = kHead;
};

// In burn-in rows the state normally decides the result cell: 0 is START, 2 to 5 are ERROR and
// higher states appear as their number. Result 1 still wins over an error state and gives User
// Abort, and state 1 falls back to the ordinary result texts.
TEST(LogText, Lines128) {
  const uint8_t sd_cid[16] = {0x03, 'S', 'D', 'S', 'U', '1', '6', 'G', 0x80, 0x12, 0x34, 0x56, 0x78, 0x01, 0x6A, 0x01};
  const uint8_t mmc_cid[16] = {0x15, 0x00, 'M', 'M', 'M', 'C', '0', '4', 'G', 0x12, 0, 0, 0x01, 0x01, 0x39, 0x00};
  // The length must be given because the data is binary: the MMC bytes have a zero at index 1,
  // where a plain C string would end.
  std::string sd(reinterpret_cast<const char*>(sd_cid), 16), mmc(reinterpret_cast<const char*>(mmc_cid), 16);
  std::string odd_name = sd;
  // Damages the second and third name characters, bytes 4 and 5. 0x7F is shown as a blank in the
  // name, while the CID dump behind it still prints 7F.
  odd_name[4] = char(0x7F);
  odd_name[5] = ' ';
  // The rows using this text store loops of 2 and 4; both are counted from zero and shown one
  // higher.
  const std::string burn = "Loop:3(Read Loop:5), ";
  // Several rows differ in one value to fix a single rule. The WP mark follows bit 4 for COPY but
  // bit 0 for COPY+COMPARE, and bit 3 turns it into P.WP. The CD sector size is the low half of
  // the third loops value: 0x00010800 gives 2048, so 1000 sectors are 1.9MB. ATA text gets the
  // further text in front only when it fills its 40 characters, byte 64 is not zero and the
  // function is no burn-in.
  std::vector<Case128> cases = {
      {"copy usb", Rec128().fn(1).target(1).data(2048).times(300, 125, 0).usb(0x0951, 0x1666).text("SN1"),
       "PASS", "COPY(DATA,1.0MB)", "02:05", "0KB(0)", "0951h 1666h [SN1]"},
      {"copy +WP", Rec128().fn(1).wp(0x10).mode(1).data(2048).times(0, 59, 0), "PASS", "COPY+WP(Partition,1.0MB)",
       "00:59", "0KB(0)", ""},
      {"copy +P.WP", Rec128().fn(1).wp(0x18).mode(1).data(2048), "PASS", "COPY+P.WP(Partition,1.0MB)", "00:00",
       "0KB(0)", ""},
      {"copy mode 7", Rec128().fn(1).wp(0).mode(7).data(2048), "PASS", "COPY(7,1.0MB)", "00:00", "0KB(0)", ""},
      {"copy bit 0 no mark", Rec128().fn(1).wp(0x01).data(2048), "PASS", "COPY(DATA,1.0MB)", "00:00", "0KB(0)", ""},
      {"copy+compare +P.WP usb 40",
       Rec128().fn(5).wp(0x09).mode(2).data(2048).times(9, 100, 200).target(7).usb(1, 2).text(k40),
       "PASS", "COPY+COMPARE+P.WP(Whole,1.0MB)", "05:00", "0KB(0)", "0001h 0002h [" + k40 + "]"},
      {"copy+compare bit 4 no mark", Rec128().fn(5).wp(0x10).data(2048), "PASS", "COPY+COMPARE(DATA,1.0MB)",
       "00:00", "0KB(0)", ""},
      {"copy+wp name", Rec128().fn(84).wp(0x19).data(2048).times(1, 2, 3), "PASS", "COPY+WP(DATA,1.0MB)", "00:02",
       "0KB(0)", ""},
      {"copy+compare+wp time", Rec128().fn(85).data(2048).times(1, 2, 3), "PASS", "COPY+COMPARE+WP(DATA,1.0MB)",
       "00:05", "0KB(0)", ""},
      {"Copy 6", Rec128().fn(6).times(1, 2, 3), "PASS", "Copy(DATA,0KB)", "00:02", "0KB(0)", ""},
      {"Compare 9", Rec128().fn(9).times(1, 2, 3), "PASS", "Compare(DATA,0KB)", "00:03", "0KB(0)", ""},
      {"Copy+Compare 10", Rec128().fn(10).times(1, 2, 3), "PASS", "Copy+Compare(DATA,0KB)", "00:05", "0KB(0)", ""},
      {"COPY(T) run time", Rec128().fn(71).times(1, 2, 3), "PASS", "COPY(T)(DATA,0KB)", "00:01", "0KB(0)", ""},
      {"compare sd size mismatch", Rec128().fn(4).times(0, 0, 3700).result(17).target(2).text(sd).capacity(15728640),
       "Size Not Match", "COMPARE(DATA,0KB)", "1:01:40", "7680.0MB(15728640)",
       "[003,SD,SU16G,8.0   ]  2022-10   305419896    CID: 03 53 44 53 55 31 36 47 80 12 34 56 78 01 6A 01"},
      {"sd odd name characters", Rec128().fn(0).target(2).text(odd_name), "PASS", "NOTHING", "00:00", "0KB(0)",
       "[003,SD,S  6G,8.0   ]  2022-10   305419896    CID: 03 53 44 53 7F 20 36 47 80 12 34 56 78 01 6A 01"},
      {"mmc", Rec128().fn(0).target(5).text(mmc), "PASS", "NOTHING", "00:00", "0KB(0)",
       "[021,M ,MMC04,1.2   ]  2006-03   257          CID: 15 00 4D 4D 4D 43 30 34 47 12 00 00 01 01 39 00"},
      {"crc64", Rec128().fn(29).data(2048).speeds(0x89ABCDEF, 0x01234567).times(61, 5, 5), "PASS",
       "CRC64(DATA,1.0MB)=[0123456789ABCDEF]", "01:01", "0KB(0)", ""},
      {"cd", Rec128().fn(54).loops(0, 1000, 0x00010800).data(4096).times(7, 1, 1), "PASS",
       "COPY USB(CDROM)(CD:1.9MB,USB:2.0MB)", "00:07", "0KB(0)", ""},
      {"cd compare", Rec128().fn(67).loops(0, 1000, 2048).data(4096), "PASS", "COMPARE USB(CDROM)(CD:1.9MB,USB:2.0MB)",
       "00:00", "0KB(0)", ""},
      {"cd format", Rec128().fn(55).loops(0, 1000, 2048).capacity(15728640), "PASS",
       "COPY USB(CDROM)+Format(CD:1.9MB,Format USB:7680.0MB)", "00:00", "7680.0MB(15728640)", ""},
      {"cd format 64", Rec128().fn(64).loops(0, 2048, 512).capacity(2048), "PASS",
       "COPY+COMP(CDROM)+Format(CD:1.0MB,Format USB:1.0MB)", "00:00", "1.0MB(2048)", ""},
      {"h3 low read speed", Rec128().fn(14).mode(0).speeds(20480, 7).result(64), "Low R.Speed",
       "H3 TEST(100%) R:10.0M/S", "00:00", "0KB(0)", ""},
      {"h3 over capacity", Rec128().fn(14).mode(10).result(38), "Over Capacity", "H3 TEST(10%) R:0.00M/S", "00:00",
       "0KB(0)", ""},
      {"h5 low write speed", Rec128().fn(15).mode(50).speeds(204800, 3000).result(65), "Low W.Speed",
       "H5 TEST(50%) W:1.46M/S R: 100M/S", "00:00", "0KB(0)", ""},
      {"h6 size label", Rec128().fn(32).mode(111).result(38), "Over Capacity", "H6 TEST(100MB) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"h6 label out of table", Rec128().fn(32).mode(150).result(39), "Low Capacity",
       "H6 TEST(1MB) W:0.00M/S R:0.00M/S", "00:00", "0KB(0)", ""},
      {"h2 tested MB", Rec128().fn(74).mode(120).le32(lr128::testSizeMB, 4000).speeds(1, 1).result(39).fail(1234),
       "FAIL(LBA:1234)", "H2 TEST(4000MB) W:   0K/S R:   0K/S", "00:00", "0KB(0)", ""},
      {"h2 low read code not h3", Rec128().fn(74).mode(1).result(64), "FAIL(LBA:0)", "H2 TEST(1%) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"mediacheck fail", Rec128().fn(38).mode(200).result(7), "FAIL(7)", "MediaCheck#1(0MB) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"mediacheck pass", Rec128().fn(38).mode(100), "PASS", "MediaCheck#1(100%) W:0.00M/S R:0.00M/S", "00:00",
       "0KB(0)", ""},
      {"h2+format is h-test", Rec128().fn(87).mode(100), "PASS", "H2+FORMAT(100%) W:0.00M/S R:0.00M/S", "00:00",
       "0KB(0)", ""},
      {"burn in write error", Rec128().fn(22).status(2).result(3).loops(2, 4, 7).fail(0xABCD).times(65, 0, 0),
       "ERROR", "BURN IN(100%)", "01:05", "0KB(0)", "Loop:3(Write), Err at 0000ABCDh, Error Count 7, "},
      {"burn in percent", Rec128().fn(22).mode(30).status(2).loops(2, 4, 7).fail(0xABCD), "ERROR", "BURN IN(30%)",
       "00:00", "0KB(0)", "Loop:3(Write), Err at 0000ABCDh, Error Count 7, "},
      {"burn in read error", Rec128().fn(23).status(3).loops(2, 4, 7).fail(0xABCD), "ERROR", "BURN IN(COPY+COMPARE)",
       "00:00", "0KB(0)", burn + "Read Err at 0000ABCDh, Error Count 7, "},
      {"burn in compare error", Rec128().fn(23).status(4).loops(2, 4, 7).fail(0xABCD), "ERROR",
       "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", burn + "Compare Err at 0000ABCDh, Error Count 7, "},
      {"burn in error code", Rec128().fn(23).status(5).result(9).loops(2, 4, 7).fail(0xABCD), "ERROR",
       "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", burn + "Error Code 9, Err at 0000ABCDh, Error Count 7, "},
      {"burn in other status", Rec128().fn(23).status(7).result(9).loops(2, 4, 7).fail(0xABCD), "(7)",
       "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", burn + "LogStatus=7, Err at 0000ABCDh, Error Count 7, "},
      {"burn in user abort", Rec128().fn(23).status(1).result(1).loops(2, 4, 7), "User Abort", "BURN IN(COPY+COMPARE)",
       "00:00", "0KB(0)", burn + "END, Error Count 7, "},
      {"burn in abort in error state", Rec128().fn(22).status(3).result(1).loops(2, 4, 7).fail(0xABCD), "User Abort",
       "BURN IN(100%)", "00:00", "0KB(0)", burn + "Read Err at 0000ABCDh, Error Count 7, "},
      {"burn in ended with errors", Rec128().fn(23).status(1).result(2).fail(99).loops(2, 4, 7), "FAIL(LBA:99)",
       "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", burn + "END, Error Count 7, "},
      {"burn in normal end", Rec128().fn(23).status(1).result(0).target(1).usb(0xAB, 0xCD).text("S").loops(2, 4, 7),
       "PASS", "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", "00ABh 00CDh [S]"},
      {"burn in started", Rec128().fn(22).status(0).target(1).usb(0xAB, 0xCD).text("S"), "START", "BURN IN(100%)",
       "00:00", "0KB(0)", "00ABh 00CDh [S]"},
      {"capacity check", Rec128().fn(16).data(2048), "PASS", "CAPACITY CHECK", "00:00", "0KB(0)", "  Real Size=1.0MB"},
      {"capacity check fail", Rec128().fn(17).data(4096).result(2).fail(5).target(1).usb(1, 2).text("Q"),
       "FAIL(LBA:5)", "A2 FAKE PICKER", "00:00", "0KB(0)", "0001h 0002h [Q]  Real Size=2.0MB"},
      {"capacity check no real size", Rec128().fn(17).data(2048).mark(0x22), "PASS", "A2 FAKE PICKER", "00:00",
       "0KB(0)", ""},
      {"ata extra text", Rec128().fn(1).target(3).text(k40).bytes(64, std::string("CF-EXTRA\0", 9)), "PASS",
       "COPY(DATA,0KB)", "00:00", "0KB(0)", "[CF-EXTRA" + k40 + "]"},
      {"ata extra text full 16", Rec128().fn(1).target(3).text(k40).bytes(64, "0123456789ABCDEF"), "PASS",
       "COPY(DATA,0KB)", "00:00", "0KB(0)", "[0123456789ABCDEF" + k40 + "]"},
      {"ata no extra when byte 64 zero", Rec128().fn(1).target(3).text(k40).bytes(65, "XYZ"), "PASS", "COPY(DATA,0KB)",
       "00:00", "0KB(0)", "[" + k40 + "]"},
      {"ata burn-in no extra", Rec128().fn(22).status(0).target(3).text(k40).bytes(64, "EXTRA"), "START",
       "BURN IN(100%)", "00:00", "0KB(0)", "[" + k40 + "]"},
      {"ata short text", Rec128().fn(1).target(3).text("CF 8GB").bytes(64, "X"), "PASS", "COPY(DATA,0KB)", "00:00",
       "0KB(0)", "[CF 8GB]"},
      {"low speed P", Rec128().fn(1).mark(0x50).result(5), "Low Speed", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"low speed Q", Rec128().fn(1).mark(0x51).result(5), "Low Speed", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"low speed mark but pass", Rec128().fn(1).mark(0x51).result(0), "PASS", "COPY(DATA,0KB)", "00:00", "0KB(0)",
       ""},
      {"low speed mark but abort", Rec128().fn(1).mark(0x51).result(1), "User Abort", "COPY(DATA,0KB)", "00:00",
       "0KB(0)", ""},
      {"low speed code not in 128", Rec128().fn(1).result(80).fail(3), "FAIL(LBA:3)", "COPY(DATA,0KB)", "00:00",
       "0KB(0)", ""},
      {"bad device", Rec128().fn(11).result(48), "Bad Device", "QUICK ERASE", "00:00", "0KB(0)", ""},
      {"unsigned fail address", Rec128().fn(11).result(2).fail(0xFFFFFFF0u), "FAIL(LBA:4294967280)", "QUICK ERASE",
       "00:00", "0KB(0)", ""},
      {"function 90", Rec128().fn(90).times(4, 0, 0), "PASS", "Function(90)", "00:04", "0KB(0)", ""},
      {"function 39", Rec128().fn(39), "PASS", "NULL(39)", "00:00", "0KB(0)", ""},
      {"other target types", Rec128().fn(0).target(4).usb(1, 2).text("T"), "PASS", "NOTHING", "00:00", "0KB(0)", ""},
      {"target 6", Rec128().fn(0).target(6).text("T"), "PASS", "NOTHING", "00:00", "0KB(0)", ""},
      {"big numbers", Rec128().no(0xFFFFFFFFu).port(1234).fn(0).capacity(0xFFFFFFFFu).sector(4096), "PASS", "NOTHING",
       "00:00", "16383.9GB(4294967295)", "", "4294967296 2022-08-18 10:20:30  1234"},
      {"sector size 0", Rec128().fn(1).sector(0).capacity(77), "PASS", "COPY(DATA, )", "00:00", " (77)", ""},
  };
  // Rows share no state, so one can be added, moved or removed freely. Marks 0x50 and 0x51 turn a
  // failure into Low Speed, but leave PASS and User Abort as they are.
  for (const Case128& c : cases) {
    // The expected line is built with cells that grow when needed, so rows with a text wider than
    // its cell, such as FAIL(LBA:4294967280), go through the same check.
    EXPECT_EQ(convert_To_Text(c.rec.data(), false), line(35, c.result, c.function, c.time, c.cap, c.details, c.head))
        << c.name;
  }
}

// The counterpart for 256-byte records. It has no head of its own, so its rows must keep the
// builder's default number, date and port.
struct Case256 {
  const char* name;
  Rec256 rec;
  std::string result, function, time, cap, details;
};

// Shows where the larger layout departs from the smaller one: results 80 and 81 mean Low Speed by
// themselves, targets 2, 3 and 5 print no details, and function 87 is no longer written as an H
// test with percentage and speeds.
TEST(LogText, Lines256) {
  // Both loop counts are stored as 0 in the rows that use this text, so each is shown as 1.
  const std::string burn = "Loop:1(Read Loop:1), ";
  // Wide values are chosen on purpose. 70000 and 10000 seconds add up to 80000, shown as 22:13:20,
  // which 16 bits could not hold; the address 123456789h needs more than 32 bits. In H tests a
  // percentage above 100 shows the tested size instead, so 4194304 sectors give 2048MB. A capacity
  // check shows the real size only after a failure, and byte 17 has no influence on that here.
  std::vector<Case256> cases = {
      {"copy usb 9", Rec256().fn(1).target(9).data(2048).times(300, 125, 0).usb(0x0951, 0x1666).text("SN1"), "PASS",
       "COPY(DATA,1.0MB)", "02:05", "0KB(0)", "0951h 1666h [SN1]"},
      {"usb 1 and 40 chars", Rec256().fn(0).target(1).usb(1, 2).text(k40), "PASS", "NOTHING", "00:00", "0KB(0)",
       "0001h 0002h [" + k40 + "]"},
      {"usb 7", Rec256().fn(0).target(7).usb(0xFFFF, 0x10).text("Z"), "PASS", "NOTHING", "00:00", "0KB(0)",
       "FFFFh 0010h [Z]"},
      {"no sd details", Rec256().fn(0).target(2).text("x"), "PASS", "NOTHING", "00:00", "0KB(0)", ""},
      {"no ata details", Rec256().fn(0).target(3).text("x"), "PASS", "NOTHING", "00:00", "0KB(0)", ""},
      {"no mmc details", Rec256().fn(0).target(5).text("x"), "PASS", "NOTHING", "00:00", "0KB(0)", ""},
      {"64-bit capacity", Rec256().fn(0).capacity(8589934592ull), "PASS", "NOTHING", "00:00", "4096.0GB(8589934592)",
       ""},
      {"copy+compare +WP u32 times", Rec256().fn(5).wp(0x01).data(2048).times(1, 70000, 10000), "PASS",
       "COPY+COMPARE+WP(DATA,1.0MB)", "22:13:20", "0KB(0)", ""},
      {"copy +P.WP partition", Rec256().fn(1).wp(0x18).mode(1).data(2048), "PASS", "COPY+P.WP(Partition,1.0MB)",
       "00:00", "0KB(0)", ""},
      {"copy mode 9", Rec256().fn(73).mode(9).data(4096).times(8, 1, 1), "PASS", "COPY+COMP(T)(9,2.0MB)", "00:08",
       "0KB(0)", ""},
      {"64-bit data size", Rec256().fn(1).mode(2).data(8589934592ull), "PASS", "COPY(Whole,4096.0GB)", "00:00",
       "0KB(0)", ""},
      {"crc64", Rec256().fn(29).data(2048).speeds(0x89ABCDEF, 0x01234567).times(61, 5, 5), "PASS",
       "CRC64(DATA,1.0MB)=[0123456789ABCDEF]", "01:01", "0KB(0)", ""},
      {"cd", Rec256().fn(63).loops(0, 1000, 0x00010800).data(4096), "PASS", "COPY+COMP(CDROM)(CD:1.9MB,USB:2.0MB)",
       "00:00", "0KB(0)", ""},
      {"cd format", Rec256().fn(64).loops(0, 1000, 2048).capacity(15728640), "PASS",
       "COPY+COMP(CDROM)+Format(CD:1.9MB,Format USB:7680.0MB)", "00:00", "7680.0MB(15728640)", ""},
      {"h3 usb signal format 0%", Rec256().fn(14).variant(4, 3).percent(0).speeds(2048, 1), "PASS",
       "USB Signal + H3 TEST + Format(0%) R:1.00M/S", "00:00", "0KB(0)", ""},
      {"h5 format", Rec256().fn(15).variant(4, 0).percent(50).speeds(2048, 20480).result(65), "Low W.Speed",
       "H5 TEST + Format(50%) W:10.0M/S R:1.00M/S", "00:00", "0KB(0)", ""},
      {"h2 other variant", Rec256().fn(74).variant(4, 1).percent(100), "PASS", "H2 TEST(100%) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"h2 tested size", Rec256().fn(74).variant(1, 0).percent(101).data(4194304), "PASS",
       "H2 TEST(2048MB) W:0.00M/S R:0.00M/S", "00:00", "0KB(0)", ""},
      {"h6 sector size 0", Rec256().fn(32).percent(200).sector(0).data(4096).result(39), "Low Capacity",
       "H6 TEST(2MB) W:  R: ", "00:00", " (0)", ""},
      {"mediacheck", Rec256().fn(38).percent(7).result(12), "FAIL(12)", "MediaCheck#1(7%) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"h2+format not h-test", Rec256().fn(87).percent(50), "PASS", "H2+FORMAT", "00:00", "0KB(0)", ""},
      {"low speed 80", Rec256().fn(1).result(80), "Low Speed", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"low speed 81", Rec256().fn(1).result(81), "Low Speed", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"size not match", Rec256().fn(1).result(17), "Size Not Match", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"bad device", Rec256().fn(1).result(48), "Bad Device", "COPY(DATA,0KB)", "00:00", "0KB(0)", ""},
      {"over capacity h6", Rec256().fn(32).percent(1).result(38), "Over Capacity", "H6 TEST(1%) W:0.00M/S R:0.00M/S",
       "00:00", "0KB(0)", ""},
      {"low read speed h3", Rec256().fn(14).percent(1).result(64), "Low R.Speed", "H3 TEST(1%) R:0.00M/S", "00:00",
       "0KB(0)", ""},
      {"64-bit fail address", Rec256().fn(1).result(2).fail(0x123456789ull), "FAIL(LBA:4886718345)", "COPY(DATA,0KB)",
       "00:00", "0KB(0)", ""},
      {"burn in 64-bit address", Rec256().fn(22).status(2).result(2).loops(0, 0, 5).fail(0x123456789ull), "ERROR",
       "BURN IN(100%)", "00:00", "0KB(0)", "Loop:1(Write), Err at 123456789h, Error Count 5, "},
      {"burn in read error", Rec256().fn(23).status(3).loops(0, 0, 5).fail(0x10), "ERROR", "BURN IN(COPY+COMPARE)",
       "00:00", "0KB(0)", burn + "Read Err at 00000010h, Error Count 5, "},
      {"burn in compare error", Rec256().fn(23).status(4).loops(0, 0, 5).fail(0x10), "ERROR", "BURN IN(COPY+COMPARE)",
       "00:00", "0KB(0)", burn + "Compare Err at 00000010h, Error Count 5, "},
      {"burn in error code", Rec256().fn(23).status(5).result(40).loops(0, 0, 5).fail(0x10), "ERROR",
       "BURN IN(COPY+COMPARE)", "00:00", "0KB(0)", burn + "Error Code 40, Err at 00000010h, Error Count 5, "},
      {"burn in status 6", Rec256().fn(23).status(6).loops(0, 0, 5).fail(0x10), "(6)", "BURN IN(COPY+COMPARE)",
       "00:00", "0KB(0)", burn + "LogStatus=6, Err at 00000010h, Error Count 5, "},
      {"burn in end", Rec256().fn(22).mode(40).status(1).result(1).loops(0, 0, 5), "User Abort", "BURN IN(40%)",
       "00:00", "0KB(0)", burn + "END, Error Count 5, "},
      {"burn in start usb", Rec256().fn(22).status(0).target(9).usb(1, 2).text("B"), "START", "BURN IN(100%)",
       "00:00", "0KB(0)", "0001h 0002h [B]"},
      {"capacity check pass no real size", Rec256().fn(16).data(2048), "PASS", "CAPACITY CHECK", "00:00", "0KB(0)",
       ""},
      {"capacity check fail real size", Rec256().fn(16).data(8589934592ull).result(2).fail(1), "FAIL(LBA:1)",
       "CAPACITY CHECK", "00:00", "0KB(0)", "  Real Size=4096.0GB"},
      {"capacity check 17 with mark byte", Rec256().fn(17).data(2048).result(3).fail(1).u8(17, 0x22), "FAIL(LBA:1)",
       "A2 FAKE PICKER", "00:00", "0KB(0)", "  Real Size=1.0MB"},
      {"function 200", Rec256().fn(200).times(3, 0, 0), "PASS", "Function(200)", "00:03", "0KB(0)", ""},
  };
  for (const Case256& c : cases) {
    // The width of 53 has to go together with the true that selects the 256-byte layout; the head
    // is left at its default.
    EXPECT_EQ(convert_To_Text(c.rec.data(), true), line(53, c.result, c.function, c.time, c.cap, c.details))
        << c.name;
  }
}

// Guards against cutting the function text to its cell: the text must appear whole and the time
// cell must follow it directly.
TEST(LogText, LongFunctionTextPushesTheRest) {
  Rec128 r;
  // 8 times 2048 sectors of 512 bytes make the 8.0MB of the text, and 1000 CD sectors of 2048
  // bytes make 1.9MB.
  r.fn(64).loops(0, 1000, 2048).capacity(8u * 2048);  // 52 characters, more than 35
  std::string l = convert_To_Text(r.data(), false);
  std::string f = "COPY+COMP(CDROM)+Format(CD:1.9MB,Format USB:8.0MB)";
  // Column 51 is where the function starts, and the 9 added characters are the complete time cell:
  // four blanks and 00:00. The capacity behind it is left out of the comparison.
  EXPECT_EQ(l.substr(51, f.size() + 9), f + "    00:00");
}
