// The picture block and its checks, the table's files with their letter case,
// the placeholders and the block tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "main/machine_pictures.h"
#include "registry_test_support.h"

namespace {
BitmapImage solid(int w, int h, uint32_t c) { return BitmapImage(w, h, c); }

// Makes picture pairs that can be told apart after loading: pair i is side + i pixels wide and
// carries i in the low byte of its colours. With side 100 the online height is 81 and the offline
// height 90; with side 4 both are 3.
std::vector<PicturePairFiles> pairs_of(const std::vector<PictureKey>& keys, int side = 100) {
  std::vector<PicturePairFiles> pairs;
  for (size_t i = 0; i < keys.size(); ++i) {
    PicturePairFiles p;
    p.type = keys[i].type;
    p.ports = keys[i].ports;
    p.online_bmp = encode_bmp24(solid(side + int(i), side * 81 / 100, 0xFF00FF00u | uint32_t(i)));
    p.offline_bmp = encode_bmp24(solid(side + int(i), side * 90 / 100, 0xFF808080u | uint32_t(i)));
    pairs.push_back(std::move(p));
  }
  return pairs;
}

// Stands in for a program file: exactly 5000 bytes of filler, then the block. The block has to
// come last, because it is looked for from the end of the file.
std::vector<uint8_t> program_with(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> f = {0x7F, 'E', 'L', 'F'};
  f.resize(5000, 0xAB);
  f.insert(f.end(), block.begin(), block.end());
  return f;
}

MACHINE_INFO machine(uint8_t type, uint32_t ports) {
  MACHINE_INFO m;
  m.set_u8(mi::deviceType, type);
  m.set_u32(mi::maxDeviceQty, ports);
  return m;
}

// The tests reach the same files through scratch.file and through bare relative names, so they
// rely on the scratch folder being the working directory.
class PicturesTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string program = scratch.file("portwatch");
};
}  // namespace

TEST(PictureTable, RowsAndShippedKeys) {
  EXPECT_STREQ(picture_table[0].online_file, "usb\\usb-10p-on.bmp");
  EXPECT_STREQ(picture_table[1].offline_file, "USB\\USB-10p-off.bmp");
  // Row 9 has a type of its own but borrows the file names of row 7.
  EXPECT_EQ(picture_table[9].type, 15u);
  EXPECT_STREQ(picture_table[9].online_file, picture_table[7].online_file);
  EXPECT_STREQ(picture_table[34].offline_file, "CF\\CF-60p-off.bmp");
  std::vector<PictureKey> keys = shipped_picture_keys();
  // The table has 35 rows, and the two of type 15, rows 9 and 10, are not shipped. Keys from index
  // 9 on therefore sit two below their table row: row 34 is key 32.
  ASSERT_EQ(keys.size(), 33u);
  EXPECT_EQ(keys[0].type, 0u);
  EXPECT_EQ(keys[8].ports, 120u);
  EXPECT_EQ(keys[9].type, 4u);  // the type-15 rows are left out
  EXPECT_EQ(keys[9].ports, 8u);
  EXPECT_EQ(keys[32].type, 5u);
  EXPECT_EQ(keys[32].ports, 60u);
}

