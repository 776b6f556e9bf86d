// Log record text: every piece of the line and of the viewer's cells. Each
// line is written into one buffer by typed appends (decimal and hex writers,
// padding), so a record costs no formatting engine and no temporary texts.
#include "log/log_text.h"

#include <cstring>

#include "common/size_label.h"

// Indexed directly by the function code of a record, so the order is fixed and a removed entry
// would rename all later jobs. Unused codes keep a NULL(n) entry to hold their place; codes above
// 89 are caught before the lookup.
const char* const log_function_names[90] = {
    "NOTHING", "COPY", "TEST COPY", "VERIFY", "COMPARE", "COPY+COMPARE", "Copy", "Test Copy", "Verify",
    "Compare", "Copy+Compare", "QUICK ERASE", "FULL ERASE", "DoD ERASE", "H3 TEST", "H5 TEST",
    "CAPACITY CHECK", "A2 FAKE PICKER", "CAPACITY CHECK METHOD 3", "CAPACITY CHECK METHOD 4",
    "MEASURE SPEED", "SHOW DEVICE INFO", "BURN IN", "BURN IN(COPY+COMPARE)", "FORMAT AUTO", "FORMAT FAT16",
    "FORMAT FAT32", "VERIFY+FORMAT", "CHECK VIRUS", "CRC64", "COPY FILES FAT TO FAT",
    "COPY FILES ISO9660 TO FAT", "H6 TEST", "DEVICE_INFO", "COMPARE FILES FAT TO FAT",
    "COMPARE FILES ISO9660 TO FAT", "COPY_AUDIO_WAV_TO_FAT_WAVE", "COPY_AUDIO_WAV_TO_FAT_MP3", "MediaCheck#1",
    "NULL(39)", "NULL(40)", "NULL(41)", "NULL(42)", "NULL(43)", "NULL(44)", "DoD ERASE+VERIFY",
    "3-PASS ERASE", "7-PASS ERASE", "35-PASS ERASE", "NULL(49)", "NULL(50)", "NULL(51)", "NULL(52)",
    "DELETE", "COPY USB(CDROM)", "COPY USB(CDROM)+Format", "NULL(56)", "NULL(57)", "FORMAT exFAT",
    "FORMAT NTFS", "NULL(60)", "COPY+COMP+RESTORE", "COPY+COMP+ERASE", "COPY+COMP(CDROM)",
    "COPY+COMP(CDROM)+Format", "COPY USB to USB(CDROM)", "COPY+COMP USB to USB(CDROM)",
    "COMPARE USB(CDROM)", "Delete USB", "NULL(69)", "BMB21-2007 ERASE", "COPY(T)", "COMPARE(T)",
    "COPY+COMP(T)", "H2 TEST", "H2 WRITE", "AH2", "AH2 WRITE", "AH2 VERIFY", "USB SIGNAL",
    "SET WRITE PROTECT", "RELEASE WRITE PROTECT", "SHOW PROTECT INFO", "SHOW", "COPY+WP",
    "COPY+COMPARE+WP", "H2 VERIFY", "H2+FORMAT", "Check USB Information", "NSA ERASE"};

namespace {

// A binary megabyte, 1024 * 1024 bytes.
constexpr uint64_t kMB = 1048576;

// Appends into a fixed buffer; what does not fit is cut, never written past it.
class Text {
 public:
  // Borrows the buffer and adds no terminating zero: the text is the first n_ bytes, and data()
  // must be used together with size().
  Text(char* buffer, size_t capacity) : p_(buffer), cap_(capacity) {}
  size_t size() const { return n_; }
  const char* data() const { return p_; }
  std::string str() const { return std::string(p_, n_); }

