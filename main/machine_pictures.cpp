// Machine pictures from the program file's block or the table's files.
#include "main/machine_pictures.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byte_order.h"
#include "common/files.h"

// Fills a PictureStore with an online and an offline picture per machine kind and finds the pair
// for a given machine. load_machine_pictures() clears the store, tries the block at the end of the
// program file and, if that fails, reads the files named in this table. A picture that cannot be
// had is replaced by a drawn placeholder. The two bitmap arrays and the keys share one index,
// which picture_index() searches, with index 0 as the answer for an unknown machine.
// build_picture_block() writes the layout that parse_picture_block() checks.
const std::array<PICTURE_TABLE_ENTRY, PICTURE_TABLE_ROWS> picture_table = {{
    {0, 10, "usb\\usb-10p-on.bmp", "usb\\usb-10p-off.bmp"},
    {2, 10, "USB\\USB-10p-on.bmp", "USB\\USB-10p-off.bmp"},
    {2, 20, "USB\\USB-20p-on.bmp", "USB\\USB-20p-off.bmp"},
    {2, 30, "USB\\USB-30p-on.bmp", "USB\\USB-30p-off.bmp"},
    {2, 40, "USB\\USB-40p-on.bmp", "USB\\USB-40p-off.bmp"},
    {2, 60, "USB\\USB-60p-on.bmp", "USB\\USB-60p-off.bmp"},
    {2, 70, "USB\\USB-70p-on.bmp", "USB\\USB-70p-off.bmp"},
    {2, 80, "USB\\USB-80p-on.bmp", "USB\\USB-80p-off.bmp"},
    {2, 120, "USB\\USB-120p-on.bmp", "USB\\USB-120p-off.bmp"},
    {15, 80, "USB\\USB-80p-on.bmp", "USB\\USB-80p-off.bmp"},
    {15, 120, "USB\\USB-120p-on.bmp", "USB\\USB-120p-off.bmp"},
    {4, 8, "Combo\\Combo-08p-on.bmp", "Combo\\Combo-08p-off.bmp"},
    {4, 16, "Combo\\Combo-16p-on.bmp", "Combo\\Combo-16p-off.bmp"},
    {4, 24, "Combo\\Combo-24p-on.bmp", "Combo\\Combo-24p-off.bmp"},
    {4, 32, "Combo\\Combo-32p-on.bmp", "Combo\\Combo-32p-off.bmp"},
    {4, 40, "Combo\\Combo-40p-on.bmp", "Combo\\Combo-40p-off.bmp"},
    {4, 48, "Combo\\Combo-48p-on.bmp", "Combo\\Combo-48p-off.bmp"},
    {4, 64, "Combo\\Combo-64p-on.bmp", "Combo\\Combo-64p-off.bmp"},
    {4, 72, "Combo\\Combo-72p-on.bmp", "Combo\\Combo-72p-off.bmp"},
    {4, 120, "Combo\\Combo-120p-on.bmp", "Combo\\Combo-120p-off.bmp"},
    {3, 8, "MicroSD\\MicroSD-08p-on.bmp", "MicroSD\\MicroSD-08p-off.bmp"},
    {3, 16, "MicroSD\\MicroSD-16p-on.bmp", "MicroSD\\MicroSD-16p-off.bmp"},
    {3, 24, "MicroSD\\MicroSD-24p-on.bmp", "MicroSD\\MicroSD-24p-off.bmp"},
    {3, 32, "MicroSD\\MicroSD-32p-on.bmp", "MicroSD\\MicroSD-32p-off.bmp"},
    {3, 40, "MicroSD\\MicroSD-40p-on.bmp", "MicroSD\\MicroSD-40p-off.bmp"},
    {3, 48, "MicroSD\\MicroSD-48p-on.bmp", "MicroSD\\MicroSD-48p-off.bmp"},
    {3, 64, "MicroSD\\MicroSD-64p-on.bmp", "MicroSD\\MicroSD-64p-off.bmp"},
    {3, 72, "MicroSD\\MicroSD-72p-on.bmp", "MicroSD\\MicroSD-72p-off.bmp"},
    {3, 120, "MicroSD\\MicroSD-120p-on.bmp", "MicroSD\\MicroSD-120p-off.bmp"},
    {5, 8, "CF\\CF-08p-on.bmp", "CF\\CF-08p-off.bmp"},
    {5, 16, "CF\\CF-16p-on.bmp", "CF\\CF-16p-off.bmp"},
    {5, 24, "CF\\CF-24p-on.bmp", "CF\\CF-24p-off.bmp"},
    {5, 32, "CF\\CF-32p-on.bmp", "CF\\CF-32p-off.bmp"},
    {5, 40, "CF\\CF-40p-on.bmp", "CF\\CF-40p-off.bmp"},
    {5, 60, "CF\\CF-60p-on.bmp", "CF\\CF-60p-off.bmp"},
}};