TEST(PictureBlock, LayoutBackToBackAfterTheDirectory) {
  std::vector<PicturePairFiles> pairs = pairs_of(shipped_picture_keys());
  std::vector<uint8_t> block = build_picture_block(pairs);
  // Building the string from a char pointer stops at the first NUL. The text is 28 characters long
  // in a field of 40, and the loop below checks that the rest is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "ZOZE-LUX_QM24_PICTURE_HEADER");
  for (size_t i = 28; i < 40; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(get_LE_u32(&block[40]), 33u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[block.size() - 44])), "ZOZE-LUX_QM24_PICTURE_TAIL");
  // The length in the last four bytes counts the whole block, header and tail included, so a
  // reader can step back from the end of the file to the block's start.
  EXPECT_EQ(get_LE_u32(&block[block.size() - 4]), block.size());
  std::vector<PICTURE_BLOCK_ENTRY> entries;
  ASSERT_EQ(parse_picture_block(block.data(), block.size(), entries), PictureBlockCheck::ok);
  ASSERT_EQ(entries.size(), 33u);
  // The pictures start right after the 44-byte head and 33 directory entries of 24 bytes, at
  // offset 836. From there each pair lies online first, then offline, without gaps.
  uint32_t at = 44 + 24 * 33;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].type, pairs[i].type);
    EXPECT_EQ(entries[i].ports, pairs[i].ports);
    EXPECT_EQ(entries[i].online_offset, at);
    at += entries[i].online_length;
    EXPECT_EQ(entries[i].offline_offset, at);
    at += entries[i].offline_length;
  }
  // The last picture ends where the 44-byte tail begins: 40 bytes of text field and 4 of length.
  EXPECT_EQ(at, block.size() - 44);
}

TEST_F(PicturesTest, BlockAtTheEndOfTheProgramFileIsLoaded) {
  put_file(program, program_with(build_picture_block(pairs_of(shipped_picture_keys()))));
  PictureStore store;
  load_machine_pictures(program, store);
  EXPECT_TRUE(store.from_block);
  EXPECT_EQ(store.pictureCount, 33);
  EXPECT_TRUE(store.first_failure.empty());
  ASSERT_TRUE(store.bitmapOn[5]);
  // Pair 5 is 100 + 5 pixels wide and has 5 in its low colour byte, which shows that the pictures
  // kept their order.
  EXPECT_EQ(store.bitmapOn[5]->width, 105);
  EXPECT_EQ(store.bitmapOn[5]->pixel(1, 1), 0xFF00FF05u);
  EXPECT_EQ(store.bitmapOff[5]->height, 90);
  EXPECT_FALSE(store.bitmapOn[33]);
  EXPECT_TRUE(std::filesystem::exists("QM24temporaryfile.bmp"));
  // The last picture written stays in the temporary file.
  EXPECT_EQ(file_bytes("QM24temporaryfile.bmp"), encode_bmp24(solid(132, 90, 0xFF808080u | 32u)));
  // The index follows the source that was loaded: 4 with 8 ports is 9 in the block, but 11 when
  // the table is used.
  EXPECT_EQ(picture_index(store, machine(4, 8)), 9);
  // The block has no type-15 keys, so the lookup falls back to the first picture instead of
  // reporting a failure.
  EXPECT_EQ(picture_index(store, machine(15, 80)), 0);
  EXPECT_EQ(picture_index(store, machine(15, 120)), 0);
  EXPECT_EQ(picture_index(store, machine(5, 60)), 32);
}

TEST_F(PicturesTest, MagicFieldsCompareAsTextsUpToTheirNul) {
  std::vector<uint8_t> block = build_picture_block(pairs_of({{0, 10}}));
  // The header text ends at byte 28 and its field at byte 40, so byte 35 is behind the NUL and
  // must not count. The tail byte changed next is at offset 34 of its field, behind a text of 26.
  block[35] = 'x';                 // after the header text's NUL
  block[block.size() - 10] = 'y';  // after the tail text's NUL
  std::vector<PICTURE_BLOCK_ENTRY> entries;
  EXPECT_EQ(parse_picture_block(block.data(), block.size(), entries), PictureBlockCheck::ok);
}