  void put(char c) {
    if (n_ < cap_) p_[n_++] = c;
  }
  void put(const char* s, size_t length) {
    // n_ never exceeds cap_, so the subtraction cannot wrap; every append has to keep that rule.
    if (length > cap_ - n_) length = cap_ - n_;
    std::memcpy(p_ + n_, s, length);
    n_ += length;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  // Bytes up to the first zero, never past width.
  void put_bounded(const uint8_t* s, size_t width) {
    // memchr stops at width, so a field without a zero is taken whole and nothing after it is
    // read.
    const void* zero = std::memchr(s, 0, width);
    put(reinterpret_cast<const char*>(s), zero ? size_t(static_cast<const uint8_t*>(zero) - s) : width);
  }
  // Decimal, right-aligned in width with fill ("%4lu" with ' ', "%02lu" with '0').
  void dec(uint64_t v, size_t width = 0, char fill = ' ') {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    size_t k = 0;
    // The loop body runs once even for 0, which prints as "0". Digits come out lowest first and
    // are written back in reverse.
    do {
      digits[k++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    // width is a minimum: 7 with width 4 gives three fill characters, while 12345 is written in
    // full.
    for (size_t i = k; i < width; ++i) put(fill);
    while (k) put(digits[--k]);
  }
  void dec2(uint64_t v) { dec(v, 2, '0'); }
  // Upper-case hexadecimal with at least min_digits digits ("%08lX").
  void hex(uint64_t v, size_t min_digits) {
    static const char kHex[] = "0123456789ABCDEF";
    // 64 bits are 16 digits of 4 bits.
    char digits[16];
    size_t k = 0;
    do {
      digits[k++] = kHex[v & 0xF];
      v >>= 4;
    } while (v);
    for (size_t i = k; i < min_digits; ++i) put('0');
    while (k) put(digits[--k]);
  }
  // Left-aligned field that began at start ("%-16s"): blanks up to its width.
  void pad_from(size_t start, size_t width) {
    while (n_ - start < width && n_ < cap_) p_[n_++] = ' ';
  }
  // Right-aligned field that began at start ("%9s"): moved right, blanks before.
  void align_right_from(size_t start, size_t width) {
    // For "05:30" in a width of 9, length is 5 and shift is 4: the text moves four places right
    // and blanks fill the gap. A text already as wide as the field is left alone.
    const size_t length = n_ - start;
    if (length >= width) return;
    size_t shift = width - length;
    // Near the end of the buffer the shift shrinks to the room left, so the move stays inside it.
    if (shift > cap_ - n_) shift = cap_ - n_;
    // Source and target overlap whenever the shift is shorter than the text, hence memmove.
    std::memmove(p_ + start + shift, p_ + start, length);
    std::memset(p_ + start, ' ', shift);
    n_ += shift;
  }

 private:
  char* p_;
  size_t cap_;
  size_t n_ = 0;
};

// A Text with its own room; the small texts of the viewer's cells use one.
template <size_t N>
class TextBuffer : public Text {
 public:
  // The base is built before buffer_, which is fine because it just keeps the address. For the
  // same reason the object is passed on by reference: a copy's p_ would still point at the first
  // buffer.
  TextBuffer() : Text(buffer_, N) {}

 private:
  char buffer_[N];
};

// Control bytes, blanks and bytes from 127 up become a blank, so a binary CID cannot break the
// line's layout.
char shown_char(uint8_t c) { return (c > 32 && c < 127) ? char(c) : ' '; }

void put_function_name(Text& t, uint8_t code) {
  if (code > 89) {
    t.put("Function(");
    t.dec(code);
    t.put(')');
    return;
  }
  t.put(log_function_names[code]);
}

void put_seconds(Text& t, uint64_t seconds) {
  // Below an hour the form is mm:ss, from there on h:mm:ss with the hours unpadded: 59 gives
  // "00:59" and 3725 gives "1:02:05".
  if (seconds < 3600) {
    t.dec2(seconds / 60);
  } else {
    t.dec(seconds / 3600);
    t.put(':');
    t.dec2((seconds % 3600) / 60);
  }
  t.put(':');
  t.dec2(seconds % 60);
}

void put_size(Text& t, uint64_t sectors, uint16_t bytes_per_sector) {
  // A sector size of 0 would divide by zero below; a single blank stands for the unknown size.
  if (bytes_per_sector == 0) {
    t.put(' ');
    return;
  }
  // 2048 for 512-byte sectors. A 16-bit sector size leaves at least 16 here, so the later
  // divisions are sound.
  const uint64_t per_mb = kMB / bytes_per_sector;
  const uint64_t mb = sectors / per_mb;
  if (mb == 0) {
    // sectors < per_mb here, so the product stays small.
    t.dec(sectors * bytes_per_sector / 1024);
    t.put("KB", 2);
  } else if (mb < 10000) {
    // Cut, not rounded: 3000000 sectors of 512 bytes are 1464 MB with 1728 sectors over, and 1728
    // * 10 / 2048 gives "1464.8MB".
    t.dec(mb);
    t.put('.');
    t.dec((sectors % per_mb) * 10 / per_mb);
    t.put("MB", 2);
  } else {
    t.dec(mb / 1024);
    t.put('.');
    // Dividing by 103 keeps this to one digit, as the largest remainder, 1023, gives 9. 62333952
    // sectors of 512 bytes are 30436 MB, 29 GB with 740 MB over, shown as "29.7GB".
    t.dec((mb % 1024) / 103);
    t.put("GB", 2);
  }
}

void put_speed(Text& t, uint32_t sectors_per_second, uint16_t bytes_per_sector) {
  if (bytes_per_sector == 0) {
    t.put(' ');
    return;
  }
  // Widened before the multiplication, which could overflow 32 bits.
  const uint64_t b = uint64_t(sectors_per_second) * bytes_per_sector;
  const uint64_t m = b / kMB, f = b % kMB;
  // The forms are chosen so that speeds below 100 G/S take seven characters and line up. A speed
  // of 0 skips this branch and shows "0.00M/S".
  if (m == 0 && sectors_per_second > 0) {
    t.dec(b / 1024, 4);
    t.put("K/S", 3);
  } else if (m < 10) {
    // 10000 sectors of 512 bytes per second are 4 MB with 925696 bytes over; the two digits are 8
    // and 88 % 10, giving "4.88M/S".
    t.dec(m);
    t.put('.');
    t.dec(f * 10 / kMB);
    t.dec((f * 100 / kMB) % 10);
    t.put("M/S", 3);
  } else if (m < 100) {
    t.dec(m);
    t.put('.');
    t.dec(f * 10 / kMB);
    t.put("M/S", 3);
  } else if (m < 10000) {
    t.dec(m, 4);
    t.put("M/S", 3);
  } else {
    // Starts at 10000 M/S, where 10000 / 1024 is 9 and the remainder 784 / 103 is 7: " 9.7G/S".
    t.dec(m / 1024, 2);
    t.put('.');
    t.dec((m % 1024) / 103);
    t.put("G/S", 3);
  }
}

// Write-protect mark of a copy or copy-and-compare job.
const char* wp_mark(uint8_t code, uint8_t wp) {
  // The two jobs use different bits. Code 1 with wp 0x18 gives "+P.WP" and with 0x10 "+WP"; code 5
  // with 0x10 alone gives nothing.
  bool marked = (code == 1 && (wp & 0x10)) || (code == 5 && (wp & 0x01));
  if (!marked) return "";
  return (wp & 0x08) ? "+P.WP" : "+WP";
}

void put_copy_family(Text& t, uint8_t code, uint8_t wp, uint8_t mode, uint64_t size_sectors, uint16_t sector_size,
                     uint32_t writeSpeed, uint32_t readSpeed) {
  put_function_name(t, code);
  t.put(wp_mark(code, wp));
  switch (mode) {
    case 0: t.put("(DATA,"); break;
    case 1: t.put("(Partition,"); break;
    case 2: t.put("(Whole,"); break;
    default:
      // An unknown mode is shown as its number, so the record can still be told apart.
      t.put('(');
      t.dec(mode);
      t.put(',');
      break;
  }
  put_size(t, size_sectors, sector_size);
  t.put(')');
  // Code 29 keeps a 64-bit checksum in the two speed fields, high half first. Eight digits for
  // either half keep the zeros: 0x1 and 0xABCD give "=[000000010000ABCD]".
  if (code == 29) {
    t.put("=[");
    t.hex(writeSpeed, 8);
    t.hex(readSpeed, 8);
    t.put(']');
  }
}

void put_h_test_speeds(Text& t, uint8_t code, uint32_t writeSpeed, uint32_t readSpeed, uint16_t sectorSize) {
  // Code 14 shows its read speed alone.
  if (code != 14) {
    t.put("W:");
    put_speed(t, writeSpeed, sectorSize);
    t.put(' ');
  }
  t.put("R:");
  put_speed(t, readSpeed, sectorSize);
}

void put_cd(Text& t, uint8_t code, bool with_format, uint32_t cd_sectors, uint16_t cd_sector_size, uint64_t usb_sectors,
            uint16_t sectorSize) {
  put_function_name(t, code);
  // The CD and the USB side have their own sector sizes, so the two sizes are worked out
  // separately.
  t.put("(CD:");
  put_size(t, cd_sectors, cd_sector_size);
  t.put(with_format ? ",Format USB:" : ",USB:");
  put_size(t, usb_sectors, sectorSize);
  t.put(')');
}

void put_percent(Text& t, int percent) {
  t.put('(');
  // percent must not be negative, as the cast would turn it into a huge number.
  t.dec(uint64_t(percent));
  t.put("%)", 2);
}

// The function text of either layout; only the H tests differ between them.
template <typename Record, typename HTest>
void put_function(Text& t, const Record& r, bool record256, HTest put_h_test) {
  // Tests run from the range check through the families to the plain name. The families share no
  // codes, so a record takes one branch.
  const uint8_t code = r.functionCode();
  if (code > 89) return put_function_name(t, code);
  if (is_log_copy_family(code))
    return put_copy_family(t, code, r.wpFlags(), r.mode(), r.dataSize(), r.sectorSize(), r.writeSpeed(),
                           r.readSpeed());
  // The CD's sector count and sector size come from readLoop and errorCount, which have no counter
  // meaning in these jobs.
  if (is_log_cd_function(code))
    return put_cd(t, code, false, r.readLoop(), uint16_t(r.errorCount()), r.dataSize(), r.sectorSize());
  // The USB side shows the capacity of the whole device here, where the variant without format
  // shows dataSize.
  if (is_log_cd_format_function(code))
    return put_cd(t, code, true, r.readLoop(), uint16_t(r.errorCount()), r.capacity(), r.sectorSize());
  if (is_log_h_test(code, record256)) {
    // The layout's own callback writes the name and the tested amount; the speeds after it are
    // common to both.
    put_h_test(t, r);
    t.put(' ');
    return put_h_test_speeds(t, code, r.writeSpeed(), r.readSpeed(), r.sectorSize());
  }
  put_function_name(t, code);
  // Code 23 is also a burn-in but gets no percentage.
  if (code == 22) put_percent(t, r.mode() == 0 ? 100 : int(r.mode()));
}

void put_function_128(Text& t, const LOG_RECORD_128& record) {
  put_function(t, record, false, [](Text& out, const LOG_RECORD_128& r) {
    const uint8_t code = r.functionCode();
    // One byte carries three meanings: 0 is 100 percent, 1 to 100 a percentage, and above 100 a
    // size, either testSizeMB or a label from the table.
    const int p = r.mode() == 0 ? 100 : r.mode();
    put_function_name(out, code);
    if (p <= 100) {
      // Code 38 has no label form, so its MB value is shown even when it is 0.
      put_percent(out, p);
    } else if (code == 38 || r.testSizeMB() > 0) {
      out.put('(');
      out.dec(r.testSizeMB());
      out.put("MB)", 3);
    } else {
      out.put('(');
      // Labels start at mode 101, so 103 asks for label 2. The subtraction cannot go negative,
      // because p is above 100 here.
      out.put(get_sizeLabel(uint8_t(p - 101)));
      out.put(')');
    }
  });
}

void put_function_256(Text& t, const LOG_RECORD_256& record) {
  put_function(t, record, true, [](Text& out, const LOG_RECORD_256& r) {
    // Sub-variant 3 gives "USB Signal + name + Format", sub-variant 0 "name + Format"; other
    // combinations give the bare name.
    const bool with_format = r.testVariant() == 4 && (r.testSubVariant() == 3 || r.testSubVariant() == 0);
    if (with_format && r.testSubVariant() == 3) out.put("USB Signal + ");
    put_function_name(out, r.functionCode());
    if (with_format) out.put(" + Format");
    const int p = r.testPercent();
    if (p <= 100) {
      put_percent(out, p);
    } else {
      // dataSize is in sectors. With no sector size stored, 512-byte sectors are assumed: 4096000
      // sectors then show as "(2000MB)".
      const uint64_t per_mb = r.sectorSize() == 0 ? 2048 : kMB / r.sectorSize();
      out.put('(');
      out.dec(r.dataSize() / per_mb);
      out.put("MB)", 3);
    }
  });
}

// The checks shared by both layouts; low_speed is the layout's own mark.
void put_result(Text& t, uint8_t code, uint8_t result, uint8_t status, bool low_speed, uint64_t fail_address) {
  // The order of these tests is the rule. Code 38 comes first because its result numbers are its
  // own: a 1 here is "FAIL(1)", not "User Abort".
  if (code == 38) {
    if (result == 0) return t.put("PASS");
    t.put("FAIL(");
    t.dec(result);
    return t.put(')');
  }
  // Status 0 is a job just begun and wins over whatever result holds. Status 1 with a result other
  // than 1 falls through to the common checks below.
  if (is_log_burn_in(code)) {
    if (status == 0) return t.put("START");
    if (result == 1) return t.put("User Abort");
    if (status >= 2 && status <= 5) return t.put("ERROR");
    if (status >= 6) {
      t.put('(');
      t.dec(status);
      return t.put(')');
    }
  }
  if (result == 0) return t.put("PASS");
  if (result == 1) return t.put("User Abort");
  // Tested after 0 and 1, so a passed or aborted job keeps that text even when the low-speed mark
  // is set.
  if (low_speed) return t.put("Low Speed");
  if (result == 17) return t.put("Size Not Match");
  if (result == 48) return t.put("Bad Device");
  // Results 38, 39, 64 and 65 have these meanings for these three tests; in other jobs they end as
  // a failed LBA.
  if (code == 14 || code == 15 || code == 32) {
    if (result == 64) return t.put("Low R.Speed");
    if (result == 65) return t.put("Low W.Speed");
    if (result == 38) return t.put("Over Capacity");
    if (result == 39) return t.put("Low Capacity");
  }
  t.put("FAIL(LBA:");
  t.dec(fail_address);
  t.put(')');
}

void put_result_128(Text& t, const LOG_RECORD_128& r) {
  // This layout keeps the low-speed mark in a byte of its own, apart from the result.
  const bool low = r.resultMark() == 0x50 || r.resultMark() == 0x51;
  put_result(t, r.functionCode(), r.result(), r.LogStatus(), low, r.failAddress());
}

void put_result_256(Text& t, const LOG_RECORD_256& r) {
  // 80 and 81 are the same values as 0x50 and 0x51, but here they stand in the result byte itself.
  const bool low = r.result() == 80 || r.result() == 81;
  put_result(t, r.functionCode(), r.result(), r.LogStatus(), low, r.failAddress());
}

void put_date_time(Text& t, int year_byte, int month, int day, int hour, int minute, int second) {
  // Values are padded but not checked, so a damaged record shows its numbers as they are, for
  // instance month 00.
  t.dec(uint64_t(2000) + uint64_t(year_byte), 4, '0');
  t.put('-');
  t.dec2(uint64_t(month));
  t.put('-');
  t.dec2(uint64_t(day));
  t.put(' ');
  t.dec2(uint64_t(hour));
  t.put(':');
  t.dec2(uint64_t(minute));
  t.put(':');
  t.dec2(uint64_t(second));
}

// Job time by function: the copy phase, the compare phase, both, or the run.
uint64_t job_seconds(uint8_t code, uint64_t copy, uint64_t compare, uint64_t run) {
  // Codes not listed use the run time, including copy-family codes such as 29 and 71 to 73. The
  // sum is taken in 64 bits, so two 32-bit times cannot overflow.
  switch (code) {
    case 1: case 6: case 84: return copy;
    case 4: case 9: return compare;
    case 5: case 10: case 85: return copy + compare;
    default: return run;
  }
}

// Shows both the rounded size and the exact sector count, as in "29.7GB(62333952)". Without a
// sector size the count still appears, after a blank.
void put_capacity_cell(Text& t, uint64_t capacity, uint16_t sectorSize) {
  put_size(t, capacity, sectorSize);
  t.put('(');
  t.dec(capacity);
  t.put(')');
}

void put_burn_in_details(Text& t, uint8_t status, uint8_t result, uint32_t loop, uint32_t readLoop,
                         uint64_t fail_address, uint32_t errorCount) {
  t.put("Loop:");
  // Loops are stored from 0 and shown from 1. Widening first lets 4294967295 become 4294967296
  // instead of 0.
  t.dec(uint64_t(loop) + 1);
  // Status 2 is an error while writing, so there is no read loop to report.
  if (status == 2) {
    t.put("(Write)");
  } else {
    t.put("(Read Loop:");
    t.dec(uint64_t(readLoop) + 1);
    t.put(')');
  }
  switch (status) {
    case 1: t.put(", END"); break;
    case 2: t.put(", Err at "); break;
    case 3: t.put(", Read Err at "); break;
    case 4: t.put(", Compare Err at "); break;
    case 5:
      t.put(", Error Code ");
      t.dec(result);
      t.put(", Err at ");
      break;
    default:
      t.put(", LogStatus=");
      t.dec(status);
      t.put(", Err at ");
      break;
  }
  // Status 1 ended without an error position; the others finish the "Err at" text begun above, as
  // in "0000ABCDh".
  if (status != 1) {
    t.hex(fail_address, 8);
    t.put('h');
  }
  t.put(", Error Count ");
  t.dec(errorCount);
  t.put(", ");
}

void put_burn_in_128(Text& t, const LOG_RECORD_128& r) {
  put_burn_in_details(t, r.LogStatus(), r.result(), r.loop(), r.readLoop(), r.failAddress(), r.errorCount());
}

void put_burn_in_256(Text& t, const LOG_RECORD_256& r) {
  put_burn_in_details(t, r.LogStatus(), r.result(), r.loop(), r.readLoop(), r.failAddress(), r.errorCount());
}

// text must have 40 readable bytes unless a zero comes earlier. Numbers 0x1234 and 0x5678 give
// "1234h 5678h [...]".
void put_usb_details(Text& t, uint16_t vid, uint16_t pid, const uint8_t* text) {
  t.hex(vid, 4);
  t.put("h ", 2);
  t.hex(pid, 4);
  t.put("h [", 3);
  t.put_bounded(text, LOG_TARGET_TEXT_WIDTH);
  t.put(']');
}

void put_target_128(Text& t, const LOG_RECORD_128& r, bool with_cid_bytes) {
  switch (r.targetType()) {
    case 2:
    case 5: {
      CID_INFO cid;
      // The CID lies beyond the last swapped field, so decode_CID gets it in the order received
      // even from a converted record.
      decode_CID(r.targetType() == 2 ? CID_KIND_SD : CID_KIND_MMC, r.CID(), cid);
      t.put('[');
      t.dec(cid.MID, 3, '0');
      t.put(',');
      t.put(shown_char(uint8_t(cid.OID[0])));
      t.put(shown_char(uint8_t(cid.OID[1])));
      t.put(',');
      // An MMC name has six characters, of which five are shown, so that SD and MMC cards share
      // the same columns.
      for (int i = 0; i < 5; ++i) t.put(shown_char(uint8_t(cid.name[i])));
      t.put(',');
      const size_t revision = t.size();
      t.dec(cid.revisionMajor);
      t.put('.');
      t.dec(cid.revisionMinor);
      // The revision and the serial vary in length; padding them to 6 and 12 keeps what follows in
      // line.
      t.pad_from(revision, 6);
      t.put("]  ", 3);
      t.dec(cid.year, 4, '0');
      t.put('-');
      t.dec2(cid.month);
      t.put("   ", 3);
      const size_t serial = t.size();
      t.dec(cid.serial);
      t.pad_from(serial, 12);
      if (with_cid_bytes) {
        t.put(" CID:");
        for (int i = 0; i < 16; ++i) {
          t.put(' ');
          t.hex(r.CID()[i], 2);
        }
      }
      return;
    }
    case 1:
    case 7:
      return put_usb_details(t, r.VID(), r.PID(), &r.raw[lr128::targetText]);
    case 3:
      t.put('[');
      // A text that fills its 40 bytes has its other 16 at offset 64, and those come first.
      // Burn-in records are left out because their loop and error counters occupy these bytes.
      if (!is_log_burn_in(r.functionCode()) && r.targetText_fills_field()) t.put(r.ata_text());
      t.put_bounded(&r.raw[lr128::targetText], LOG_TARGET_TEXT_WIDTH);
      t.put(']');
      return;
    // Other target types leave the column empty.
    default:
      return;
  }
}

void put_target_256(Text& t, const LOG_RECORD_256& r) {
  switch (r.targetType()) {
    case 1:
    case 7:
    case 9:
      return put_usb_details(t, r.VID(), r.PID(), &r.raw[lr256::targetText]);
    default:
      return;
  }
}

// The columns both layouts share; only the function's width differs.
template <typename Record, typename Result, typename Function, typename Details>
void put_line(Text& t, const Record& r, size_t function_width, Result result, Function function, Details details) {
  // Stored from 0 and shown from 1, so number 0 reads "0000001"; widened so that the largest
  // number does not wrap to 0.
  t.dec(uint64_t(r.logNo()) + 1, 7, '0');
  t.put(' ');
  put_date_time(t, r.year(), r.month(), r.day(), r.hour(), r.minute(), r.second());
  t.put("  ", 2);
  t.dec(r.portNo(), 4, '0');
  t.put("  ", 2);
  size_t start = t.size();
  result(t, r);
  // The widths are minimums: a result longer than 16 characters is kept whole and pushes the later
  // columns right.
  t.pad_from(start, 16);
  start = t.size();
  function(t, r);
  t.pad_from(start, function_width);
  start = t.size();
  put_seconds(t, job_seconds(r.functionCode(), r.copyTime(), r.compareTime(), r.runTime()));
  // put_seconds varies in length, so the time is written first and then moved: "05:30" gets four
  // blanks before it.
  t.align_right_from(start, 9);
  t.put("          ", 10);
  start = t.size();
  put_capacity_cell(t, r.capacity(), r.sectorSize());
  t.pad_from(start, 20);
  details(t, r);
}

// Room for the longest line: every field is bounded by its record.
constexpr size_t kLineRoom = 1024;

}  // namespace

std::string log_function_name(uint8_t code) {
  if (code <= 89) return log_function_names[code];
  // The longest text here, "Function(255)", has 13 characters.
  TextBuffer<16> t;
  put_function_name(t, code);
  return t.str();
}

std::string seconds_to_text(uint64_t seconds) {
  TextBuffer<32> t;
  put_seconds(t, seconds);
  return t.str();
}

std::string sectors64_to_size_text(uint64_t sectors, uint16_t bytes_per_sector) {
  TextBuffer<32> t;
  put_size(t, sectors, bytes_per_sector);
  return t.str();
}

std::string sectors_to_size_text(uint32_t sectors, uint16_t bytes_per_sector) {
  return sectors64_to_size_text(sectors, bytes_per_sector);
}

std::string rate_to_speed_text(uint32_t sectors_per_second, uint16_t bytes_per_sector) {
  TextBuffer<32> t;
  put_speed(t, sectors_per_second, bytes_per_sector);
  return t.str();
}

std::string function_text_128(const LOG_RECORD_128& r) {
  TextBuffer<256> t;
  put_function_128(t, r);
  return t.str();
}

std::string function_text_256(const LOG_RECORD_256& r) {
  TextBuffer<256> t;
  put_function_256(t, r);
  return t.str();
}

std::string result_text_128(const LOG_RECORD_128& r) {
  TextBuffer<64> t;
  put_result_128(t, r);
  return t.str();
}

std::string result_text_256(const LOG_RECORD_256& r) {
  TextBuffer<64> t;
  put_result_256(t, r);
  return t.str();
}

void decode_CID(int kind, const uint8_t* c, CID_INFO& out) {
  // Cleared first, so characters the card kind does not supply stay at their defaults. Bytes 0 to
  // 14 of c are read.
  out = CID_INFO{};
  out.MID = c[0];
  if (kind == CID_KIND_MMC) {
    out.OID[0] = char(c[2]);
    out.OID[1] = 0;
    for (int i = 0; i < 6; ++i) out.name[i] = char(c[3 + i]);
    out.revisionMajor = uint8_t(c[9] >> 4);
    out.revisionMinor = uint8_t(c[9] & 0x0F);
    out.serial = get_BE_u32(c + 10);
    // Four bits of year from 1997, so 1997 to 2012, with the month in the high half: 0xA5 is
    // October 2002.
    out.year = uint16_t(1997 + (c[14] & 0x0F));
    out.month = uint8_t(c[14] >> 4);
  } else {
    out.OID[0] = char(c[1]);
    out.OID[1] = char(c[2]);
    // SD has a two-character OID and a five-character name, so the revision, the serial and the
    // date fields lie differently from MMC.
    for (int i = 0; i < 5; ++i) out.name[i] = char(c[3 + i]);
    out.revisionMajor = uint8_t(c[8] >> 4);
    out.revisionMinor = uint8_t(c[8] & 0x0F);
    out.serial = get_BE_u32(c + 9);
    // The year's eight bits straddle two bytes: 0x01 and 0x8A give 2000 + 16 + 8 = 2024, and the
    // low half of the second byte gives month 10.
    out.year = uint16_t(2000 + (c[13] & 0x0F) * 16 + (c[14] >> 4));
    out.month = uint8_t(c[14] & 0x0F);
  }
}

std::string log_date_time_text(int year_byte, int month, int day, int hour, int minute, int second) {
  TextBuffer<64> t;
  put_date_time(t, year_byte, month, day, hour, minute, second);
  return t.str();
}

std::string job_time_text_128(const LOG_RECORD_128& r) {
  return seconds_to_text(job_seconds(r.functionCode(), r.copyTime(), r.compareTime(), r.runTime()));
}

std::string job_time_text_256(const LOG_RECORD_256& r) {
  return seconds_to_text(job_seconds(r.functionCode(), r.copyTime(), r.compareTime(), r.runTime()));
}

std::string capacity_cell_128(const LOG_RECORD_128& r) {
  TextBuffer<64> t;
  put_capacity_cell(t, r.capacity(), r.sectorSize());
  return t.str();
}

std::string capacity_cell_256(const LOG_RECORD_256& r) {
  TextBuffer<64> t;
  put_capacity_cell(t, r.capacity(), r.sectorSize());
  return t.str();
}

bool shows_burn_in_details_128(const LOG_RECORD_128& r) {
  if (!is_log_burn_in(r.functionCode())) return false;
  // A burn-in that has just started, or has ended with result 0, has no error to describe; its
  // line shows the target device instead.
  return !(r.LogStatus() == 0 || (r.LogStatus() == 1 && r.result() == 0));
}

bool shows_burn_in_details_256(const LOG_RECORD_256& r) {
  if (!is_log_burn_in(r.functionCode())) return false;
  return !(r.LogStatus() == 0 || (r.LogStatus() == 1 && r.result() == 0));
}

std::string burn_in_details_128(const LOG_RECORD_128& r) {
  TextBuffer<256> t;
  put_burn_in_128(t, r);
  return t.str();
}

std::string burn_in_details_256(const LOG_RECORD_256& r) {
  TextBuffer<256> t;
  put_burn_in_256(t, r);
  return t.str();
}

std::string target_details_128(const LOG_RECORD_128& r, bool with_cid_bytes) {
  TextBuffer<256> t;
  put_target_128(t, r, with_cid_bytes);
  return t.str();
}

std::string target_details_256(const LOG_RECORD_256& r) {
  TextBuffer<256> t;
  put_target_256(t, r);
  return t.str();
}

bool shows_real_size_128(const LOG_RECORD_128& r) {
  // The mark 0x22 is this layout's sign that no real size should be shown; the 256-byte layout
  // goes by a result of 0.
  return is_log_capacity_check(r.functionCode()) && r.resultMark() != 0x22;
}

bool shows_real_size_256(const LOG_RECORD_256& r) {
  return is_log_capacity_check(r.functionCode()) && r.result() != 0;
}

std::string LogRecord128_to_text(const LOG_RECORD_128& r) {
  TextBuffer<kLineRoom> t;
  // Function texts are padded to 35 characters here and to 53 in the 256-byte form, whose H test
  // names can carry a prefix and a suffix.
  put_line(t, r, 35, put_result_128, put_function_128, [](Text& out, const LOG_RECORD_128& record) {
    if (shows_burn_in_details_128(record))
      put_burn_in_128(out, record);
    else
      put_target_128(out, record, true);
    if (shows_real_size_128(record)) {
      out.put("  Real Size=");
      // For capacity checks dataSize holds the size found, while the capacity column shows the one
      // reported.
      put_size(out, record.dataSize(), record.sectorSize());
    }
  });
  return t.str();
}

std::string LogRecord256_to_text(const LOG_RECORD_256& r) {
  TextBuffer<kLineRoom> t;
  // put_target_256 has no CID form, so unlike the 128-byte line there is no flag for the CID
  // bytes.
  put_line(t, r, 53, put_result_256, put_function_256, [](Text& out, const LOG_RECORD_256& record) {
    if (shows_burn_in_details_256(record))
      put_burn_in_256(out, record);
    else
      put_target_256(out, record);
    if (shows_real_size_256(record)) {
      out.put("  Real Size=");
      put_size(out, record.dataSize(), record.sectorSize());
    }
  });
  return t.str();
}

// Expects the record as it lies in the file, 128 or 256 bytes by the flag. from_stored does the
// conversion, so an already converted 128-byte record must not be passed.
std::string convert_To_Text(const uint8_t* stored, bool record256) {
  if (record256) return LogRecord256_to_text(LOG_RECORD_256::from_stored(stored));
  return LogRecord128_to_text(LOG_RECORD_128::from_stored(stored));
}