const char* picture_block_check_name(PictureBlockCheck check) {
  switch (check) {
    case PictureBlockCheck::ok: return "ok";
    case PictureBlockCheck::no_file: return "program file not readable";
    case PictureBlockCheck::too_short: return "file too short";
    case PictureBlockCheck::no_tail: return "no tail magic";
    case PictureBlockCheck::bad_length: return "bad block length";
    case PictureBlockCheck::no_header: return "no header magic";
    case PictureBlockCheck::bad_count: return "bad count";
    case PictureBlockCheck::directory_outside: return "directory outside the block";
    case PictureBlockCheck::picture_outside: return "picture outside the block";
    case PictureBlockCheck::no_memory: return "no memory";
  }
  return "?";
}

namespace {
// The size of a block with no directory and no pictures; anything shorter cannot hold both head
// and tail, so the reads at fixed offsets need this check first.
constexpr size_t kEmptyBlock = PICTURE_BLOCK_HEAD + PICTURE_BLOCK_TAIL;

// The 40-byte field compared as a NUL-terminated text, never read past its width.
bool magic_matches(const uint8_t* field, const char* magic) {
  // A magic as wide as the field would leave no room for its NUL, and field[n] would lie outside
  // the field.
  size_t n = std::strlen(magic);
  if (n >= PICTURE_MAGIC_WIDTH) return false;
  return std::memcmp(field, magic, n) == 0 && field[n] == 0;
}

void put_magic(std::vector<uint8_t>& out, size_t at, const char* magic) {
  // Cuts the text to leave at least one zero byte, which magic_matches() requires after it; the
  // rest of the field is zeroed too.
  size_t n = std::min(std::strlen(magic), PICTURE_MAGIC_WIDTH - 1);
  for (size_t i = 0; i < PICTURE_MAGIC_WIDTH; ++i) out.at(at + i) = i < n ? uint8_t(magic[i]) : 0;
}

// Reads exactly n bytes or fails. pread may return less than asked: if 60 of 100 bytes arrive, the
// next round asks for 40 at an offset 60 higher. End of file returns 0 and counts as failure.
bool read_at(int fd, uint8_t* out, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, out, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= size_t(r);
    at += r;
  }
  return true;
}

// The table is written with backslashes, which are ordinary name characters here, so they become
// slashes before any lookup.
std::string slashed(const char* table_path) {
  std::string p(table_path ? table_path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of folder whose names equal part ignoring ASCII letter case, in name order.
std::vector<std::string> find_ignoring_case(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  // An empty folder means the working directory. A folder that cannot be opened, or a plain file
  // in its place, simply gives no names.
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d))
    if (::strcasecmp(e->d_name, part.c_str()) == 0) found.emplace_back(e->d_name);
  ::closedir(d);
  // readdir promises no order; sorting makes the choice between "USB" and "Usb" the same on each
  // run.
  std::sort(found.begin(), found.end());
  return found;
}

// Resolves parts[index..] under folder: at each level the exact name first,
// then the names that differ only in case, so "usb" and "Usb" are both tried.
std::string resolve_parts(const std::string& folder, const std::vector<std::string>& parts, size_t index,
                          int depth_budget) {
  // Tested before the budget, so a path of exactly 8 parts still resolves with the budget of 8 its
  // caller gives, while one of 9 parts does not.
  if (index == parts.size()) return is_regular_file(folder) ? folder : std::string();
  if (depth_budget <= 0) return std::string();
  auto under = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
  std::vector<std::string> names;
  struct stat st {};
  if (::stat(under(parts[index]).c_str(), &st) == 0) names.push_back(parts[index]);
  // The scan also returns the exact name, which is already first in the list and must not be tried
  // twice.
  for (std::string& n : find_ignoring_case(folder, parts[index]))
    if (n != parts[index]) names.push_back(std::move(n));
  // Backtracks: if "usb" exists but lacks the file, the search goes on in "USB" instead of giving
  // up.
  for (const std::string& n : names) {
    std::string r = resolve_parts(under(n), parts, index + 1, depth_budget - 1);
    if (!r.empty()) return r;
  }
  return std::string();
}