namespace {
// One way to damage a good block and the check that must catch it, whether that happens while
// reading the file or while parsing the directory.
struct BlockSpoil {
  const char* name;
  void (*spoil)(std::vector<uint8_t>& block);
  PictureBlockCheck expected;
};

void set_u32(std::vector<uint8_t>& b, size_t off, uint32_t v) { put_LE_u32(&b[off], v); }
// Entry 1's fields (two pairs in these blocks).
constexpr size_t kEntry1 = 44 + 24;

// The limits follow from the layout. The smallest length is 44 + 44 = 88, so 87 must fail. A count
// of 100 is allowed in itself, but its directory would end at 44 + 2400 = 2444, far beyond these
// blocks of 520 bytes.
const BlockSpoil kSpoils[] = {
    {"tail magic", [](std::vector<uint8_t>& b) { b[b.size() - 44] = 'z'; }, PictureBlockCheck::no_tail},
    {"tail text without NUL", [](std::vector<uint8_t>& b) { std::memset(&b[b.size() - 44], 'A', 40); },
     PictureBlockCheck::no_tail},
    {"header magic", [](std::vector<uint8_t>& b) { b[0] = 'z'; }, PictureBlockCheck::no_header},
    {"length too small", [](std::vector<uint8_t>& b) { set_u32(b, b.size() - 4, 87); }, PictureBlockCheck::bad_length},
    {"length past the file", [](std::vector<uint8_t>& b) { set_u32(b, b.size() - 4, 0x7FFFFFF0u); },
     PictureBlockCheck::bad_length},
    {"count zero", [](std::vector<uint8_t>& b) { set_u32(b, 40, 0); }, PictureBlockCheck::bad_count},
    {"count negative", [](std::vector<uint8_t>& b) { set_u32(b, 40, 0xFFFFFFFFu); }, PictureBlockCheck::bad_count},
    {"count above 100", [](std::vector<uint8_t>& b) { set_u32(b, 40, 101); }, PictureBlockCheck::bad_count},
    {"directory into the tail", [](std::vector<uint8_t>& b) { set_u32(b, 40, 100); },
     PictureBlockCheck::directory_outside},
    {"offset past the pictures", [](std::vector<uint8_t>& b) { set_u32(b, kEntry1 + 16, uint32_t(b.size() - 44)); },
     PictureBlockCheck::picture_outside},
    {"length past the pictures", [](std::vector<uint8_t>& b) { set_u32(b, kEntry1 + 20, get_LE_u32(&b[kEntry1 + 20]) + 1); },
     PictureBlockCheck::picture_outside},
    {"offset and length wrap", [](std::vector<uint8_t>& b) {
       // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like an end inside the
       // block. The bounds check must not be fooled by such a sum.
       set_u32(b, kEntry1 + 8, 0xFFFFFFF0u);
       set_u32(b, kEntry1 + 12, 0x20);
     }, PictureBlockCheck::picture_outside},
    {"offset inside the directory", [](std::vector<uint8_t>& b) { set_u32(b, kEntry1 + 8, 10); },
     PictureBlockCheck::picture_outside},
    {"empty picture", [](std::vector<uint8_t>& b) { set_u32(b, kEntry1 + 12, 0); }, PictureBlockCheck::picture_outside},
};
}  // namespace

TEST_F(PicturesTest, ABlockFailingAnyCheckIsIgnoredForTheTable) {
  // Small pictures, so that a count of 100 runs the directory into the tail.
  const std::vector<uint8_t> good = build_picture_block(pairs_of({{0, 10}, {4, 8}}, 4));
  for (const BlockSpoil& s : kSpoils) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> block = good;
    s.spoil(block);
    put_file(program, program_with(block));
    std::vector<uint8_t> read;
    // The checks are split in two: some faults already stop the read from the file, others are
    // found only when the directory is parsed. Either stage may answer, but the reason must be the
    // expected one.
    PictureBlockCheck from_file = read_picture_block(program, read);
    if (from_file == PictureBlockCheck::ok) {
      std::vector<PICTURE_BLOCK_ENTRY> entries;
      EXPECT_EQ(parse_picture_block(read.data(), read.size(), entries), s.expected);
      // A refused block leaves no entries behind, not even the good ones parsed before the fault.
      EXPECT_TRUE(entries.empty());
    } else {
      EXPECT_EQ(from_file, s.expected);
    }
    PictureStore store;
    load_machine_pictures(program, store);
    EXPECT_FALSE(store.from_block);
    EXPECT_EQ(store.pictureCount, 35);
    // No picture files exist here, so both pictures of all 35 table rows are drawn.
    EXPECT_EQ(store.placeholder_count, 70);
  }
}

