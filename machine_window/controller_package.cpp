// Builds the controller packages and reads the files that go into them.
#include "machine_window/controller_package.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>

#include "common/byte_order.h"
#include "common/check_sum.h"

namespace {

// Blocks and checks for a content length, or 0 when B x 33 would not fit the
// upload's u32 size.
uint64_t package_size_for(uint64_t content) {
  // Rounds up to whole blocks, and the stride counts each block together with its check byte. The
  // size is returned whatever it is; fits_upload holds it against the limit.
  const uint64_t blocks = (content + PACKAGE_BLOCK - 1) / PACKAGE_BLOCK;
  return blocks * PACKAGE_BLOCK_STRIDE;
}

// Tests the size with the check bytes, since content that fits 32 bits alone may not fit once they
// are added.
bool fits_upload(uint64_t content) { return package_size_for(content) <= 0xFFFFFFFFull; }

// Fills the buffer with zeros, and the builders rely on that: they never write the padding bytes
// themselves. Lack of memory comes back as false with an empty buffer, not as an exception.
bool take_buffer(std::vector<uint8_t>& bytes, uint64_t content) {
  try {
    bytes.assign(size_t(package_size_for(content)), 0);
  } catch (const std::bad_alloc&) {
    bytes.clear();
    return false;
  }
  return true;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice, first only to measure and then into a string of that size. The first pass uses up
// its argument list, hence the copy. A formatting error or an empty result gives an empty string.
std::string formatted(const char* format, ...) {
  va_list a;
  va_start(a, format);
  va_list b;
  va_copy(b, a);
  const int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  // The extra byte is for the terminating zero, which falls on the string's own terminator.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, b);
  va_end(b);
  return s;
}

}  // namespace

void put_package_file_trailer(uint8_t* p, uint32_t data_length, uint16_t name_length, uint16_t file_number,
                              const PackageFileTime& time, uint8_t attributes) {
  // Bytes of the trailer that no field below covers stay zero.
  std::memset(p, 0, PACKAGE_FILE_TRAILER_SIZE);
  put_BE_u32(p + pkg::DATA_LENGTH, data_length);
  put_BE_u16(p + pkg::NAME_LENGTH, name_length);
  put_BE_u16(p + pkg::FILE_NUMBER, file_number);
  put_BE_u16(p + pkg::YEAR, time.year);
  p[pkg::MONTH] = time.month;
  p[pkg::DAY] = time.day;
  p[pkg::HOUR] = time.hour;
  p[pkg::MINUTE] = time.minute;
  p[pkg::SECOND] = time.second;
  p[pkg::MILLISECOND] = uint8_t(time.millisecond);
  // The archive bit is set even when the caller's attributes lack it.
  p[pkg::ATTRIBUTES] = uint8_t(attributes | PACKAGE_ATTR_ARCHIVE);
}

// Must run after the content is complete, since each check is computed over its block as it
// stands. The last block is filled up with zeros first, and the checks follow all the blocks in
// one run, one byte per block.
void add_package_block_checks(std::vector<uint8_t>& bytes, uint32_t content) {
  const uint32_t blocks = (content + PACKAGE_BLOCK - 1) / PACKAGE_BLOCK;
  bytes.resize(size_t(blocks) * PACKAGE_BLOCK_STRIDE, 0);
  std::memset(bytes.data() + content, 0, size_t(blocks) * PACKAGE_BLOCK - content);
  uint8_t* checks = bytes.data() + size_t(blocks) * PACKAGE_BLOCK;
  for (uint32_t k = 0; k < blocks; ++k)
    checks[k] = check_sum_rotate8(bytes.data() + size_t(k) * PACKAGE_BLOCK, uint8_t(PACKAGE_BLOCK));
}

PackageResult build_single_file_package(const PackageFile& file, ControllerPackage& out) {
  out = ControllerPackage{};
  // The name's length must fit the trailer's 16-bit field. The data limit is itself a multiple of
  // 4, so rounding the length up cannot pass 32 bits.
  if (file.name.size() > 0xFFFF || file.data.size() > 0xFFFFFFF0ull) return PackageResult::TOO_LARGE;
  const uint32_t length = uint32_t(file.data.size());
  const uint32_t name_length = uint32_t(file.name.size());
  // The padding lies between the data and the trailer: 10 data bytes put the trailer at offset 12,
  // and the name follows it. That offset is also what out.value returns.
  const uint64_t padded = round_up_4(length);
  const uint64_t content = padded + PACKAGE_FILE_TRAILER_SIZE + name_length;
  if (!fits_upload(content)) return PackageResult::TOO_LARGE;
  if (!take_buffer(out.bytes, content)) return PackageResult::NO_MEMORY;

  uint8_t* p = out.bytes.data();
  if (length) std::memcpy(p, file.data.data(), length);
  put_package_file_trailer(p + padded, length, uint16_t(name_length), PACKAGE_FIRST_FILE_NUMBER, file.time,
                           file.attributes);
  if (name_length) std::memcpy(p + padded + PACKAGE_FILE_TRAILER_SIZE, file.name.data(), name_length);
  add_package_block_checks(out.bytes, uint32_t(content));

  out.content_length = uint32_t(content);
  out.value = uint32_t(padded);
  out.records.push_back({PACKAGE_FIRST_FILE_NUMBER, 0, length, name_length, 0});
  return PackageResult::OK;
}

PackageResult build_multi_file_package(const std::vector<PackageFile>& files, ControllerPackage& out) {
  out = ControllerPackage{};
  const size_t count = files.size();
  // A single file is refused here just like none; build_single_file_package takes that case.
  if (count < 2) return PackageResult::NO_FILES;
  if (count > PACKAGE_MAX_FILES) return PackageResult::TOO_MANY_FILES;

  // first pass: the layout
  const uint32_t header = round_up_4(uint32_t(6 + 14 * count));
  // The records start right after the header, which is 4 bytes of total, 2 of count and 14 for
  // each file. Two files need 34 bytes, rounded up to 36, so the first record's offset is 36.
  uint64_t total = header;
  out.records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const PackageFile& f = files[i];
    if (f.name.size() > 0xFFFF || f.data.size() > 0xFFFFFFFFull) return PackageResult::TOO_LARGE;
    PackageRecord& r = out.records[i];
    r.file_number = uint16_t(PACKAGE_FIRST_FILE_NUMBER + i);
    r.offset = uint32_t(total);
    r.data_length = uint32_t(f.data.size());
    r.name_length = uint32_t(f.name.size());
    // Here the padding comes after the name, unlike in the single-file package, so the next record
    // starts on a multiple of 4. The sum is made in 64 bits so that large lengths cannot wrap
    // before the check below.
    const uint64_t record = (uint64_t(r.data_length) + PACKAGE_FILE_TRAILER_SIZE + r.name_length + 3) & ~uint64_t(3);
    total += record;
    // T and every offset are u32 on the wire
    if (record > 0xFFFFFFFFull || !fits_upload(total) || total > 0xFFFFFFFFull) {
      out.records.clear();
      return PackageResult::TOO_LARGE;
    }
    r.record_length = uint32_t(record);
  }
  if (!take_buffer(out.bytes, total)) {
    out.records.clear();
    return PackageResult::NO_MEMORY;
  }

