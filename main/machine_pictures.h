// The machine pictures: the built-in table of picture files, the picture
// block appended to the program file, the picture store and the choice of a
// machine's pair. Plain C++; the windows turn a BitmapImage into a pixmap.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/machine_info.h"
#include "main/bmp_image.h"

inline constexpr int PICTURE_PAIR_MAX = 100;
inline constexpr int PICTURE_TABLE_ROWS = 35;
inline constexpr size_t PICTURE_MAGIC_WIDTH = 40;
inline constexpr size_t PICTURE_BLOCK_HEAD = 44;  // header magic and count
inline constexpr size_t PICTURE_BLOCK_TAIL = 44;  // tail magic and length
inline constexpr const char* PICTURE_HEADER_MAGIC = "ZOZE-LUX_QM24_PICTURE_HEADER";
inline constexpr const char* PICTURE_TAIL_MAGIC = "ZOZE-LUX_QM24_PICTURE_TAIL";
inline constexpr const char* PICTURE_TEMPORARY_FILE = "QM24temporaryfile.bmp";

struct PICTURE_TABLE_ENTRY {
  uint32_t type;
  uint32_t ports;
  const char* online_file;   // relative to the current folder, '\' between parts
  const char* offline_file;
};
extern const std::array<PICTURE_TABLE_ENTRY, PICTURE_TABLE_ROWS> picture_table;

struct PICTURE_BLOCK_ENTRY {
  static constexpr size_t SIZE = 24;
  uint32_t type = 0;
  uint32_t ports = 0;
  uint32_t online_offset = 0;
  uint32_t online_length = 0;
  uint32_t offline_offset = 0;
  uint32_t offline_length = 0;
};

// Why a picture block was not used.
enum class PictureBlockCheck {
  ok,
  no_file,            // the program file cannot be opened or read
  too_short,          // shorter than an empty block
  no_tail,            // tail magic differs: no block at all
  bad_length,         // L below an empty block or past the file's start
  no_header,          // header magic differs
  bad_count,          // count below 1 or above PICTURE_PAIR_MAX
  directory_outside,  // the directory runs into the tail
  picture_outside,    // a picture is empty or lies outside the picture area
  no_memory,
};
const char* picture_block_check_name(PictureBlockCheck check);

// Checks a block (its first byte to the file's end) and reads its directory.
PictureBlockCheck parse_picture_block(const uint8_t* block, size_t length, std::vector<PICTURE_BLOCK_ENTRY>& entries);
// Finds the block at the end of a file and reads it whole into block.
PictureBlockCheck read_picture_block(const std::string& program_path, std::vector<uint8_t>& block);

struct PictureKey {
  uint32_t type = 0;
  uint32_t ports = 0;
};

struct PictureStore {
  std::array<std::unique_ptr<BitmapImage>, PICTURE_PAIR_MAX> bitmapOn;
  std::array<std::unique_ptr<BitmapImage>, PICTURE_PAIR_MAX> bitmapOff;
  std::array<PictureKey, PICTURE_PAIR_MAX> pictureKeys{};
  int pictureCount = 0;
  bool from_block = false;
  std::string first_failure;  // the first picture that could not be loaded
  int placeholder_count = 0;  // pictures drawn because theirs did not load
  void clear();
};

enum class BitmapLoad { loaded, not_a_bitmap, no_temporary_file };

// Passes the bytes through the temporary file into bitmap.
BitmapLoad load_bitmap_from_memory(BitmapImage& bitmap, const uint8_t* bytes, size_t length);
// Loads every pair of a checked block; false when the block fails a check or
// the temporary file cannot be written.
bool load_pictures_from_block(const uint8_t* block, size_t length, PictureStore& store);
bool load_pictures_from_program_file(const std::string& program_path, PictureStore& store);
// The whole picture load: the program file's block, else the table's files.
// A picture that cannot be loaded is replaced by a drawn one and the first of
// them is named in store.first_failure.
void load_machine_pictures(const std::string& program_path, PictureStore& store);

// A table path as a file under the current folder: '\' becomes '/', the exact
// path is tried first, then each part ignoring letter case. Empty when none.
std::string resolve_picture_path(const char* table_path);

// The pair of a machine: the first pair after pair 0 whose key matches the
// record's deviceType and maxDeviceQty, else pair 0.
int picture_index(const PictureStore& store, const MACHINE_INFO& record);

// A drawn picture labelled with the model family, port count and state.
BitmapImage make_placeholder_picture(uint32_t type, uint32_t ports, bool online);
std::string picture_family_name(uint32_t type);

// The keys of the block shipped with the program: the table without type 15.
std::vector<PictureKey> shipped_picture_keys();

struct PicturePairFiles {
  uint32_t type = 0;
  uint32_t ports = 0;
  std::vector<uint8_t> online_bmp;
  std::vector<uint8_t> offline_bmp;
};
// A complete block: header, directory, pictures back to back, tail.
std::vector<uint8_t> build_picture_block(const std::vector<PicturePairFiles>& pairs);

// The running program's own file (its real path, not its command line).
std::string program_file_path();
