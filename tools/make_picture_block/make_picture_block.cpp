// make_picture_block: draws a labelled online and offline picture for every
// model the program ships and appends them as a picture block to a program
// file (replacing a block it already carries), or writes them as the picture
// files the program falls back on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "main/machine_pictures.h"

namespace {
// Draws the pictures in memory and sends them to the end of a program file, to a block file or to
// a tree of picture files. The first two build the same block from shipped_pairs(), while the
// folder form walks picture_table and takes its file names from there. The three writers return 0
// or 1, which main passes on as the exit code.
void usage() {
  std::fprintf(stderr,
               "usage: make_picture_block PROGRAM_FILE        append the picture block\n"
               "       make_picture_block --block-file FILE   write the block alone\n"
               "       make_picture_block --bmp-folder DIR    write the fallback picture files\n");
}

std::vector<PicturePairFiles> shipped_pairs() {
  std::vector<PicturePairFiles> pairs;
  for (const PictureKey& k : shipped_picture_keys()) {
    PicturePairFiles p;
    p.type = k.type;
    p.ports = k.ports;
    p.online_bmp = encode_bmp24(make_placeholder_picture(k.type, k.ports, true));
    p.offline_bmp = encode_bmp24(make_placeholder_picture(k.type, k.ports, false));
    pairs.push_back(std::move(p));
  }
  return pairs;
}

int append_block(const std::string& program) {
  std::vector<uint8_t> old;
  PictureBlockCheck check = read_picture_block(program, old);
  if (check == PictureBlockCheck::no_file) {
    std::fprintf(stderr, "make_picture_block: cannot read %s\n", program.c_str());
    return 1;
  }
  int fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "make_picture_block: cannot open %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  off_t end = st.st_size;
  // The old block is taken to be the last thing in the file: 1000 bytes with a 300-byte block are
  // cut to 700, and the new block starts at 700.
  if (ok && check == PictureBlockCheck::ok) {
    end -= off_t(old.size());
    ok = ::ftruncate(fd, end) == 0;
  }
  std::vector<uint8_t> block = build_picture_block(shipped_pairs());
  // A failed truncate or seek stops the chain before anything is written.
  ok = ok && ::lseek(fd, end, SEEK_SET) == end && write_all(fd, block.data(), block.size());
  // close() can report a write error that came late, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make_picture_block: writing %s failed: %s\n", program.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

int write_block_file(const std::string& path) {
  std::vector<uint8_t> block = build_picture_block(shipped_pairs());
  if (!write_file_atomically(path, block.data(), block.size())) {
    std::fprintf(stderr, "make_picture_block: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Creates each level in turn, "a" and then "a/b"; a level that exists is fine. Starting at 1 skips
// the root slash.
bool make_folders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int write_bmp_folder(const std::string& dir) {
  for (const PICTURE_TABLE_ENTRY& row : picture_table) {
    for (int online = 1; online >= 0; --online) {
      std::string rel = online ? row.online_file : row.offline_file;
      // The table's names may hold backslashes, which would be part of a file name here and would
      // hide the folders from rfind('/').
      for (char& c : rel)
        if (c == '\\') c = '/';
      std::string path = join_path(dir, rel);
      std::vector<uint8_t> bmp = encode_bmp24(make_placeholder_picture(row.type, row.ports, online != 0));
      if (!make_folders(path.substr(0, path.rfind('/'))) || !write_file_atomically(path, bmp.data(), bmp.size())) {
        std::fprintf(stderr, "make_picture_block: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // A leading dash is never taken for a program file, so a mistyped option ends in the usage text.
  if (argc == 2 && argv[1][0] != '-') return append_block(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--block-file") == 0) return write_block_file(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--bmp-folder") == 0) return write_bmp_folder(argv[2]);
  usage();
  return 2;
}