  uint8_t* p = out.bytes.data();
  put_BE_u32(p, uint32_t(total));
  put_BE_u16(p + 4, uint16_t(count));
  // The header holds four tables one after the other, not one entry per file. With two files the
  // numbers start at 6, the offsets at 10, the data lengths at 18 and the record lengths at 26.
  for (size_t i = 0; i < count; ++i) {
    const PackageRecord& r = out.records[i];
    put_BE_u16(p + 6 + 2 * i, r.file_number);
    put_BE_u32(p + 6 + 2 * count + 4 * i, r.offset);
    put_BE_u32(p + 6 + 6 * count + 4 * i, r.data_length);
    put_BE_u32(p + 6 + 10 * count + 4 * i, r.record_length);
  }
  // The second pass writes at the offsets laid out by the first, so both must agree on the order
  // data, trailer, name.
  for (size_t i = 0; i < count; ++i) {
    const PackageFile& f = files[i];
    const PackageRecord& r = out.records[i];
    uint8_t* record = p + r.offset;
    if (r.data_length) std::memcpy(record, f.data.data(), r.data_length);
    put_package_file_trailer(record + r.data_length, r.data_length, uint16_t(r.name_length), r.file_number, f.time,
                             f.attributes);
    if (r.name_length) std::memcpy(record + r.data_length + PACKAGE_FILE_TRAILER_SIZE, f.name.data(), r.name_length);
  }
  add_package_block_checks(out.bytes, uint32_t(total));
  out.content_length = uint32_t(total);
  return PackageResult::OK;
}

