// Log record text: every piece of the line and of the viewer's cells.
#include "log/log_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "common/size_label.h"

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
// snprintf into a std::string; the texts here are short, a long one is grown.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(size_t(n));
  return out;
}

constexpr uint64_t kMB = 1048576;

char shown_char(uint8_t c) { return (c > 32 && c < 127) ? char(c) : ' '; }

// Write-protect mark of a copy or copy-and-compare job.
const char* wp_mark(uint8_t code, uint8_t wp) {
  bool marked = (code == 1 && (wp & 0x10)) || (code == 5 && (wp & 0x01));
  if (!marked) return "";
  return (wp & 0x08) ? "+P.WP" : "+WP";
}

std::string copy_family_text(uint8_t code, uint8_t wp, uint8_t mode, const std::string& size,
                             uint32_t writeSpeed, uint32_t readSpeed) {
  std::string name = log_function_name(code) + wp_mark(code, wp);
  std::string text;
  switch (mode) {
    case 0: text = format("%s(DATA,%s)", name.c_str(), size.c_str()); break;
    case 1: text = format("%s(Partition,%s)", name.c_str(), size.c_str()); break;
    case 2: text = format("%s(Whole,%s)", name.c_str(), size.c_str()); break;
    default: text = format("%s(%d,%s)", name.c_str(), int(mode), size.c_str()); break;
  }
  if (code == 29) text += format("=[%08" PRIX32 "%08" PRIX32 "]", writeSpeed, readSpeed);
  return text;
}

std::string h_test_speeds(uint8_t code, uint32_t writeSpeed, uint32_t readSpeed, uint16_t sectorSize) {
  if (code == 14) return "R:" + rate_to_speed_text(readSpeed, sectorSize);
  return "W:" + rate_to_speed_text(writeSpeed, sectorSize) + " R:" + rate_to_speed_text(readSpeed, sectorSize);
}

// Job time by function: the copy phase, the compare phase, both, or the run.
uint64_t job_seconds(uint8_t code, uint64_t copy, uint64_t compare, uint64_t run) {
  switch (code) {
    case 1: case 6: case 84: return copy;
    case 4: case 9: return compare;
    case 5: case 10: case 85: return copy + compare;
    default: return run;
  }
}

std::string line_head(uint32_t logNo, const std::string& date, uint16_t portNo, const std::string& result,
                      const std::string& function, int function_width) {
  return format("%07" PRIu64 " %s  %04d  %-16s%-*s", uint64_t(logNo) + 1, date.c_str(), int(portNo),
                result.c_str(), function_width, function.c_str());
}

std::string burn_in_details(uint8_t status, uint8_t result, uint32_t loop, uint32_t readLoop,
                            const std::string& address, uint32_t errorCount) {
  uint64_t l = uint64_t(loop) + 1, r = uint64_t(readLoop) + 1;
  const char* a = address.c_str();
  switch (status) {
    case 1:
      return format("Loop:%" PRIu64 "(Read Loop:%" PRIu64 "), END, Error Count %" PRIu32 ", ", l, r, errorCount);
    case 2:
      return format("Loop:%" PRIu64 "(Write), Err at %sh, Error Count %" PRIu32 ", ", l, a, errorCount);
    case 3:
      return format("Loop:%" PRIu64 "(Read Loop:%" PRIu64 "), Read Err at %sh, Error Count %" PRIu32 ", ", l, r, a,
                    errorCount);
    case 4:
      return format("Loop:%" PRIu64 "(Read Loop:%" PRIu64 "), Compare Err at %sh, Error Count %" PRIu32 ", ", l, r,
                    a, errorCount);
    case 5:
      return format("Loop:%" PRIu64 "(Read Loop:%" PRIu64 "), Error Code %d, Err at %sh, Error Count %" PRIu32 ", ",
                    l, r, int(result), a, errorCount);
    default:
      return format("Loop:%" PRIu64 "(Read Loop:%" PRIu64 "), LogStatus=%d, Err at %sh, Error Count %" PRIu32 ", ",
                    l, r, int(status), a, errorCount);
  }
}

std::string usb_details(uint16_t vid, uint16_t pid, const std::string& text) {
  return format("%04Xh %04Xh [%s]", unsigned(vid), unsigned(pid), text.c_str());
}
}  // namespace

std::string log_function_name(uint8_t code) {
  if (code > 89) return format("Function(%d)", int(code));
  return log_function_names[code];
}

