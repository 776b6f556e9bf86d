// Fuzz target: the first byte picks the bitmap reader or the picture block
// checks; nothing may be read outside the bytes given, whatever they claim.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/bmp_image.h"
#include "main/machine_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Copies so that the sanitizers see the exact end of the input.
  std::vector<uint8_t> rest(data + 1, data + size);
  BitmapImage img;
  if (data[0] & 1) {
    if (decode_bmp(rest.data(), rest.size(), img) && img.pixels.size() != size_t(img.width) * size_t(img.height))
      __builtin_trap();
    return 0;
  }
  std::vector<PICTURE_BLOCK_ENTRY> entries;
  if (parse_picture_block(rest.data(), rest.size(), entries) != PictureBlockCheck::ok) return 0;
  for (const PICTURE_BLOCK_ENTRY& e : entries) {
    std::vector<uint8_t> on(rest.begin() + e.online_offset, rest.begin() + e.online_offset + e.online_length);
    std::vector<uint8_t> off(rest.begin() + e.offline_offset, rest.begin() + e.offline_offset + e.offline_length);
    decode_bmp(on.data(), on.size(), img);
    decode_bmp(off.data(), off.size(), img);
  }
  return 0;
}

#ifndef PORTWATCH_LIBFUZZER
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_pictures CORPUS_FOLDER\n");
    return 2;
  }
  DIR* d = opendir(argv[1]);
  if (!d) return 2;
  int files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string(argv[1]) + "/" + e->d_name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++files;
  }
  closedir(d);
  std::printf("%d inputs replayed\n", files);
  return files > 0 ? 0 : 1;
}
#endif
