// Times the disk layer on loop images in a folder of its own: formatting and
// mounting each file system on a 64 MiB image, then writing 64 MiB through
// the mount (on a 160 MiB image, so it fits) beside dd with conv=fsync to the
// same partition. Needs root, loop devices and FUSE.
// usage: bench_master_disk
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "master_drive/disk/disk_rules.h"
#include "master_drive/disk/linux_disks.h"
#include "master_drive/disk/tool_runner.h"
#include "tests/master_drive_disk/loop_fixture.h"
#include "tests/master_drive_disk/loop_policy.h"

namespace {

const MasterMark mark = master_mark_from_id(0xBE4C0001);

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Members are destroyed in reverse order, so token goes before image, the same order main uses
// when it resets them by hand.
struct Prepared {
  std::unique_ptr<LoopImage> image;
  std::unique_ptr<VerifiedDisk> token;
  double format_s = 0, mount_s = 0;
};

// Leaves p holding an attached image, the token for its disk and a mounted volume, or returns
// false at the first step that fails. Only the format and mount calls are timed; partitioning
// stays outside both figures.
bool prepare(LinuxDisks& disks, const std::string& folder, uint64_t bytes, FileSystemKind kind, Prepared& p) {
  p.image = std::make_unique<LoopImage>(folder, bytes, std::string(file_system_name(kind)) + ".img");
  // The mark has to be in the image before check_mark runs, because that call fills the token
  // which wiping, formatting and mounting all take.
  p.image->write_at(4096 + 128, mark.data(), 4);
  std::string why;
  if (!p.image->attach(why)) {
    fprintf(stderr, "attach: %s\n", why.c_str());
    return false;
  }
  DriveEntry e;
  if (!scanned_drive(disks, *p.image, e)) {
    fprintf(stderr, "the loop device is no candidate\n");
    return false;
  }
  if (!disks.check_mark(e, mark, p.token).ok()) return false;
  uint64_t made = 0;
  uint32_t mb = partition_mb_for(kind, drive_mb(e.size_bytes), e.drive_over_2048mb);
  DiskResult r = disks.wipe_and_partition(*p.token, kind, mb, made);
  // The comma discards fprintf's count, so the function returns false after printing.
  if (!r.ok()) return fprintf(stderr, "%s\n", r.message.c_str()), false;
  auto t = std::chrono::steady_clock::now();
  r = disks.format_partition(*p.token, kind, "BENCH");
  p.format_s = seconds_since(t);
  if (!r.ok()) return fprintf(stderr, "%s\n", r.message.c_str()), false;
  t = std::chrono::steady_clock::now();
  r = disks.mount_volume(*p.token);
  p.mount_s = seconds_since(t);
  if (!r.ok()) return fprintf(stderr, "%s\n", r.message.c_str()), false;
  return true;
}

// 64 MiB in the worker's 128 KiB blocks.
bool write_64(const std::string& path) {
  std::vector<char> block(131072);
  // Byte i is i * 7 + 1 modulo 256 (1, 8, 15, ...), so the block is a varied pattern rather than
  // zeros.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // 512 blocks of 131072 bytes make 67108864 bytes, 64 MiB. A short write counts as a failure, and
  // the descriptor is closed on that path too.
  for (int i = 0; i < 512; ++i)
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return close(fd), false;
  // There is no fsync here, so data may still sit in the page cache on return; the caller times
  // the flush separately.
  return close(fd) == 0;
}

}  // namespace

// Each file system gets two fresh images, a small one for the format and mount times and a larger
// one for the write times. A failed prepare ends the run with 1, while a failed write, flush,
// unmount or dd only marks its row. Missing prerequisites count as a skip and return 0.
int main() {
  std::string missing = disk_tests_missing();
  if (!missing.empty()) {
    printf("skipped: %s\n", missing.c_str());
    return 0;
  }
  ScratchFolder scratch;
  std::string images = scratch.path() + "/images";
  mkdir(images.c_str(), 0700);
  LoopCandidatePolicy policy(images);
  LinuxDiskOptions options;
  options.mount_base = scratch.path() + "/mnt";
  LinuxDisks disks(policy, options);
  // A 64 MiB source file in the page cache for dd.
  std::string source = scratch.path() + "/source.bin";
  write_64(source);
  printf("%-6s %10s %9s | %12s %12s %12s\n", "fs", "format(s)", "mount(s)", "write MB/s", "w+flush+umnt",
         "dd fsync MB/s");
  for (FileSystemKind kind : {FileSystemKind::FAT32, FileSystemKind::FAT, FileSystemKind::EXFAT, FileSystemKind::NTFS}) {
    Prepared small;
    if (!prepare(disks, images, 64ull << 20, kind, small)) return 1;
    disks.unmount_volume(*small.token);
    small.token.reset();
    small.image.reset();

    Prepared big;
    if (!prepare(disks, images, 160ull << 20, kind, big)) return 1;
    std::string node = "/dev/" + big.image->device_name() + "p1";
    auto t = std::chrono::steady_clock::now();
    bool wrote = write_64(big.token->mount_folder() + "/bench.bin");
    double write_s = seconds_since(t);
    bool flushed = disks.flush_volume(*big.token).ok() && disks.unmount_volume(*big.token).ok();
    // Still measured from the start of the write, so this figure covers write, flush and unmount
    // together, while write_s stops before the flush.
    double all_s = seconds_since(t);
    ToolOutcome dd;
    t = std::chrono::steady_clock::now();
    // dd writes over the partition from its first byte, file system included, so it comes after
    // the unmount. With conv=fsync its time includes the flush, which makes it comparable to all_s
    // rather than write_s.
    dd = run_tool({find_system_tool("dd"), "if=" + source, "of=" + node, "bs=1M", "count=64", "conv=fsync"}, 120000,
                  nullptr);
    double dd_s = seconds_since(t);
    printf("%-6s %10.3f %9.3f | %12.1f %12.1f %12.1f%s\n", file_system_name(kind), small.format_s, small.mount_s,
           64 / write_s, 64 / all_s, 64 / dd_s, wrote && flushed && dd.ok() ? "" : "  (a step failed)");
    big.token.reset();
    big.image.reset();
  }
  return 0;
}