std::string seconds_to_text(uint64_t seconds) {
  if (seconds < 3600) return format("%02" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
  return format("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::string sectors64_to_size_text(uint64_t sectors, uint16_t bytes_per_sector) {
  if (bytes_per_sector == 0) return " ";
  uint64_t per_mb = kMB / bytes_per_sector;
  uint64_t mb = sectors / per_mb;
  if (mb == 0) {
    // sectors < per_mb here, so the product stays small.
    return format("%" PRIu64 "KB", sectors * bytes_per_sector / 1024);
  }
  if (mb < 10000) return format("%" PRIu64 ".%" PRIu64 "MB", mb, (sectors % per_mb) * 10 / per_mb);
  return format("%" PRIu64 ".%" PRIu64 "GB", mb / 1024, (mb % 1024) / 103);
}

std::string sectors_to_size_text(uint32_t sectors, uint16_t bytes_per_sector) {
  return sectors64_to_size_text(sectors, bytes_per_sector);
}

std::string rate_to_speed_text(uint32_t sectors_per_second, uint16_t bytes_per_sector) {
  if (bytes_per_sector == 0) return " ";
  uint64_t b = uint64_t(sectors_per_second) * bytes_per_sector;
  uint64_t m = b / kMB, f = b % kMB;
  if (m == 0 && sectors_per_second > 0) return format("%4" PRIu64 "K/S", b / 1024);
  if (m < 10) return format("%" PRIu64 ".%" PRIu64 "%" PRIu64 "M/S", m, f * 10 / kMB, (f * 100 / kMB) % 10);
  if (m < 100) return format("%" PRIu64 ".%" PRIu64 "M/S", m, f * 10 / kMB);
  if (m < 10000) return format("%4" PRIu64 "M/S", m);
  return format("%2" PRIu64 ".%" PRIu64 "G/S", m / 1024, (m % 1024) / 103);
}

std::string function_text_128(const LOG_RECORD_128& r) {
  uint8_t code = r.functionCode();
  if (code > 89) return log_function_name(code);
  std::string name = log_function_name(code);
  if (is_log_copy_family(code))
    return copy_family_text(code, r.wpFlags(), r.mode(), sectors_to_size_text(r.dataSize(), r.sectorSize()),
                            r.writeSpeed(), r.readSpeed());
  std::string cd = sectors_to_size_text(r.readLoop(), uint16_t(r.errorCount()));
  if (is_log_cd_function(code))
    return format("%s(CD:%s,USB:%s)", name.c_str(), cd.c_str(),
                  sectors_to_size_text(r.dataSize(), r.sectorSize()).c_str());
  if (is_log_cd_format_function(code))
    return format("%s(CD:%s,Format USB:%s)", name.c_str(), cd.c_str(),
                  sectors_to_size_text(r.capacity(), r.sectorSize()).c_str());
  if (is_log_h_test(code, false)) {
    int p = r.mode() == 0 ? 100 : r.mode();
    std::string text;
    if (p <= 100)
      text = format("%s(%d%%) ", name.c_str(), p);
    else if (code == 38 || r.testSizeMB() > 0)
      text = format("%s(%" PRIu32 "MB) ", name.c_str(), r.testSizeMB());
    else
      text = format("%s(%s) ", name.c_str(), get_sizeLabel(uint8_t(p - 101)));
    return text + h_test_speeds(code, r.writeSpeed(), r.readSpeed(), r.sectorSize());
  }
  if (code == 22) return format("%s(%d%%)", name.c_str(), r.mode() == 0 ? 100 : int(r.mode()));
  return name;
}

std::string function_text_256(const LOG_RECORD_256& r) {
  uint8_t code = r.functionCode();
  if (code > 89) return log_function_name(code);
  std::string name = log_function_name(code);
  if (is_log_copy_family(code))
    return copy_family_text(code, r.wpFlags(), r.mode(), sectors64_to_size_text(r.dataSize(), r.sectorSize()),
                            r.writeSpeed(), r.readSpeed());
  std::string cd = sectors_to_size_text(r.readLoop(), uint16_t(r.errorCount()));
  if (is_log_cd_function(code))
    return format("%s(CD:%s,USB:%s)", name.c_str(), cd.c_str(),
                  sectors64_to_size_text(r.dataSize(), r.sectorSize()).c_str());
  if (is_log_cd_format_function(code))
    return format("%s(CD:%s,Format USB:%s)", name.c_str(), cd.c_str(),
                  sectors64_to_size_text(r.capacity(), r.sectorSize()).c_str());
  if (is_log_h_test(code, true)) {
    std::string title = name;
    if (r.testVariant() == 4 && r.testSubVariant() == 3)
      title = format("USB Signal + %s + Format", name.c_str());
    else if (r.testVariant() == 4 && r.testSubVariant() == 0)
      title = format("%s + Format", name.c_str());
    int p = r.testPercent();
    std::string text;
    if (p <= 100) {
      text = format("%s(%d%%) ", title.c_str(), p);
    } else {
      uint64_t per_mb = r.sectorSize() == 0 ? 2048 : kMB / r.sectorSize();
      text = format("%s(%" PRIu64 "MB) ", title.c_str(), r.dataSize() / per_mb);
    }
    return text + h_test_speeds(code, r.writeSpeed(), r.readSpeed(), r.sectorSize());
  }
  if (code == 22) return format("%s(%d%%)", name.c_str(), r.mode() == 0 ? 100 : int(r.mode()));
  return name;
}

namespace {
// The checks shared by both layouts; low_speed is the layout's own mark.
std::string result_text(uint8_t code, uint8_t result, uint8_t status, bool low_speed, const std::string& fail) {
  if (code == 38) return result == 0 ? "PASS" : format("FAIL(%d)", int(result));
  if (is_log_burn_in(code)) {
    if (status == 0) return "START";
    if (result == 1) return "User Abort";
    if (status >= 2 && status <= 5) return "ERROR";
    if (status >= 6) return format("(%d)", int(status));
  }
  if (result == 0) return "PASS";
  if (result == 1) return "User Abort";
  if (low_speed) return "Low Speed";
  if (result == 17) return "Size Not Match";
  if (result == 48) return "Bad Device";
  if (code == 14 || code == 15 || code == 32) {
    if (result == 64) return "Low R.Speed";
    if (result == 65) return "Low W.Speed";
    if (result == 38) return "Over Capacity";
    if (result == 39) return "Low Capacity";
  }
  return "FAIL(LBA:" + fail + ")";
}
}  // namespace

std::string result_text_128(const LOG_RECORD_128& r) {
  bool low = r.resultMark() == 0x50 || r.resultMark() == 0x51;
  return result_text(r.functionCode(), r.result(), r.LogStatus(), low, format("%" PRIu32, r.failAddress()));
}

std::string result_text_256(const LOG_RECORD_256& r) {
  bool low = r.result() == 80 || r.result() == 81;
  return result_text(r.functionCode(), r.result(), r.LogStatus(), low, format("%" PRIu64, r.failAddress()));
}

void decode_CID(int kind, const uint8_t* c, CID_INFO& out) {
  out = CID_INFO{};
  out.MID = c[0];
  if (kind == CID_KIND_MMC) {
    out.OID[0] = char(c[2]);
    out.OID[1] = 0;
    for (int i = 0; i < 6; ++i) out.name[i] = char(c[3 + i]);
    out.revisionMajor = uint8_t(c[9] >> 4);
    out.revisionMinor = uint8_t(c[9] & 0x0F);
    out.serial = get_BE_u32(c + 10);
    out.year = uint16_t(1997 + (c[14] & 0x0F));
    out.month = uint8_t(c[14] >> 4);
  } else {
    out.OID[0] = char(c[1]);
    out.OID[1] = char(c[2]);
    for (int i = 0; i < 5; ++i) out.name[i] = char(c[3 + i]);
    out.revisionMajor = uint8_t(c[8] >> 4);
    out.revisionMinor = uint8_t(c[8] & 0x0F);
    out.serial = get_BE_u32(c + 9);
    out.year = uint16_t(2000 + (c[13] & 0x0F) * 16 + (c[14] >> 4));
    out.month = uint8_t(c[14] & 0x0F);
  }
}

std::string log_date_time_text(int year_byte, int month, int day, int hour, int minute, int second) {
  return format("%04d-%02d-%02d %02d:%02d:%02d", 2000 + year_byte, month, day, hour, minute, second);
}

std::string job_time_text_128(const LOG_RECORD_128& r) {
  return seconds_to_text(job_seconds(r.functionCode(), r.copyTime(), r.compareTime(), r.runTime()));
}

std::string job_time_text_256(const LOG_RECORD_256& r) {
  return seconds_to_text(job_seconds(r.functionCode(), r.copyTime(), r.compareTime(), r.runTime()));
}

std::string capacity_cell_128(const LOG_RECORD_128& r) {
  return format("%s(%" PRIu32 ")", sectors_to_size_text(r.capacity(), r.sectorSize()).c_str(), r.capacity());
}

std::string capacity_cell_256(const LOG_RECORD_256& r) {
  return format("%s(%" PRIu64 ")", sectors64_to_size_text(r.capacity(), r.sectorSize()).c_str(), r.capacity());
}

bool shows_burn_in_details_128(const LOG_RECORD_128& r) {
  if (!is_log_burn_in(r.functionCode())) return false;
  return !(r.LogStatus() == 0 || (r.LogStatus() == 1 && r.result() == 0));
}

bool shows_burn_in_details_256(const LOG_RECORD_256& r) {
  if (!is_log_burn_in(r.functionCode())) return false;
  return !(r.LogStatus() == 0 || (r.LogStatus() == 1 && r.result() == 0));
}

std::string burn_in_details_128(const LOG_RECORD_128& r) {
  return burn_in_details(r.LogStatus(), r.result(), r.loop(), r.readLoop(), format("%08" PRIX32, r.failAddress()),
                         r.errorCount());
}

std::string burn_in_details_256(const LOG_RECORD_256& r) {
  return burn_in_details(r.LogStatus(), r.result(), r.loop(), r.readLoop(), format("%08" PRIX64, r.failAddress()),
                         r.errorCount());
}

std::string target_details_128(const LOG_RECORD_128& r, bool with_cid_bytes) {
  switch (r.targetType()) {
    case 2:
    case 5: {
      CID_INFO cid;
      decode_CID(r.targetType() == 2 ? CID_KIND_SD : CID_KIND_MMC, r.CID(), cid);
      std::string text = format("[%03d,", int(cid.MID));
      text += shown_char(uint8_t(cid.OID[0]));
      text += shown_char(uint8_t(cid.OID[1]));
      text += ',';
      for (int i = 0; i < 5; ++i) text += shown_char(uint8_t(cid.name[i]));
      std::string revision = format("%d.%d", int(cid.revisionMajor), int(cid.revisionMinor));
      text += format(",%-6s]  %04d-%02d   %-12" PRIu32, revision.c_str(), int(cid.year), int(cid.month), cid.serial);
      if (with_cid_bytes) {
        text += " CID:";
        for (int i = 0; i < 16; ++i) text += format(" %02X", unsigned(r.CID()[i]));
      }
      return text;
    }
    case 1:
    case 7:
      return usb_details(r.VID(), r.PID(), r.targetText());
    case 3: {
      std::string extra = r.ata_text();
      if (!is_log_burn_in(r.functionCode()) && r.targetText_fills_field() && !extra.empty())
        return "[" + extra + r.targetText() + "]";
      return "[" + r.targetText() + "]";
    }
    default:
      return std::string();
  }
}

std::string target_details_256(const LOG_RECORD_256& r) {
  switch (r.targetType()) {
    case 1:
    case 7:
    case 9:
      return usb_details(r.VID(), r.PID(), r.targetText());
    default:
      return std::string();
  }
}

bool shows_real_size_128(const LOG_RECORD_128& r) {
  return is_log_capacity_check(r.functionCode()) && r.resultMark() != 0x22;
}

bool shows_real_size_256(const LOG_RECORD_256& r) {
  return is_log_capacity_check(r.functionCode()) && r.result() != 0;
}

std::string LogRecord128_to_text(const LOG_RECORD_128& r) {
  std::string line = line_head(r.logNo(), log_date_time_text(r.year(), r.month(), r.day(), r.hour(), r.minute(),
                                                               r.second()),
                               r.portNo(), result_text_128(r), function_text_128(r), 35);
  line += format("%9s", job_time_text_128(r).c_str());
  line += format("          %-20s", capacity_cell_128(r).c_str());
  line += shows_burn_in_details_128(r) ? burn_in_details_128(r) : target_details_128(r, true);
  if (shows_real_size_128(r)) line += "  Real Size=" + sectors_to_size_text(r.dataSize(), r.sectorSize());
  return line;
}

std::string LogRecord256_to_text(const LOG_RECORD_256& r) {
  std::string line = line_head(r.logNo(), log_date_time_text(r.year(), r.month(), r.day(), r.hour(), r.minute(),
                                                               r.second()),
                               r.portNo(), result_text_256(r), function_text_256(r), 53);
  line += format("%9s", job_time_text_256(r).c_str());
  line += format("          %-20s", capacity_cell_256(r).c_str());
  line += shows_burn_in_details_256(r) ? burn_in_details_256(r) : target_details_256(r);
  if (shows_real_size_256(r)) line += "  Real Size=" + sectors64_to_size_text(r.dataSize(), r.sectorSize());
  return line;
}

std::string convert_To_Text(const uint8_t* stored, bool record256) {
  if (record256) return LogRecord256_to_text(LOG_RECORD_256::from_stored(stored));
  return LogRecord128_to_text(LOG_RECORD_128::from_stored(stored));
}