// Keeps only the first failure's text but counts each one, so placeholder_count also covers
// failures whose text is dropped.
void note_failure(PictureStore& store, const std::string& what) {
  if (store.first_failure.empty()) store.first_failure = what;
  ++store.placeholder_count;
}
}  // namespace

// Display icons hold plain pointers to the store's bitmaps, and their set_label() reads the online
// picture's height. After a clear they need set_pictures() again before they are relabelled.
void PictureStore::clear() {
  for (auto& b : bitmapOn) b.reset();
  for (auto& b : bitmapOff) b.reset();
  pictureKeys.fill(PictureKey{});
  pictureCount = 0;
  from_block = false;
  first_failure.clear();
  placeholder_count = 0;
}

PictureBlockCheck parse_picture_block(const uint8_t* block, size_t length, std::vector<PICTURE_BLOCK_ENTRY>& entries) {
  entries.clear();
  if (!block || length < kEmptyBlock) return PictureBlockCheck::too_short;
  if (!magic_matches(block + length - PICTURE_BLOCK_TAIL, PICTURE_TAIL_MAGIC)) return PictureBlockCheck::no_tail;
  // The length is stored in the last four bytes and must equal the size handed in, so a cut or
  // padded block is refused.
  if (get_LE_u32(block + length - 4) != length) return PictureBlockCheck::bad_length;
  if (!magic_matches(block, PICTURE_HEADER_MAGIC)) return PictureBlockCheck::no_header;
  // Read as signed, so a stored 0xFFFFFFFF becomes -1 and fails the lower bound. The upper bound
  // also keeps later indexes into the store's arrays below PICTURE_PAIR_MAX.
  int32_t count = int32_t(get_LE_u32(block + PICTURE_MAGIC_WIDTH));
  if (count < 1 || count > PICTURE_PAIR_MAX) return PictureBlockCheck::bad_count;
  uint64_t directory_end = PICTURE_BLOCK_HEAD + uint64_t(count) * PICTURE_BLOCK_ENTRY::SIZE;
  uint64_t pictures_end = length - PICTURE_BLOCK_TAIL;
  if (directory_end > pictures_end) return PictureBlockCheck::directory_outside;
  // Offsets count from the start of the block, and a picture must lie wholly between directory and
  // tail. The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010, where
  // 32 bits would wrap to 0x10 and pass the end test.
  auto inside = [&](uint32_t offset, uint32_t size) {
    return size > 0 && offset >= directory_end && uint64_t(offset) + size <= pictures_end;
  };
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = block + PICTURE_BLOCK_HEAD + size_t(i) * PICTURE_BLOCK_ENTRY::SIZE;
    PICTURE_BLOCK_ENTRY e;
    e.type = get_LE_u32(p);
    e.ports = get_LE_u32(p + 4);
    e.online_offset = get_LE_u32(p + 8);
    e.online_length = get_LE_u32(p + 12);
    e.offline_offset = get_LE_u32(p + 16);
    e.offline_length = get_LE_u32(p + 20);
    if (!inside(e.online_offset, e.online_length) || !inside(e.offline_offset, e.offline_length)) {
      // One bad entry refuses the whole block, and the caller gets no partial list.
      entries.clear();
      return PictureBlockCheck::picture_outside;
    }
    entries.push_back(e);
  }
  return PictureBlockCheck::ok;
}