TEST_F(PicturesTest, TruncatedOrMissingProgramFiles) {
  std::vector<uint8_t> f = program_with(build_picture_block(pairs_of({{0, 10}})));
  // With one byte gone, the last 44 bytes no longer line up with the tail, so its text does not
  // match.
  f.pop_back();
  put_file(program, f);
  std::vector<uint8_t> block;
  EXPECT_EQ(read_picture_block(program, block), PictureBlockCheck::no_tail);
  // One byte short of the 88 that the head and tail need together.
  put_file(program, std::vector<uint8_t>(87, 0));
  EXPECT_EQ(read_picture_block(program, block), PictureBlockCheck::too_short);
  EXPECT_EQ(read_picture_block(scratch.file("missing"), block), PictureBlockCheck::no_file);
  EXPECT_EQ(read_picture_block(scratch.path(), block), PictureBlockCheck::no_file);
  // The length field counts exactly to the file's end; a block whose L is the
  // whole file (nothing before it) is still a block.
  std::vector<uint8_t> bare = build_picture_block(pairs_of({{0, 10}}));
  put_file(program, bare);
  EXPECT_EQ(read_picture_block(program, block), PictureBlockCheck::ok);
  EXPECT_EQ(block, bare);
  // Too short for its own directory when read alone.
  std::vector<PICTURE_BLOCK_ENTRY> entries;
  // The buffer holds more, but the size passed in is what counts.
  EXPECT_EQ(parse_picture_block(bare.data(), 87, entries), PictureBlockCheck::too_short);
}

TEST_F(PicturesTest, APictureOfTheBlockThatIsNoBitmapIsDrawnInstead) {
  std::vector<PicturePairFiles> pairs = pairs_of({{0, 10}, {2, 20}, {4, 8}});
  // The bytes do not start with "BM", yet the directory stays valid. The block is thus still
  // accepted, and only this one picture is replaced.
  pairs[2].online_bmp.assign(100, 0x55);
  put_file(program, program_with(build_picture_block(pairs)));
  PictureStore store;
  load_machine_pictures(program, store);
  EXPECT_TRUE(store.from_block);
  EXPECT_EQ(store.pictureCount, 3);
  EXPECT_EQ(store.placeholder_count, 1);
  // Pictures are counted from 0, so this is the third pair. The key from its directory entry, 4
  // with 8 ports, also decides which placeholder is drawn.
  EXPECT_EQ(store.first_failure, "picture 2 (online) of the program file");
  ASSERT_TRUE(store.bitmapOn[2]);
  EXPECT_EQ(store.bitmapOn[2]->pixels, make_placeholder_picture(4, 8, true).pixels);
}

TEST_F(PicturesTest, NoTemporaryFileMeansTheTable) {
  // A folder of that name keeps the temporary file from being written, and loading from the block
  // needs that file. Even a good block is then given up for the table.
  std::filesystem::create_directory("QM24temporaryfile.bmp");
  put_file(program, program_with(build_picture_block(pairs_of({{0, 10}}))));
  PictureStore store;
  load_machine_pictures(program, store);
  EXPECT_FALSE(store.from_block);
  EXPECT_EQ(store.pictureCount, 35);
}

TEST_F(PicturesTest, TablePathsTryTheExactPathThenIgnoreCase) {
  put_file("usb/usb-10p-on.bmp", {1});
  put_file("Usb/USB-10P-OFF.BMP", {2});
  put_file("combo/combo-08p-on.bmp", {3});
  put_file("USB/USB-20p-on.bmp", {4});
  put_file("usb/USB-20p-on.bmp", {5});
  EXPECT_EQ(resolve_picture_path("usb\\usb-10p-on.bmp"), "usb/usb-10p-on.bmp");
  // The folder usb exists but lacks this file; the match is in Usb. The search therefore cannot
  // stop at the first folder whose name fits.
  std::string off = resolve_picture_path("usb\\usb-10p-off.bmp");
  EXPECT_EQ(off, "Usb/USB-10P-OFF.BMP");
  EXPECT_EQ(resolve_picture_path("Combo\\Combo-08p-on.bmp"), "combo/combo-08p-on.bmp");
  EXPECT_EQ(resolve_picture_path("USB\\USB-20p-on.bmp"), "USB/USB-20p-on.bmp");  // exact wins
  // Nothing found is reported as an empty path.
  EXPECT_EQ(resolve_picture_path("CF\\CF-08p-on.bmp"), "");
  std::filesystem::create_directory("MicroSD");
  std::filesystem::create_directory("MicroSD/MicroSD-08p-on.bmp");
  EXPECT_EQ(resolve_picture_path("MicroSD\\MicroSD-08p-on.bmp"), "");  // a folder is no picture
}

