// The device-information listing and the files of the device-information
// window, in the bytes the operators' tools already read.
#include "machine_window/device_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/text_helpers.h"
#include "machine_window/c_locale.h"

namespace {

// Builds the text listing of a device-information block and handles the small files that go with
// it. Both listing functions write a head and then a line per readable record: its number, then a
// status text or, for status 3, the capacity and the device fields. The SD listing also passes
// nonzero card serials to a checker and marks the repeated ones. The rest formats and parses the
// window parameters and keeps a list of seen serials in memory, with a text file behind it when a
// path is set.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a result of 2000 appends the
  // 1023 bytes that fit. A negative result appends nothing.
  if (n > 0) out.append(buffer, std::min(size_t(n), sizeof buffer - 1));
}

constexpr const char* USB_HEADING =
    " No. Capacity(Sector)     VID   PID    serialNo                                  Vendor    Product           "
    "Version\r\n";
constexpr const char* SD_HEADING = " No. Capacity(Sector)     MID OID  Name   Revision  YearMonth Serial No.\r\n";
constexpr const char* CF_HEADING =
    " CF  CapacityInSector      Model                                     Version   Serial No.\r\n";

void append_head(std::string& text, const DEVICE_INFO_BLOCK& block, const char* heading) {
  // This is the count the block claims; fewer lines follow when the delivered data is shorter.
  append_format(text, "Device Quantity = %d\r\n", int(block.device_count()));
  if (heading) text += heading;
  text.append(118, '=');
  text += "\r\n";
}

// Status 3 is handled by the caller; true when the status text was appended.
bool append_status_text(std::string& line, uint8_t status) {
  switch (status) {
    case 0: line += "Not Exist !"; return true;
    case 1:
    case 2: line += "Bad device !"; return true;
    case 3: return false;
    default: append_format(line, " Unknown device status ! status=%d", int(status)); return true;
  }
}

// An unprintable byte, zero included, becomes one space, so fixed-width fields keep their width.
void append_id_char(std::string& line, uint8_t c) { line += (c >= 0x21 && c <= 0x7E) ? char(c) : ' '; }

}  // namespace

// Reads past the end of the view give 0, so a text cut off by the end of the data stops there too.
std::string DEVICE_INFO_RECORD::text(size_t off, size_t width) const {
  std::string s;
  for (size_t i = 0; i < width; ++i) {
    const uint8_t c = u8(off + i);
    if (c == 0) break;
    s += char(c);
  }
  return s;
}

uint32_t DEVICE_INFO_BLOCK::readable_records() const {
  const uint32_t n = device_count();
  const size_t s = record_size();
  // Must precede the subtraction below, which would wrap for a block shorter than its header. With
  // 200 bytes and a record size of 96, (200 - 8) / 96 leaves 2 records, even if the count says 5.
  if (length_ <= dib::records) return 0;
  if (s == 0) return n;  // every record is the same bytes at 8
  const size_t fit = (length_ - dib::records) / s;  // whole records only
  return uint32_t(std::min<size_t>(n, fit));
}

DEVICE_INFO_RECORD DEVICE_INFO_BLOCK::record(uint32_t i) const {
  // The view runs to the end of the block, not of the record, so a field offset beyond record_size
  // reads bytes of the following record. A start past the data gives an empty view that reads as
  // zeros.
  const size_t start = dib::records + size_t(i) * record_size();
  if (start >= length_) return DEVICE_INFO_RECORD(nullptr, 0, same_order_);
  return DEVICE_INFO_RECORD(data_ + start, length_ - start, same_order_);
}

void append_capacity_text(std::string& line, uint32_t sectors, uint16_t bytes_per_sector) {
  CLocaleScope c_locale;
  // The product needs 64 bits: 62333952 sectors of 512 bytes exceed 32 bits. They give 30436 whole
  // MB, printed as "29.7GB(62333952)"; 3911680 sectors give 1910 MB and "1.87GB(3911680)".
  const uint64_t mb = uint64_t(sectors) * bytes_per_sector / 1024 / 1024;
  char column[64];
  if (mb >= 10240)
    std::snprintf(column, sizeof column, "%.1fGB(%u)", double(mb) / 1024, sectors);
  else if (mb >= 1024)
    std::snprintf(column, sizeof column, "%.2fGB(%u)", double(mb) / 1024, sectors);
  else
    std::snprintf(column, sizeof column, "%dMB(%u)", int(mb), sectors);
  // Pads to 20 characters to align what follows; a longer text is not cut.
  append_format(line, "%-20s", column);
}