PictureBlockCheck read_picture_block(const std::string& program_path, std::vector<uint8_t>& block) {
  block.clear();
  int fd = ::open(program_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PictureBlockCheck::no_file;
  // Failures below set result instead of returning, so they share the single close and the
  // clearing of block at the end.
  PictureBlockCheck result = PictureBlockCheck::ok;
  struct stat st {};
  uint8_t tail[PICTURE_BLOCK_TAIL];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = PictureBlockCheck::no_file;
  } else if (uint64_t(st.st_size) < kEmptyBlock) {
    // Only the tail is read at first, so a program file without a block is recognised before
    // anything large is allocated.
    result = PictureBlockCheck::too_short;
  } else if (!read_at(fd, tail, sizeof tail, st.st_size - off_t(sizeof tail))) {
    result = PictureBlockCheck::no_file;
  } else if (!magic_matches(tail, PICTURE_TAIL_MAGIC)) {
    result = PictureBlockCheck::no_tail;
  } else {
    uint32_t length = get_LE_u32(tail + PICTURE_MAGIC_WIDTH);
    // The length comes from the file, so it is bounded by the file's own size before it is used to
    // allocate or to work out an offset.
    if (length < kEmptyBlock || uint64_t(length) > uint64_t(st.st_size)) {
      result = PictureBlockCheck::bad_length;
    } else {
      try {
        block.resize(length);
      } catch (const std::bad_alloc&) {
        result = PictureBlockCheck::no_memory;
      }
      // The block ends where the file ends: in a file of 1000000 bytes, a length of 200000 puts
      // its start at 800000. The header magic and directory are left to parse_picture_block().
      if (result == PictureBlockCheck::ok && !read_at(fd, block.data(), length, st.st_size - off_t(length)))
        result = PictureBlockCheck::no_file;
    }
  }
  ::close(fd);
  if (result != PictureBlockCheck::ok) block.clear();
  return result;
}

BitmapLoad load_bitmap_from_memory(BitmapImage& bitmap, const uint8_t* bytes, size_t length) {
  std::FILE* f = std::fopen(PICTURE_TEMPORARY_FILE, "wb");
  if (!f) return BitmapLoad::no_temporary_file;
  // fwrite returns 0 for a zero size, so an empty picture is counted as written without calling
  // it.
  bool written = length == 0 || std::fwrite(bytes, length, 1, f) == 1;
  // Buffered bytes may reach the disk only at fclose, so a full disk can first show up here.
  if (std::fclose(f) != 0) written = false;
  if (!written) return BitmapLoad::no_temporary_file;
  std::vector<uint8_t> back;
  if (!read_whole_file(PICTURE_TEMPORARY_FILE, back)) return BitmapLoad::no_temporary_file;
  return decode_bmp(back.data(), back.size(), bitmap) ? BitmapLoad::loaded : BitmapLoad::not_a_bitmap;
}

bool load_pictures_from_block(const uint8_t* block, size_t length, PictureStore& store) {
  std::vector<PICTURE_BLOCK_ENTRY> entries;
  if (parse_picture_block(block, length, entries) != PictureBlockCheck::ok) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PICTURE_BLOCK_ENTRY& e = entries[i];
    for (int online = 1; online >= 0; --online) {
      auto bitmap = std::make_unique<BitmapImage>();
      uint32_t offset = online ? e.online_offset : e.offline_offset;
      uint32_t size = online ? e.online_length : e.offline_length;
      BitmapLoad r = load_bitmap_from_memory(*bitmap, block + offset, size);
      // Without the temporary file no picture can be loaded, so the whole block is given up.
      // Pictures stored so far stay in the store, which is why load_machine_pictures() clears it
      // again.
      if (r == BitmapLoad::no_temporary_file) return false;
      // Bytes that are no bitmap cost only this one picture; the rest of the block is still used.
      if (r == BitmapLoad::not_a_bitmap) {
        *bitmap = make_placeholder_picture(e.type, e.ports, online != 0);
        note_failure(store, "picture " + std::to_string(i) + (online ? " (online)" : " (offline)") +
                                " of the program file");
      }
      (online ? store.bitmapOn : store.bitmapOff)[i] = std::move(bitmap);
    }
  }
  // Keys and count are set only once all pictures are in place, so picture_index() cannot match an
  // entry of a load that stopped halfway.
  for (size_t i = 0; i < entries.size(); ++i) store.pictureKeys[i] = PictureKey{entries[i].type, entries[i].ports};
  store.pictureCount = int(entries.size());
  store.from_block = true;
  return true;
}

bool load_pictures_from_program_file(const std::string& program_path, PictureStore& store) {
  std::vector<uint8_t> block;
  if (read_picture_block(program_path, block) != PictureBlockCheck::ok) return false;
  return load_pictures_from_block(block.data(), block.size(), store);
}