// Removes only a letter and colon at the front and keeps the directories: C:/a.txt becomes /a.txt,
// while 1:/a.txt stays whole.
std::string package_name_of_path(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? path.substr(2) : path;
}

// On false, error holds the reason, and out may already have its path and name, so the result must
// be checked before out is used.
bool read_package_file(const std::string& path, PackageFile& out, std::string& error) {
  out = PackageFile{};
  out.path = path;
  out.name = package_name_of_path(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // Turns away directories and pipes before the open, which on a pipe could wait for a writer.
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  try {
    out.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
    return false;
  }
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  // the controller keeps file times in two-second steps
  std::tm t{};
  const time_t when = st.st_mtime;
  // The time is the local one. If the conversion fails, out.time keeps its initial values and the
  // read still succeeds.
  if (localtime_r(&when, &t)) {
    out.time.year = uint16_t(t.tm_year + 1900);
    out.time.month = uint8_t(t.tm_mon + 1);
    out.time.day = uint8_t(t.tm_mday);
    out.time.hour = uint8_t(t.tm_hour);
    out.time.minute = uint8_t(t.tm_min);
    // Clearing the lowest bit rounds down to an even second, so 59 becomes 58.
    out.time.second = uint8_t(t.tm_sec & ~1);
    out.time.millisecond = 0;
  }
  uint8_t attributes = PACKAGE_ATTR_ARCHIVE;
  // Looks at the owner's write bit alone, whoever runs the program.
  if (!(st.st_mode & S_IWUSR)) attributes |= PACKAGE_ATTR_READ_ONLY;
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The dot is looked for in the last part of the path, so a file inside a hidden directory is not
  // marked hidden itself.
  if (!base.empty() && base[0] == '.') attributes |= PACKAGE_ATTR_HIDDEN;
  out.attributes = attributes;
  return true;
}

// The leading 1 is fixed because this package holds one file. Month and day print without leading
// zeros, the time with them.
std::string single_file_memo_line(const PackageFile& file) {
  return formatted("%5d %s %d-%d-%d %02d:%02d:%02d [%u]", 1, file.path.c_str(), file.time.year, file.time.month,
                   file.time.day, file.time.hour, file.time.minute, file.time.second, unsigned(file.data.size()));
}

// Gives the same number in decimal and hexadecimal: 16 files read as selectFileQty=16(10h).
std::string multi_file_count_line(uint32_t count) { return formatted("selectFileQty=%u(%Xh)", count, count); }

std::string multi_file_length_line(uint32_t total) { return formatted("bufferLength=%u(%Xh)", total, total); }

// The position is decimal and the other numbers are hexadecimal: an offset of 36 prints as
// 00000024h, and a name length of 16 as [10h] with the path right behind it.
std::string multi_file_record_line(uint32_t position, const PackageRecord& r, const std::string& path) {
  return formatted(" %02u  %02Xh  %08Xh  %08Xh [%02Xh]%s", position, unsigned(r.file_number), r.offset, r.data_length,
                   r.name_length, path.c_str());
}

std::string file_count_over_limit_text(uint32_t count) { return formatted("File Count Over Limit ! [%u]", count); }