void append_usb_device_text(const DEVICE_INFO_RECORD& r, std::string& line) {
  append_format(line, " %04Xh %04Xh", unsigned(r.be16(usb_rec::vendorId)), unsigned(r.be16(usb_rec::productId)));
  append_format(line, "  %-40s", r.text(usb_rec::serialNo, usb_rec::serialNo_width).c_str());
  append_format(line, "  %-8s", r.text(usb_rec::vendor, usb_rec::vendor_width).c_str());
  append_format(line, "  %-16s", r.text(usb_rec::product, usb_rec::product_width).c_str());
  append_format(line, "  %-4s", r.text(usb_rec::revision, usb_rec::revision_width).c_str());
}

void append_sd_card_text(const DEVICE_INFO_RECORD& r, std::string& line) {
  const uint8_t kind = r.u8(sd_rec::cardKind);
  // Kind 0 leaves just the capacity on the line, and get_sd_serial_number returns 0 for the same
  // kind.
  if (kind == 0) return;
  append_format(line, "[%03d, ", int(r.u8(sd_rec::manufacturerId)));
  for (size_t i = 0; i < sd_rec::oemId_width; ++i) append_id_char(line, r.u8(sd_rec::oemId + i));
  line += ", ";
  for (size_t i = 0; i < sd_rec::name_width; ++i) append_id_char(line, r.u8(sd_rec::name + i));
  char revision[32];
  // Both numbers are joined first so that they pad as one column: 1 and 0 give " 1.0", then two
  // spaces.
  std::snprintf(revision, sizeof revision, " %d.%d", int(r.u8(sd_rec::revision1)), int(r.u8(sd_rec::revision2)));
  // Year and serial follow the machine's byte order, unlike the capacity, which is big-endian on
  // any machine.
  append_format(line, ",%-6s]    %04d-%02d   %-12lu", revision, int(r.machine16(sd_rec::year)),
                int(r.u8(sd_rec::month)), static_cast<unsigned long>(r.machine32(sd_rec::serial)));
  if (kind == 2) line += " (MMC)";
  if (kind == 3) line += " (eMMC)";
}

void append_cf_device_text(const DEVICE_INFO_RECORD& r, std::string& line) {
  append_format(line, "  %-40s", r.text(cf_rec::model, cf_rec::model_width).c_str());
  append_format(line, "  %-8s", r.text(cf_rec::firmware, cf_rec::firmware_width).c_str());
  append_format(line, "  %-20s", r.text(cf_rec::serialNo, cf_rec::serialNo_width).c_str());
}

// 0 stands for "no serial"; a card whose serial field is 0 looks the same to the caller and is not
// checked for repeats.
uint32_t get_sd_serial_number(const DEVICE_INFO_RECORD& r) {
  if (r.u8(sd_rec::cardKind) == 0) return 0;
  return r.machine32(sd_rec::serial);
}

std::string make_device_info_text(const DEVICE_INFO_BLOCK& block) {
  std::string text;
  const uint8_t type = block.device_type();
  // An unknown type gets no heading, and its status 3 records say so line by line.
  append_head(text, block, type == 1 ? USB_HEADING : type == 2 ? SD_HEADING : type == 3 ? CF_HEADING : nullptr);
  const uint32_t n = block.readable_records();
  for (uint32_t i = 0; i < n; ++i) {
    const DEVICE_INFO_RECORD r = block.record(i);
    std::string line;
    append_format(line, "%3d  ", int(i + 1));
    // Status 3 alone goes on to the device fields; the other values have already put their text on
    // the line.
    if (!append_status_text(line, r.status())) {
      switch (type) {
        case 1:
          append_capacity_text(line, r.be32(usb_rec::capacity), r.be16(usb_rec::bytesPerSector));
          append_usb_device_text(r, line);
          break;
        case 2:
          append_capacity_text(line, r.be32(sd_rec::capacity), r.be16(sd_rec::bytesPerSector));
          append_sd_card_text(r, line);
          break;
        case 3:
          append_capacity_text(line, r.be32(cf_rec::capacity), r.be16(cf_rec::bytesPerSector));
          append_cf_device_text(r, line);
          break;
        default: append_format(line, " Unknown device type ! type=%d", int(type)); break;
      }
    }
    text += line;
    text += "\r\n";
  }
  return text;
}

