// The two controller package forms (one file, or 2..5000 files), laid out byte
// by byte in big-endian with the block check after them, and their memo texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t PACKAGE_FILE_TRAILER_SIZE = 32;
inline constexpr uint32_t PACKAGE_MAX_FILES = 5000;
inline constexpr uint16_t PACKAGE_FIRST_FILE_NUMBER = 2;
inline constexpr uint32_t PACKAGE_BLOCK = 32;         // data bytes per check byte
inline constexpr uint32_t PACKAGE_BLOCK_STRIDE = 33;  // a block and its check byte

// Trailer offsets.
namespace pkg {
inline constexpr uint32_t DATA_LENGTH = 0;   // u32
inline constexpr uint32_t NAME_LENGTH = 4;   // u16
inline constexpr uint32_t FILE_NUMBER = 6;   // u16
inline constexpr uint32_t YEAR = 8;          // u16
inline constexpr uint32_t MONTH = 10;
inline constexpr uint32_t DAY = 11;
inline constexpr uint32_t HOUR = 12;
inline constexpr uint32_t MINUTE = 13;
inline constexpr uint32_t SECOND = 14;
inline constexpr uint32_t MILLISECOND = 15;  // low byte
inline constexpr uint32_t ATTRIBUTES = 16;
inline constexpr uint32_t RESERVED = 17;     // 15 zero bytes
}  // namespace pkg

inline constexpr uint8_t PACKAGE_ATTR_READ_ONLY = 0x01;
inline constexpr uint8_t PACKAGE_ATTR_HIDDEN = 0x02;
inline constexpr uint8_t PACKAGE_ATTR_SYSTEM = 0x04;
inline constexpr uint8_t PACKAGE_ATTR_ARCHIVE = 0x20;  // always set

// A file's last write in local time.
struct PackageFileTime {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t millisecond = 0;
};

struct PackageFile {
  std::string path;           // full path, as shown in the memo
  std::string name;           // the bytes that follow the trailer
  std::vector<uint8_t> data;
  PackageFileTime time;
  uint8_t attributes = PACKAGE_ATTR_ARCHIVE;
};

// Where one file landed in a package.
struct PackageRecord {
  uint16_t file_number = 0;
  uint32_t offset = 0;       // of the file's data
  uint32_t data_length = 0;
  uint32_t name_length = 0;
  uint32_t record_length = 0;  // multi-file form only
};

enum class PackageResult : uint8_t { OK, NO_FILES, TOO_MANY_FILES, TOO_LARGE, NO_MEMORY };

struct ControllerPackage {
  std::vector<uint8_t> bytes;  // B blocks of 32 bytes, then B check bytes
  uint32_t content_length = 0;  // bytes before the zero fill (P + 32 + n, or T)
  uint32_t value = 0;           // single-file form: P, the upload's value
  std::vector<PackageRecord> records;
  uint32_t upload_size() const { return uint32_t(bytes.size()); }
};

inline uint32_t round_up_4(uint32_t n) { return (n + 3u) & ~3u; }

// Writes a 32-byte trailer at p.
void put_package_file_trailer(uint8_t* p, uint32_t data_length, uint16_t name_length, uint16_t file_number,
                              const PackageFileTime& time, uint8_t attributes);

// Zero-fills bytes[0, content) to whole blocks and appends one check byte per block.
// content must not exceed bytes.size(); bytes is resized.
void add_package_block_checks(std::vector<uint8_t>& bytes, uint32_t content);

PackageResult build_single_file_package(const PackageFile& file, ControllerPackage& out);
// 2..PACKAGE_MAX_FILES files, in the order given.
PackageResult build_multi_file_package(const std::vector<PackageFile>& files, ControllerPackage& out);

// The name that follows a trailer: the path without a leading drive letter and
// colon ("C:\A.BIN" gives "\A.BIN"); a path without a drive stays whole.
std::string package_name_of_path(const std::string& path);

// Reads a file's data, last-write time and attributes. On failure error says why.
bool read_package_file(const std::string& path, PackageFile& out, std::string& error);

// Memo lines.
std::string single_file_memo_line(const PackageFile& file);
std::string multi_file_count_line(uint32_t count);
std::string multi_file_length_line(uint32_t total);
std::string multi_file_record_line(uint32_t position, const PackageRecord& record, const std::string& path);
std::string file_count_over_limit_text(uint32_t count);

inline constexpr const char* PACKAGE_NO_MEMORY_TEXT = "Memory not enough !";
inline constexpr const char* PACKAGE_NO_MEMORY_CAPTION = "Can't Execute this function";