std::string resolve_picture_path(const char* table_path) {
  std::string path = slashed(table_path);
  if (path.empty()) return std::string();
  // The spelling in the table is tried as it stands, which spares the folder scans when it
  // matches.
  if (is_regular_file(path)) return path;
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at slashes, dropping empty and "." parts: "usb/usb-10p-on.bmp" gives "usb" and
  // "usb-10p-on.bmp". The <= lets a trailing slash end the loop through an empty last part.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty() || path[0] == '/') return std::string();  // the table's paths are relative
  return resolve_parts(std::string(), parts, 0, 8);
}

void load_machine_pictures(const std::string& program_path, PictureStore& store) {
  store.clear();
  if (!program_path.empty() && load_pictures_from_program_file(program_path, store)) return;
  // The block failed somewhere: start the table from a clean store.
  store.clear();
  for (int i = 0; i < PICTURE_TABLE_ROWS; ++i) {
    const PICTURE_TABLE_ENTRY& row = picture_table[size_t(i)];
    for (int online = 1; online >= 0; --online) {
      const char* file = online ? row.online_file : row.offline_file;
      auto bitmap = std::make_unique<BitmapImage>();
      std::string path = resolve_picture_path(file);
      std::vector<uint8_t> bytes;
      // Missing, unreadable and undecodable files all end in a placeholder, so each row has both
      // pictures and its key remains valid.
      if (path.empty() || !read_whole_file(path, bytes) || !decode_bmp(bytes.data(), bytes.size(), *bitmap)) {
        *bitmap = make_placeholder_picture(row.type, row.ports, online != 0);
        note_failure(store, slashed(file));
      }
      (online ? store.bitmapOn : store.bitmapOff)[size_t(i)] = std::move(bitmap);
    }
    store.pictureKeys[size_t(i)] = PictureKey{row.type, row.ports};
  }
  store.pictureCount = PICTURE_TABLE_ROWS;
}

int picture_index(const PictureStore& store, const MACHINE_INFO& record) {
  uint32_t type = record.deviceType();
  uint32_t ports = record.maxDeviceQty();
  // Starts at 1 because 0 is already the answer when nothing matches. With the table loaded, type
  // 4 with 16 ports gives 12. An empty store also gives 0, so the result does not prove that a
  // picture exists.
  for (int i = 1; i < store.pictureCount && i < PICTURE_PAIR_MAX; ++i)
    if (store.pictureKeys[size_t(i)].type == type && store.pictureKeys[size_t(i)].ports == ports) return i;
  return 0;
}

std::string picture_family_name(uint32_t type) {
  switch (type) {
    case 0:
    case 2:
    case 15: return "USB";
    case 3: return "MICROSD";
    case 4: return "COMBO";
    case 5: return "CF";
  }
  return "TYPE " + std::to_string(type);
}

BitmapImage make_placeholder_picture(uint32_t type, uint32_t ports, bool online) {
  constexpr int kWidth = 120;
  constexpr int kColumns = 12;
  constexpr int kCell = 8;
  // Caps the lamps, and with them the height, whatever port count a block claims; the label still
  // shows the real number.
  uint32_t shown = std::min<uint32_t>(ports, 120);
  // Rounds up to whole rows: 30 ports give 41 / 12 = 3 rows and a height of 70 + 24 + 6 = 100.
  // With no ports there are no rows, and the minimum of 81 applies.
  int rows = int((shown + kColumns - 1) / kColumns);
  int height = std::max(81, 70 + rows * kCell + 6);
  // The colour at (1, 1) is the icon's transparent colour, so the body keeps a
  // margin of background around it.
  constexpr uint32_t kBackground = 0xFFFFFFFFu;
  BitmapImage img(kWidth, height, kBackground);
  uint32_t body = 0xFFA0A0A0u;
  if (online) {
    switch (type) {
      case 3: body = 0xFF4E8F3Au; break;
      case 4: body = 0xFFC0701Cu; break;
      case 5: body = 0xFF6A55A8u; break;
      default: body = 0xFF2F62B8u; break;
    }
  }
  // Not pure white: that is the transparent colour of the icon.
  uint32_t ink = online ? 0xFFF0F0F0u : 0xFF303030u;
  img.fill_rect(3, 3, kWidth - 6, height - 6, body);
  img.frame_rect(3, 3, kWidth - 6, height - 6, 0xFF202020u);

  // The largest 32-bit number has ten digits, so with the P and the NUL it needs 12 of the 16
  // bytes.
  char ports_text[16];
  std::snprintf(ports_text, sizeof ports_text, "%uP", unsigned(ports));
  const std::string lines[3] = {picture_family_name(type), ports_text, online ? "ON" : "OFF"};
  int y = 8;
  for (const std::string& line : lines) {
    // Text wider than 108 pixels at scale 2 drops to scale 1. The line step stays that of scale 2,
    // 18 pixels, so the lines start at 8, 26 and 44 and end above the lamps at 70.
    int scale = text_width(line, 2) <= kWidth - 12 ? 2 : 1;
    draw_text(img, (kWidth - text_width(line, scale)) / 2, y, line, scale, ink);
    y += text_height(2) + 4;
  }
  uint32_t lamp = online ? 0xFF30E030u : 0xFF606060u;
  // Centres the 96-pixel grid, giving x0 = 12. Port 13, counted from 0, falls in column 1 of row
  // 1, so its cell starts at (20, 78); the lamp is inset by one pixel on each side.
  int x0 = (kWidth - kColumns * kCell) / 2;
  for (uint32_t p = 0; p < shown; ++p) {
    int cx = x0 + int(p % kColumns) * kCell;
    int cy = 70 + int(p / kColumns) * kCell;
    img.fill_rect(cx + 1, cy + 1, kCell - 2, kCell - 2, lamp);
  }
  return img;
}