TEST_F(PicturesTest, TableFilesAreLoadedInRowOrderWhateverTheirCase) {
  for (const PICTURE_TABLE_ENTRY& row : picture_table) {
    for (int online = 1; online >= 0; --online) {
      std::string rel = online ? row.online_file : row.offline_file;
      // The files are stored in lower case with forward slashes, so a row such as
      // USB\USB-10p-off.bmp is found only by ignoring case.
      for (char& c : rel) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
      // The colour carries the type, the ports and the online state, one byte each, so a loaded
      // picture tells which row wrote it: 4 with 8 ports, online, is 0xFF040801. Rows that share a
      // file overwrite each other, and the last one stays.
      uint32_t colour = 0xFF000000u | (row.type << 16) | (row.ports << 8) | uint32_t(online);
      put_file(rel, encode_bmp24(solid(110, 85, colour)));
    }
  }
  put_file(program, std::vector<uint8_t>(4000, 0));  // a program file without a block
  PictureStore store;
  load_machine_pictures(program, store);
  EXPECT_FALSE(store.from_block);
  EXPECT_EQ(store.pictureCount, 35);
  EXPECT_TRUE(store.first_failure.empty()) << store.first_failure;
  EXPECT_EQ(store.placeholder_count, 0);
  EXPECT_EQ(store.bitmapOn[11]->pixel(1, 1), 0xFF040801u);   // Combo 8 ports
  EXPECT_EQ(store.bitmapOff[11]->pixel(1, 1), 0xFF040800u);
  EXPECT_EQ(store.bitmapOn[9]->pixels, store.bitmapOn[7]->pixels);  // type 15 shows type 2's file
  EXPECT_EQ(store.pictureKeys[9].type, 15u);
  EXPECT_EQ(picture_index(store, machine(4, 8)), 11);
  // The temporary file belongs to loading from a block; the table reads its files directly.
  EXPECT_FALSE(std::filesystem::exists("QM24temporaryfile.bmp"));
}

TEST_F(PicturesTest, OneMissingFileIsNamedAndTheRestLoad) {
  for (const PICTURE_TABLE_ENTRY& row : picture_table) {
    for (int online = 1; online >= 0; --online) {
      std::string rel = online ? row.online_file : row.offline_file;
      // Only the separators change and the case is kept, so every row finds its file by the exact
      // path.
      for (char& c : rel)
        if (c == '\\') c = '/';
      put_file(rel, encode_bmp24(solid(110, 85, 0xFF123456u)));
    }
  }
  std::filesystem::remove("MicroSD/MicroSD-24p-off.bmp");
  put_file("CF/CF-08p-on.bmp", {'B', 'M', 0, 0});  // not a bitmap
  PictureStore store;
  // An empty program path offers no block, which leads straight to the table.
  load_machine_pictures("", store);
  EXPECT_EQ(store.placeholder_count, 2);
  // Two pictures failed, but only the first in row order is named, by its path with forward
  // slashes.
  EXPECT_EQ(store.first_failure, "MicroSD/MicroSD-24p-off.bmp");
  EXPECT_EQ(store.bitmapOff[22]->pixels, make_placeholder_picture(3, 24, false).pixels);
  // The pictures of a row are loaded independently: the online one still comes from its file
  // although the offline one is missing.
  EXPECT_EQ(store.bitmapOn[22]->pixel(1, 1), 0xFF123456u);
}

