// The device-information block a machine hands over, its text listing, and the
// files of the device-information window: parameters, append file, ID list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dib {
inline constexpr size_t deviceCount = 0;  // u16 BE
inline constexpr size_t recordSize = 2;   // u16 BE
inline constexpr size_t deviceType = 4;   // u8
inline constexpr size_t records = 8;
}  // namespace dib

// A record view: bytes past the delivered data read as 0, so a count or a
// record size from a damaged block never reads outside it.
class DEVICE_INFO_RECORD {
 public:
  DEVICE_INFO_RECORD(const uint8_t* data, size_t length, bool same_byte_order)
      : data_(data), length_(length), same_order_(same_byte_order) {}
  uint8_t u8(size_t off) const { return off < length_ ? data_[off] : 0; }
  uint16_t be16(size_t off) const { return uint16_t((u8(off) << 8) | u8(off + 1)); }
  uint32_t be32(size_t off) const {
    return (uint32_t(u8(off)) << 24) | (uint32_t(u8(off + 1)) << 16) | (uint32_t(u8(off + 2)) << 8) | u8(off + 3);
  }
  uint16_t machine16(size_t off) const { return same_order_ ? uint16_t(u8(off) | (u8(off + 1) << 8)) : be16(off); }
  uint32_t machine32(size_t off) const {
    return same_order_ ? uint32_t(u8(off)) | (uint32_t(u8(off + 1)) << 8) | (uint32_t(u8(off + 2)) << 16) |
                             (uint32_t(u8(off + 3)) << 24)
                       : be32(off);
  }
  // A fixed-width text up to its first zero byte.
  std::string text(size_t off, size_t width) const;
  uint8_t status() const { return u8(0); }

 private:
  const uint8_t* data_;
  size_t length_;
  bool same_order_;
};

class DEVICE_INFO_BLOCK {
 public:
  // length: the bytes that may be read at data.
  DEVICE_INFO_BLOCK(const uint8_t* data, size_t length, bool same_byte_order)
      : data_(data), length_(data ? length : 0), same_order_(same_byte_order) {}
  uint16_t device_count() const { return head().be16(dib::deviceCount); }
  uint16_t record_size() const { return head().be16(dib::recordSize); }
  uint8_t device_type() const { return head().u8(dib::deviceType); }
  // Records that lie whole inside the delivered data.
  uint32_t readable_records() const;
  DEVICE_INFO_RECORD record(uint32_t i) const;

 private:
  DEVICE_INFO_RECORD head() const { return DEVICE_INFO_RECORD(data_, length_, same_order_); }
  const uint8_t* data_;
  size_t length_;
  bool same_order_;
};

namespace usb_rec {
inline constexpr size_t vendorId = 4, productId = 6, serialNo = 8, serialNo_width = 40, capacity = 52,
                        bytesPerSector = 64, vendor = 66, vendor_width = 8, product = 74, product_width = 16,
                        revision = 90, revision_width = 4;
}
namespace sd_rec {
inline constexpr size_t cardKind = 1, capacity = 8, serial = 28, year = 32, month = 34, manufacturerId = 35,
                        oemId = 36, oemId_width = 2, name = 38, name_width = 5, revision1 = 44, revision2 = 45,
                        bytesPerSector = 46;
}
namespace cf_rec {
inline constexpr size_t capacity = 8, bytesPerSector = 12, serialNo = 20, serialNo_width = 20, firmware = 40,
                        firmware_width = 8, model = 48, model_width = 40;
}

void append_capacity_text(std::string& line, uint32_t sectors, uint16_t bytes_per_sector);
void append_usb_device_text(const DEVICE_INFO_RECORD& record, std::string& line);
void append_sd_card_text(const DEVICE_INFO_RECORD& record, std::string& line);
void append_cf_device_text(const DEVICE_INFO_RECORD& record, std::string& line);
uint32_t get_sd_serial_number(const DEVICE_INFO_RECORD& record);

// The general listing, its layout chosen by the block's device type.
std::string make_device_info_text(const DEVICE_INFO_BLOCK& block);

// Asked for each card serial of an SD machine: true when already seen.
class SerialChecker {
 public:
  virtual ~SerialChecker() = default;
  virtual bool check_and_add_ID(uint32_t serial) = 0;
};

inline constexpr size_t REPEAT_PORTS_MAX = 1024;

// The SD-machine listing; repeat_ports gets the 1-based ports whose serial
// repeats (at most REPEAT_PORTS_MAX). A null checker counts nothing repeated.
std::string make_sd_device_info_text(const DEVICE_INFO_BLOCK& block, SerialChecker* checker,
                                     std::vector<uint16_t>& repeat_ports);

// ---------------------------------------------------------------- window files

inline constexpr const char* DEVICE_INFO_PARAMETER_FILE = "QM24_GetDeviceInfo_para.def";

struct DeviceInfoParameters {
  bool has_position = false;
  int top = 0, left = 0, width = 0, height = 0;
  std::string append_file_path;
  std::string check_id_file_path;
};

// The four lines as written (LF line ends; text mode adds the CR).
std::string device_info_parameter_text(const std::string& own_path, int top, int left, int width, int height,
                                       const std::string& append_path, const std::string& check_id_path);
DeviceInfoParameters parse_device_info_parameters(std::string_view file_bytes);
// Whether a stored position may be applied on a screen of this size.
bool device_info_position_fits(const DeviceInfoParameters& p, int screen_width, int screen_height);

// The time-stamp text written before every appended listing.
std::string device_info_time_stamp(int year, int month, int day, int hour, int minute, int second);

// The serials of an ID check file, in file order; lines without a number are skipped.
inline constexpr size_t ID_TABLE_SIZE = 100000;
std::vector<uint32_t> parse_id_file(std::string_view file_bytes, size_t limit = ID_TABLE_SIZE);

// The file-name part of a path: the text after the last '/', '\' or ':'.
std::string file_name_part(std::string_view path);

// The ID list of seen card serials and its check state.
class IdList {
 public:
  bool on() const { return on_; }
  void set_off() { on_ = false; }
  // Switches the check on and loads the file at path(); false when it could
  // not be read (the check is then on with an empty list).
  bool load();
  bool find_ID(uint32_t serial) const;
  // True when already seen; a new serial is recorded and appended to the file.
  bool check_and_add_ID(uint32_t serial);
  uint32_t quantity() const { return uint32_t(table_.size()); }
  const std::string& path() const { return path_; }
  void set_path(const std::string& path) { path_ = path; }
  void forget_path() { path_.clear(); }

 private:
  bool on_ = false;
  std::string path_;
  std::vector<uint32_t> table_;
};
