// The preparation's copy (the directory worker, then a flush of the target's
// file system) against `cp -a` and `sync -f` of the same tree onto the same
// mounted file system, in one run. Usage:
//   bench_master_copy [--target DIR] [--mb N] [--rounds N]
// DIR is a folder on the mounted file system to measure (default: a scratch
// folder under TMPDIR); the tree of N MB (default 100) of nested folders and
// files is made in a scratch folder beside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "master_drive/do_dir.h"
#include "tests/scratch_folder.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nested folders with files from 4 KB to a quarter of the whole.
uint64_t make_tree(const std::string& root, uint64_t total) {
  std::vector<uint8_t> block(1 << 20);
  uint32_t x = 12345;
  for (auto& b : block) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  uint64_t made = 0;
  int n = 0;
  const uint64_t sizes[] = {4096, 65536, 1 << 20, 5 << 20, total / 4};
  while (made < total) {
    uint64_t size = std::min<uint64_t>(sizes[n % 5], total - made);
    std::string folder = root + "/d" + std::to_string(n % 4) + "/e" + std::to_string(n % 3);
    fs::create_directories(folder);
    int fd = ::open((folder + "/f" + std::to_string(n) + ".bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t left = size; left > 0;) {
      size_t k = size_t(std::min<uint64_t>(left, block.size()));
      if (::write(fd, block.data(), k) != ssize_t(k)) break;
      left -= k;
    }
    ::close(fd);
    made += size;
    ++n;
  }
  return made;
}

void flush(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string target_base;
  uint64_t mb = 100;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--target")) target_base = argv[i + 1];
    else if (!std::strcmp(argv[i], "--mb")) mb = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string scratch = make_scratch_folder("bench_master_copy_");
  if (scratch.empty()) return 1;
  if (target_base.empty()) target_base = scratch;
  const std::string source = scratch + "/source";
  const uint64_t bytes = make_tree(source, mb << 20);
  run({"sync"});

  DirBuffers buffers;
  DO_DIR worker;
  buffers.hand_to(worker);
  worker.fail_unlistable = 1;

  double best_worker = 1e30, best_cp = 1e30;
  // Each round runs both; the order alternates, so neither always meets the
  // file system fresh.
  auto worker_copy = [&](const std::string& a) {
    fs::create_directories(a);
    double t0 = now_s();
    worker.start_copy(source, a);
    while (worker.command_done.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    flush(a);
    return worker.command_error ? -1.0 : now_s() - t0;
  };
  auto cp_copy = [&](const std::string& b) {
    double t0 = now_s();
    // A file system that cannot hold modes or owners (FUSE FAT) makes cp -a
    // complain after it copied the data: that is still the figure to beat.
    if (run({"cp", "-a", source, b}) != 0 && !fs::exists(b)) return -1.0;
    if (run({"sync", "-f", b}) != 0) return -1.0;
    return now_s() - t0;
  };
  for (int r = 0; r < rounds; ++r) {
    const std::string a = target_base + "/worker" + std::to_string(r);
    const std::string b = target_base + "/cp" + std::to_string(r);
    flush(target_base);
    double tw = 0, tc = 0;
    if (r % 2 == 0) {
      tw = worker_copy(a);
      tc = cp_copy(b);
    } else {
      tc = cp_copy(b);
      tw = worker_copy(a);
    }
    if (tw < 0 || tc < 0) {
      std::fprintf(stderr, "a copy failed\n");
      return 1;
    }
    best_worker = std::min(best_worker, tw);
    best_cp = std::min(best_cp, tc);
    std::error_code ec;
    fs::remove_all(a, ec);
    fs::remove_all(b, ec);
    flush(target_base);
  }
  const double mib = double(bytes) / double(1 << 20);
  std::printf("tree %.0f MiB onto %s (best of %d)\n", mib, target_base.c_str(), rounds);
  std::printf("preparation copy + flush: %.3f s  %.1f MiB/s\n", best_worker, mib / best_worker);
  std::printf("cp -a + sync -f:          %.3f s  %.1f MiB/s\n", best_cp, mib / best_cp);
  std::printf("ratio: %.0f %%\n", 100.0 * best_cp / best_worker);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