TEST(Placeholder, LabelledPicturesInTheShippedSizes) {
  for (const PictureKey& k : shipped_picture_keys()) {
    BitmapImage on = make_placeholder_picture(k.type, k.ports, true);
    BitmapImage off = make_placeholder_picture(k.type, k.ports, false);
    EXPECT_GE(on.width, 100);
    EXPECT_LE(on.width, 136);
    EXPECT_GE(on.height, 81);
    EXPECT_LE(on.height, 214);
    EXPECT_EQ(on.width, off.width);
    EXPECT_EQ(on.height, off.height);
    EXPECT_EQ(on.pixel(1, 1), 0xFFFFFFFFu);  // the icon's transparent colour
    EXPECT_NE(on.pixels, off.pixels);
  }
  // The type and the port count each change the drawing, so placeholders of different machines can
  // be told apart.
  EXPECT_NE(make_placeholder_picture(4, 8, true).pixels, make_placeholder_picture(3, 8, true).pixels);
  EXPECT_NE(make_placeholder_picture(4, 8, true).pixels, make_placeholder_picture(4, 16, true).pixels);
  EXPECT_EQ(picture_family_name(4), "COMBO");
  EXPECT_EQ(picture_family_name(3), "MICROSD");
}

TEST(ProgramFile, RealPathOfTheRunningProgram) {
  std::string self = program_file_path();
  EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
  // This ties the test to the name of its executable; renaming that target means changing this
  // text too.
  EXPECT_NE(self.find("test_registry"), std::string::npos) << self;
  std::vector<uint8_t> block;
  // The answer is no_tail rather than no_file, so the running program's own file can be opened and
  // read, and it carries no block.
  EXPECT_EQ(read_picture_block(self, block), PictureBlockCheck::no_tail);
}

#ifdef MAKE_PICTURE_BLOCK_PATH
TEST_F(PicturesTest, ToolAppendsTheShippedBlockOnceAndWritesTheFiles) {
  std::vector<uint8_t> original = program_with({});
  put_file(program, original);
  std::string tool = MAKE_PICTURE_BLOCK_PATH;
  ASSERT_EQ(std::system((tool + " " + program).c_str()), 0);
  size_t once = file_bytes(program).size();
  // The second run must recognise the block already at the end and replace it. Appending another
  // would make the file longer than after the first run.
  ASSERT_EQ(std::system((tool + " " + program).c_str()), 0);  // replaces, never doubles
  std::vector<uint8_t> f = file_bytes(program);
  EXPECT_EQ(f.size(), once);
  // The program's own bytes in front of the block stay as they were.
  EXPECT_TRUE(std::equal(original.begin(), original.end(), f.begin()));
  PictureStore store;
  load_machine_pictures(program, store);
  EXPECT_TRUE(store.from_block);
  EXPECT_EQ(store.pictureCount, 33);
  EXPECT_EQ(store.placeholder_count, 0);
  EXPECT_EQ(store.bitmapOn[9]->pixels, make_placeholder_picture(4, 8, true).pixels);

  ASSERT_EQ(std::system((tool + " --bmp-folder " + scratch.path()).c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file("usb/usb-10p-on.bmp"));
  EXPECT_TRUE(std::filesystem::is_regular_file("USB/USB-120p-off.bmp"));
  EXPECT_TRUE(std::filesystem::is_regular_file("MicroSD/MicroSD-72p-on.bmp"));
  // With no program file given, the pictures come from the files just written. No placeholder
  // means that every name in the table was found, including those the type-15 rows share.
  PictureStore table;
  load_machine_pictures("", table);
  EXPECT_EQ(table.placeholder_count, 0);
  // The tool must report failure through its exit status when the program file does not exist; its
  // error text is discarded to keep the test output readable.
  EXPECT_EQ(std::system((tool + " " + scratch.file("missing") + " 2>/dev/null").c_str()) == 0, false);
}
#endif