std::vector<PictureKey> shipped_picture_keys() {
  std::vector<PictureKey> keys;
  // The type 15 rows name the same files as the type 2 rows with 80 and 120 ports, so leaving them
  // out loses no picture.
  for (const PICTURE_TABLE_ENTRY& row : picture_table)
    if (row.type != 15) keys.push_back(PictureKey{row.type, row.ports});
  return keys;
}

// Lays out head, directory, pictures and tail in the order the parser expects. The parser refuses
// a block made from no pairs, or from a pair with an empty file, so callers must supply both
// pictures.
std::vector<uint8_t> build_picture_block(const std::vector<PicturePairFiles>& pairs) {
  size_t directory_end = PICTURE_BLOCK_HEAD + pairs.size() * PICTURE_BLOCK_ENTRY::SIZE;
  size_t total = directory_end + PICTURE_BLOCK_TAIL;
  for (const PicturePairFiles& p : pairs) total += p.online_bmp.size() + p.offline_bmp.size();
  std::vector<uint8_t> block(total, 0);
  put_magic(block, 0, PICTURE_HEADER_MAGIC);
  put_LE_u32(block.data() + PICTURE_MAGIC_WIDTH, uint32_t(pairs.size()));
  // Runs through the picture area as the directory is filled: with files of 100 and 60 bytes, the
  // first pair starts at directory_end and directory_end + 100, the next pair at directory_end +
  // 160.
  size_t at = directory_end;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const PicturePairFiles& p = pairs[i];
    uint8_t* e = block.data() + PICTURE_BLOCK_HEAD + i * PICTURE_BLOCK_ENTRY::SIZE;
    put_LE_u32(e, p.type);
    put_LE_u32(e + 4, p.ports);
    put_LE_u32(e + 8, uint32_t(at));
    put_LE_u32(e + 12, uint32_t(p.online_bmp.size()));
    std::copy(p.online_bmp.begin(), p.online_bmp.end(), block.begin() + std::ptrdiff_t(at));
    at += p.online_bmp.size();
    put_LE_u32(e + 16, uint32_t(at));
    put_LE_u32(e + 20, uint32_t(p.offline_bmp.size()));
    std::copy(p.offline_bmp.begin(), p.offline_bmp.end(), block.begin() + std::ptrdiff_t(at));
    at += p.offline_bmp.size();
  }
  // By now at has passed the last picture and equals the total less the tail, so the length
  // written after the magic fills the final bytes.
  put_magic(block, at, PICTURE_TAIL_MAGIC);
  put_LE_u32(block.data() + at + PICTURE_MAGIC_WIDTH, uint32_t(block.size()));
  return block;
}

std::string program_file_path() {
  char buf[4096];
  // readlink adds no NUL, so the path is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, size_t(n));
    // A program file replaced while it runs is still readable through the link.
    if (is_regular_file(path)) return path;
  }
  return "/proc/self/exe";
}