// The block's device type is not consulted: records are read in the SD layout whatever it says.
std::string make_sd_device_info_text(const DEVICE_INFO_BLOCK& block, SerialChecker* checker,
                                     std::vector<uint16_t>& repeat_ports) {
  repeat_ports.clear();
  std::string text;
  append_head(text, block, SD_HEADING);
  const uint32_t n = block.readable_records();
  for (uint32_t i = 0; i < n; ++i) {
    const DEVICE_INFO_RECORD r = block.record(i);
    std::string line;
    append_format(line, "%3d  ", int(i + 1));
    if (!append_status_text(line, r.status())) {
      append_capacity_text(line, r.be32(sd_rec::capacity), r.be16(sd_rec::bytesPerSector));
      append_sd_card_text(r, line);
      const uint32_t serial = get_sd_serial_number(r);
      // The checker comes last in the condition, so it is not asked about a zero serial. With one
      // that records as IdList does, the second of two equal serials in a block is marked, and
      // listing the same cards again marks them all.
      if (serial != 0 && checker && checker->check_and_add_ID(serial)) {
        line += " ===> WARNING !  Repeat Serial Number !";
        // Past the limit the warning still appears in the text; just the port list stops growing.
        if (repeat_ports.size() < REPEAT_PORTS_MAX) repeat_ports.push_back(uint16_t(i + 1));
      }
    }
    text += line;
    text += "\r\n";
  }
  return text;
}

// ---------------------------------------------------------------- window files

std::string device_info_parameter_text(const std::string& own_path, int top, int left, int width, int height,
                                       const std::string& append_path, const std::string& check_id_path) {
  std::string t = own_path + "\n";
  append_format(t, "%d %d %d %d \n", top, left, width, height);
  // An empty path is written as one space to hold its line; parsing passes it through
  // cut_space_at_both_ends.
  t += append_path.empty() ? std::string(" ") : append_path;
  t += "\n";
  t += check_id_path.empty() ? std::string(" ") : check_id_path;
  t += "\n";
  return t;
}

DeviceInfoParameters parse_device_info_parameters(std::string_view file_bytes) {
  DeviceInfoParameters p;
  const std::vector<std::string> lines = split_text_lines(file_bytes);
  if (lines.size() > 1) {
    int v[4];
    // All four numbers must parse; otherwise has_position stays false and the zeros remain.
    if (std::sscanf(lines[1].c_str(), "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]) == 4) {
      p.has_position = true;
      p.top = v[0];
      p.left = v[1];
      p.width = v[2];
      p.height = v[3];
    }
  }
  auto path_line = [&](size_t i) {
    // A missing line counts as an empty path, so a short file still parses.
    std::string s = i < lines.size() ? lines[i] : std::string();
    cut_CRLF_at_end(s);
    cut_space_at_both_ends(s);
    return s;
  };
  p.append_file_path = path_line(2);
  p.check_id_file_path = path_line(3);
  return p;
}

bool device_info_position_fits(const DeviceInfoParameters& p, int screen_width, int screen_height) {
  // The size and the top left corner are tested separately, so a window may reach past the edge:
  // left 1900 with width 800 passes on a 1920 wide screen.
  return p.has_position && p.width <= screen_width && p.height <= screen_height && p.left >= 0 &&
         p.left < screen_width && p.top >= 0 && p.top < screen_height;
}

std::string device_info_time_stamp(int year, int month, int day, int hour, int minute, int second) {
  std::string t;
  append_format(t, "\n\n%4d-%02d-%02d %02d:%02d:%02d\n", year, month, day, hour, minute, second);
  return t;
}

std::vector<uint32_t> parse_id_file(std::string_view file_bytes, size_t limit) {
  std::vector<uint32_t> ids;
  for (const std::string& whole : split_text_lines(file_bytes)) {
    // The limit counts serials found, not lines read.
    if (ids.size() >= limit) break;
    const std::string line = whole.substr(0, 127);
    unsigned value = 0;
    // Leading blanks and text after the digits are accepted, so "123 abc" gives 123. Duplicates
    // are kept.
    if (std::sscanf(line.c_str(), "%u", &value) == 1) ids.push_back(value);
  }
  return ids;
}

std::string file_name_part(std::string_view path) {
  // With no separator the whole path is the name; a path that ends in one gives an empty name.
  const size_t cut = path.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool IdList::load() {
  on_ = true;
  // Cleared before reading, so serials from an earlier file do not count as seen if this load
  // fails.
  table_.clear();
  std::string bytes;
  if (path_.empty() || !read_whole_file(path_, bytes)) return false;
  table_ = parse_id_file(bytes);
  return true;
}

bool IdList::find_ID(uint32_t serial) const { return std::find(table_.begin(), table_.end(), serial) != table_.end(); }

bool IdList::check_and_add_ID(uint32_t serial) {
  // While the check is off a serial is neither looked up nor recorded.
  if (!on_) return false;
  if (find_ID(serial)) return true;
  // a full table records nothing more: the serial counts as new this time
  if (table_.size() >= ID_TABLE_SIZE) return false;
  table_.push_back(serial);
  // Without a path the list lives in memory alone. The line has the form parse_id_file reads, so a
  // later load finds the serial again.
  if (!path_.empty()) {
    char line[16];
    std::snprintf(line, sizeof line, "%u\n", serial);
    append_text_file(path_, line);
  }
  return false;
}
