// The directory worker on scratch trees: counts, copies, compares, checksums,
// stops and failures, driven through its fields as the window drives it.
#include <sys/resource.h>

#include <atomic>

#include "common/crc.h"
#include "master_drive/ui/form_download_progress.h"
#include "master_drive/ui/master_drive_worker.h"
#include "tree_fixture.h"

namespace {

// Files of a tree in the order a walk meets them (listing order, folders
// walked where they are met).
void walk_order(const std::string& folder, std::vector<std::string>& files) {
  // A failed assertion leaves only this call. The caller goes on with the files gathered so far,
  // and the test is still marked as failed.
  DIR* d = ::opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string p = folder + "/" + e->d_name;
    // Links are looked at themselves and not followed, so a link to a folder is listed as a file
    // and cannot lead the walk in a circle.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    if (S_ISDIR(st.st_mode))
      walk_order(p, files);
    else
      files.push_back(p);
  }
  ::closedir(d);
}

// The three zero totals are the same as for a folder that cannot be listed; command_error alone
// tells the two cases apart.
TEST_F(TreeTest, CountOfEmptyFolderIsZeroWithoutError) {
  make_dir(path("empty"));
  ASSERT_TRUE(worker.start_count(path("empty")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.dirs_found.load(), 0u);
  EXPECT_EQ(worker.files_found.load(), 0u);
  EXPECT_EQ(worker.bytes_found.load(), 0u);
}

// The folder is never made, so the very first listing fails. The start itself still succeeds, and
// the failure shows only after the wait.
TEST_F(TreeTest, CountOfUnlistableFolderIsZeroWithError) {
  ASSERT_TRUE(worker.start_count(path("missing")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_EQ(worker.dirs_found.load(), 0u);
  EXPECT_EQ(worker.files_found.load(), 0u);
  EXPECT_EQ(worker.bytes_found.load(), 0u);
}

// The starting folder is not part of the count: sub, deeper and .config make 3. The five files add
// up to 10 + 0 + 5 + 3 + 1 = 19 bytes, with the hidden folder and the empty file included.
TEST_F(TreeTest, CountsFoldersFilesAndBytesOfNestedTree) {
  make_dir(path("t"));
  make_dir(path("t/sub"));
  make_dir(path("t/sub/deeper"));
  make_dir(path("t/.config"));
  write_bytes(path("t/a.txt"), pattern_bytes(10, 1));
  write_bytes(path("t/empty"), {});
  write_bytes(path("t/sub/c"), pattern_bytes(5, 2));
  write_bytes(path("t/sub/deeper/d"), pattern_bytes(3, 3));
  write_bytes(path("t/.config/e"), pattern_bytes(1, 4));
  ASSERT_TRUE(worker.start_count(path("t")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.dirs_found.load(), 3u);
  EXPECT_EQ(worker.files_found.load(), 5u);
  EXPECT_EQ(worker.bytes_found.load(), 19u);
  // The depth has to be back at zero once the walk has climbed out of all its folders.
  EXPECT_EQ(worker.depth.load(), 0);
  EXPECT_EQ(worker.files_2g.load(), 0u);
}

// The tree has two equal branches, so the result is the same whichever of x and y the listing
// gives first.
TEST_F(TreeTest, ADeepListingFailureStopsTheFurtherFolders) {
  make_dir(path("t"));
  for (const char* d : {"t/x", "t/x/deep", "t/y", "t/y/deep"}) make_dir(path(d));
  write_bytes(path("t/top"), pattern_bytes(7, 1));
  write_bytes(path("t/x/deep/f"), pattern_bytes(3, 2));
  write_bytes(path("t/y/deep/f"), pattern_bytes(3, 3));
  // Room for two listings at once (t and one of its folders): the third, a
  // "deep" folder, cannot start. Every lower number is taken first, so the
  // walk's listings get the next numbers.
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(e.path().filename().c_str()));
  std::vector<int> fillers;
  // An open takes the lowest free number, so this loop closes the gaps first and ends with the
  // first number above the highest one in use.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    fillers.push_back(fd);
    if (fd > highest) break;  // every number up to here is taken now
  }
  ASSERT_FALSE(fillers.empty());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  // The limit is one more than the largest number allowed. With a last filler of 12 it becomes 15,
  // which leaves 13 and 14 for the walk.
  few.rlim_cur = rlim_t(fillers.back()) + 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  // The result is kept and asserted later, because a fatal check here would leave the test with
  // the low limit and the fillers still in place.
  const bool started = worker.start_count(path("t"));
  if (started) wait_done();
  ::setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : fillers) ::close(fd);
  ASSERT_TRUE(started);
  EXPECT_EQ(worker.command_error, 1);
  // both folders of t and the first one's "deep" are counted by the levels
  // above; the second folder's contents are never listed
  EXPECT_EQ(worker.dirs_found.load(), 3u);
  // Only top is counted, with its 7 bytes; neither of the 3-byte files in the deep folders is
  // reached.
  EXPECT_EQ(worker.files_found.load(), 1u);
  EXPECT_EQ(worker.bytes_found.load(), 7u);
}

// Both limits are inclusive. A file of 2^31 - 1 bytes counts in neither group, one of exactly 2^31
// counts as 2G, and one of 2^32 counts in both, which gives 2 and 1. The total is 2^33 - 1, so the
// byte counter must be wider than 32 bits.
TEST_F(TreeTest, VeryLargeFileThresholds) {
  make_dir(path("big"));
  const uint64_t g2 = uint64_t(1) << 31, g4 = uint64_t(1) << 32;
  write_sparse(path("big/below"), g2 - 1);
  write_sparse(path("big/two"), g2);
  write_sparse(path("big/four"), g4);
  ASSERT_TRUE(worker.start_count(path("big")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.files_found.load(), 3u);
  EXPECT_EQ(worker.bytes_found.load(), g2 - 1 + g2 + g4);
  EXPECT_EQ(worker.files_2g.load(), 2u);
  EXPECT_EQ(worker.files_4g.load(), 1u);
}

// One tree covers the shapes a copy must handle: several blocks, exactly one block, no data,
// nested and hidden folders, and a folder with nothing in it.
TEST_F(TreeTest, CopiesTreeByteForByte) {
  make_dir(path("src"));
  make_dir(path("src/nested"));
  make_dir(path("src/nested/inner"));
  make_dir(path("src/.config"));
  make_dir(path("src/hollow"));
  make_dir(path("dst"));
  const auto big = pattern_bytes(300000, 7);  // three blocks, the last short
  // Exactly one block, so the end of the file falls on a block boundary and no short block
  // follows.
  const auto exact = pattern_bytes(131072, 8);
  write_bytes(path("src/big.bin"), big);
  write_bytes(path("src/exact"), exact);
  write_bytes(path("src/empty"), {});
  write_bytes(path("src/nested/inner/x"), pattern_bytes(17, 9));
  write_bytes(path("src/.config/settings"), pattern_bytes(4, 10));
  // The copy must end up read-only too, although it has to be written first.
  ASSERT_EQ(::chmod(path("src/exact").c_str(), 0444), 0);
  // The first entry is the access time and the second the last-write time. The 500 nanoseconds
  // show whether the copy keeps more than whole seconds.
  struct timespec old_times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("src/big.bin").c_str(), old_times, 0), 0);

  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  {
    // before anything reads the copy, which would move its access time on
    struct stat copied {};
    ASSERT_EQ(::stat(path("dst/big.bin").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(copied.st_atim.tv_nsec, 0);
  }
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.files_copied.load(), 5u);
  // The four are nested, inner, .config and hollow; src itself is not counted.
  EXPECT_EQ(worker.dirs_copied.load(), 4u);
  EXPECT_EQ(worker.bytes_copied.load(), 300000u + 131072u + 17u + 4u);
  EXPECT_EQ(read_bytes(path("dst/big.bin")), big);
  EXPECT_EQ(read_bytes(path("dst/exact")), exact);
  EXPECT_TRUE(exists(path("dst/empty")));
  EXPECT_TRUE(read_bytes(path("dst/empty")).empty());
  EXPECT_EQ(read_bytes(path("dst/nested/inner/x")), pattern_bytes(17, 9));
  EXPECT_EQ(read_bytes(path("dst/.config/settings")), pattern_bytes(4, 10));
  EXPECT_TRUE(std::filesystem::is_directory(path("dst/hollow")));
  struct stat st {};
  ASSERT_EQ(::stat(path("dst/exact").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(::stat(path("dst/big.bin").c_str(), &st), 0);
  // The last-write time is not moved by reading, so unlike the access time it can be checked after
  // the contents.
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

// The old file is longer than the new one, 50 bytes against 20, so a copy that only wrote over its
// start would leave a tail and fail the content check.
TEST_F(TreeTest, CopyReplacesReadOnlyFileOfSameName) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(20, 1));
  write_bytes(path("dst/f"), pattern_bytes(50, 2));
  ASSERT_EQ(::chmod(path("dst/f").c_str(), 0444), 0);
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(read_bytes(path("dst/f")), pattern_bytes(20, 1));
  // The source's mode depends on the umask of the process, so the copy is compared with the source
  // and not with a fixed number.
  struct stat from {}, to {};
  ASSERT_EQ(::stat(path("src/f").c_str(), &from), 0);
  ASSERT_EQ(::stat(path("dst/f").c_str(), &to), 0);
  EXPECT_EQ(to.st_mode & 0777, from.st_mode & 0777);
}

// A file that cannot be opened ends the copy, and the error texts name the folders on both sides,
// not the file.
TEST_F(TreeTest, UnreadableSourceFailsTheCopyWithItsFolders) {
  make_dir(path("src"));
  make_dir(path("src/in"));
  make_dir(path("dst"));
  write_bytes(path("src/in/locked"), pattern_bytes(30, 1));
  // Atomic because the hook runs on the worker's thread while the test reads the count from its
  // own.
  std::atomic<int> tries{0};
  const std::string locked = path("src/in/locked");
  // The refusal is made in the hook because taking away the file's permissions would not stop a
  // run as root. Other paths are opened as usual.
  worker.open_for_reading = [&](const char* p, int flags) {
    if (locked == p) {
      ++tries;
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  // The worker opens the file a second time before it gives up.
  EXPECT_EQ(tries.load(), 2);
  EXPECT_EQ(dir_text(worker.error_source_dir), path("src/in"));
  EXPECT_EQ(dir_text(worker.error_destination_dir), path("dst/in"));
  // This text belongs to folders that could not be made, and dst/in was made without trouble.
  EXPECT_EQ(dir_text(worker.error_new_dir), "");
  EXPECT_EQ(worker.files_copied.load(), 0u);
  // A folder does not count as copied when a file inside it fails, even though the folder itself
  // was entered.
  EXPECT_EQ(worker.dirs_copied.load(), 0u);
  EXPECT_FALSE(exists(path("dst/in/locked")));
}

// The worker does not make the top target folder, so it must exist before the start. Its absence
// shows as a failed file, with both top folders named.
TEST_F(TreeTest, MissingTargetFolderFailsTheFirstFile) {
  make_dir(path("src"));
  write_bytes(path("src/f"), pattern_bytes(3, 1));
  ASSERT_TRUE(worker.start_copy(path("src"), path("nowhere")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_EQ(dir_text(worker.error_source_dir), path("src"));
  EXPECT_EQ(dir_text(worker.error_destination_dir), path("nowhere"));
  EXPECT_FALSE(exists(path("nowhere")));
}

// A plain file named dst/sub stands where the folder should go, so the folder cannot be made. Only
// the new folder is named then; the source text stays empty.
TEST_F(TreeTest, UnmakeableFolderIsNamedInNewDirText) {
  make_dir(path("src"));
  make_dir(path("src/sub"));
  make_dir(path("dst"));
  write_bytes(path("src/sub/f"), pattern_bytes(3, 1));
  write_bytes(path("dst/sub"), pattern_bytes(3, 2));
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_EQ(dir_text(worker.error_new_dir), path("dst/sub"));
  EXPECT_EQ(dir_text(worker.error_source_dir), "");
}

// The same missing path gives an error when it is counted. A copy passes over it unless
// fail_unlistable is set, so a caller that needs to know must set the flag.
TEST_F(TreeTest, UnlistableSourceCopiesAsEmpty) {
  make_dir(path("dst"));
  ASSERT_TRUE(worker.start_copy(path("missing"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.files_copied.load(), 0u);
}

TEST_F(TreeTest, UnlistableFolderFailsTheCopyWhenAsked) {
  // The preparation's copy: a folder deep in the tree that cannot be looked
  // at (its path is longer than the system opens) fails the copy and is
  // named, instead of arriving empty.
  make_dir(path("src"));
  make_dir(path("src/a"));
  make_dir(path("dst"));
  // Names of 200 characters bring the path over the system's length limit after a modest number of
  // levels.
  const std::string name(200, 'd');
  make_too_deep_folder(path("src/a"), name);
  worker.fail_unlistable = 1;
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  // A search that may only match at position 0 is a test for the beginning. The exact depth at
  // which listing fails is left open.
  EXPECT_EQ(dir_text(worker.error_source_dir).rfind(path("src/a/") + name, 0), 0u);
  // without the flag the worker keeps its old way: what it cannot see is left out
  worker.fail_unlistable = 0;
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
}

// With the flag set, the starting folder follows the same rule as the folders below it, and it is
// named as the source.
TEST_F(TreeTest, MissingSourceFailsTheCopyWhenAsked) {
  make_dir(path("dst"));
  worker.fail_unlistable = 1;
  ASSERT_TRUE(worker.start_copy(path("missing"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_EQ(dir_text(worker.error_source_dir), path("missing"));
  EXPECT_EQ(dir_text(worker.error_new_dir), "");
}

// A stop inside a file counts as an error, unlike a stop between two files, because the target
// would otherwise keep half a file.
TEST_F(TreeTest, AbortInsideFileDeletesPartialCopy) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/big"), pattern_bytes(400000, 3));
  // The stop request arrives while the file is open, before its first block.
  worker.open_for_reading = [&](const char* p, int flags) {
    worker.abort_request.store(1);
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  // The request is seen only after a block has been written, so one block of 131072 bytes is
  // counted out of the 400000. The byte counter is not taken back when the partial file is
  // deleted.
  EXPECT_EQ(worker.bytes_copied.load(), 131072u);
  EXPECT_EQ(worker.files_copied.load(), 0u);
  EXPECT_FALSE(exists(path("dst/big")));
}

// The file is cut from 1000 to 400 bytes just before it is opened, when the walk has already met
// it. Reaching the end too early must fail the copy; a shortened target must not pass as complete.
TEST_F(TreeTest, SourceThatShrinksWhileCopiedFailsAndIsDeleted) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(1000, 3));
  worker.open_for_reading = [&](const char* p, int flags) {
    ::truncate(p, 400);
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_FALSE(exists(path("dst/f")));
}

// Each open first adds 600 bytes, so the file has 1600 bytes at the first open instead of the 1000
// the walk met. A second try would not help, since the file would grow again.
TEST_F(TreeTest, SourceThatGrowsWhileCopiedFailsAndIsDeleted) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(1000, 3));
  worker.open_for_reading = [&](const char* p, int flags) {
    const int fd = ::open(p, O_WRONLY | O_APPEND);
    const auto more = pattern_bytes(600, 4);
    if (fd >= 0 && ::write(fd, more.data(), more.size()) != ssize_t(more.size())) ::unlink(p);
    // This descriptor is separate from the one returned to the worker and must be closed here, or
    // each call would leak one.
    if (fd >= 0) ::close(fd);
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  EXPECT_EQ(worker.files_copied.load(), 0u);
  EXPECT_FALSE(exists(path("dst/f")));
}

// With no file half done, a stop is a normal end: command_error stays 0 and what was finished is
// kept.
TEST_F(TreeTest, StopBetweenTwoFilesEndsWithoutErrorAfterTheFirst) {
  make_dir(path("src"));
  make_dir(path("dst"));
  // empty files: the first is whole before any block could see the stop
  write_bytes(path("src/one"), {});
  write_bytes(path("src/two"), {});
  std::atomic<int> opened{0};
  worker.open_for_reading = [&](const char* p, int flags) {
    // Only the first open sets the request. A second one would raise the count checked below to 2.
    if (opened++ == 0) worker.abort_request.store(1);  // STOP while the first file is copied
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(worker.files_copied.load(), 1u);
  // Which file comes first depends on the listing order, so the check asks that exactly one of
  // them exists.
  EXPECT_NE(exists(path("dst/one")), exists(path("dst/two")));  // the first copied, the second absent
}

// A stop left over from an earlier run must not end the next one. It follows that a request made
// before a start is lost; the other tests set it from inside the open hook for that reason.
TEST_F(TreeTest, StartResetsStopRequestAndCounters) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(10, 3));
  worker.abort_request.store(1);
  worker.files_copied = 9;
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.files_copied.load(), 1u);
  EXPECT_EQ(read_bytes(path("dst/f")), pattern_bytes(10, 3));
}

// The second tree is made by the worker's own copy, so that copy has to succeed before the compare
// means anything.
TEST_F(TreeTest, CompareOfEqualTreesPasses) {
  make_dir(path("a"));
  make_dir(path("a/s"));
  write_bytes(path("a/x"), pattern_bytes(200000, 1));
  write_bytes(path("a/s/y"), pattern_bytes(5, 2));
  write_bytes(path("a/s/empty"), {});
  make_dir(path("b"));
  ASSERT_TRUE(worker.start_copy(path("a"), path("b")));
  wait_done();
  ASSERT_EQ(worker.command_error, 0);
  ASSERT_TRUE(worker.start_compare(path("a"), path("b")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  // A compare reports through the counters of the copy: three files, the folder s, and 200000 + 5
  // + 0 bytes.
  EXPECT_EQ(worker.files_copied.load(), 3u);
  EXPECT_EQ(worker.dirs_copied.load(), 1u);
  EXPECT_EQ(worker.bytes_copied.load(), 200005u);
}

// When present is false, the file is left out of the second tree and the bytes in second are not
// used.
struct Difference {
  const char* name;
  std::vector<uint8_t> second;
  bool present;
};

// Each case differs from the first tree in one way only, and each must name the folders that hold
// the differing file.
TEST_F(TreeTest, CompareOfDifferentTreesFailsWithFolders) {
  const auto data = pattern_bytes(150000, 4);
  auto one_byte = data;
  // Byte 140000 lies in the second block, which starts at 131072, so a compare that looked only at
  // the first block would miss it.
  one_byte[140000] ^= 1;
  // One byte less at the end, with all the remaining bytes equal; longer is the opposite case with
  // one extra zero byte.
  const std::vector<uint8_t> shorter(data.begin(), data.begin() + 149999);
  auto longer = data;
  longer.push_back(0);
  const std::vector<Difference> cases = {
      {"byte", one_byte, true}, {"shorter", shorter, true}, {"longer", longer, true}, {"missing", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own pair of folders, because the files of the case before are still on
    // disk.
    const std::string a = path(std::string("a_") + c.name), b = path(std::string("b_") + c.name);
    make_dir(a);
    make_dir(a + "/s");
    make_dir(b);
    make_dir(b + "/s");
    write_bytes(a + "/s/f", data);
    if (c.present) write_bytes(b + "/s/f", c.second);
    ASSERT_TRUE(worker.start_compare(a, b));
    wait_done();
    EXPECT_EQ(worker.command_error, 1);
    EXPECT_EQ(dir_text(worker.error_source_dir), a + "/s");
    EXPECT_EQ(dir_text(worker.error_destination_dir), b + "/s");
    EXPECT_EQ(worker.files_copied.load(), 0u);
  }
}

// The data of the files is joined with no names or separators between them, so the result depends
// on the order of the walk and the empty file adds nothing.
TEST_F(TreeTest, ChecksumFoldsAllFileDataInWalkOrder) {
  make_dir(path("t"));
  make_dir(path("t/sub"));
  write_bytes(path("t/one"), pattern_bytes(300000, 1));
  write_bytes(path("t/sub/two"), pattern_bytes(77, 2));
  write_bytes(path("t/sub/none"), {});
  write_bytes(path("t/three"), pattern_bytes(131072, 3));
  std::vector<std::string> order;
  // The tree is complete by now and does not change before the worker walks it, so both walks can
  // be expected to meet the files in the same order.
  walk_order(path("t"), order);
  std::vector<uint8_t> all;
  for (const auto& f : order) {
    auto bytes = read_bytes(f);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  // The caller must set the seed, since a start leaves the checksum alone.
  worker.checksum = CRC_C32_seed();
  ASSERT_TRUE(worker.start_checksum(path("t")));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  // The worker goes file by file and block by block, and must still arrive at the value of a
  // single call over all 431149 bytes.
  EXPECT_EQ(worker.checksum.load(), CRC_C32(all.data(), int32_t(all.size())));
  EXPECT_EQ(worker.files_found.load(), 4u);
  EXPECT_EQ(worker.dirs_found.load(), 1u);
  EXPECT_EQ(worker.bytes_found.load(), all.size());
}

// Two runs over the same 10 bytes give the checksum of those 20 bytes in a row. This lets one
// checksum run over several folders, and it also means a fresh result needs a new seed.
TEST_F(TreeTest, ChecksumIsNotResetByStart) {
  make_dir(path("t"));
  write_bytes(path("t/f"), pattern_bytes(10, 1));
  worker.checksum = CRC_C32_seed();
  ASSERT_TRUE(worker.start_checksum(path("t")));
  wait_done();
  ASSERT_TRUE(worker.start_checksum(path("t")));
  wait_done();
  const auto once = pattern_bytes(10, 1);
  // A second vector is needed as the source, because inserting a vector's own range into itself is
  // not allowed.
  auto twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(worker.checksum.load(), CRC_C32(twice.data(), int32_t(twice.size())));
}

// The numbered commands take their paths from the narrow fields, which must be filled before the
// start: 1 counts, 3 copies and 4 compares.
TEST_F(TreeTest, NarrowCommandsUseNarrowPathsAndFilePaths) {
  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(12, 1));
  worker.narrow_count_path = path("src");
  ASSERT_TRUE(worker.start_command(1));
  wait_done();
  EXPECT_EQ(worker.files_found.load(), 1u);
  EXPECT_EQ(worker.bytes_found.load(), 12u);

  worker.narrow_source_path = path("src");
  worker.narrow_destination_path = path("dst");
  // An odd second with a fraction shows the rounding: 1200000001 and 700 nanoseconds must come out
  // as 1200000000 and 0.
  struct timespec odd_times[2] = {{1000000000, 0}, {1200000001, 700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("src/f").c_str(), odd_times, 0), 0);
  ASSERT_TRUE(worker.start_command(3));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  {
    // only the last-write time, in the 2-second steps of a DOS time
    struct stat copied {};
    ASSERT_EQ(::stat(path("dst/f").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 0);
    EXPECT_NE(copied.st_atim.tv_sec, 1000000000);
  }
  EXPECT_EQ(read_bytes(path("dst/f")), pattern_bytes(12, 1));

  // The length stays at 12 bytes, so only the contents can give the difference away.
  write_bytes(path("dst/f"), pattern_bytes(12, 2));
  ASSERT_TRUE(worker.start_command(4));
  wait_done();
  EXPECT_EQ(worker.command_error, 1);
  // Here the texts name the file itself, where the other compare names its folder, and the wide
  // error text stays empty.
  EXPECT_EQ(dir_text(worker.narrow_error_source), path("src/f"));
  EXPECT_EQ(dir_text(worker.narrow_error_destination), path("dst/f"));
  EXPECT_EQ(dir_text(worker.error_source_dir), "");
}

// An unknown number is accepted by the start and still reports its end, so a caller waiting for it
// does not hang.
TEST_F(TreeTest, UnknownCommandFinishesAtOnce) {
  ASSERT_TRUE(worker.start_command(99));
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
}

TEST_F(TreeTest, StartIsRefusedWhileBusyOrForLongPath) {
  DO_DIR idle;  // never given buffers, so never running
  EXPECT_FALSE(idle.start_count(root));
  // A path of 512 characters is refused at the start, not cut short.
  EXPECT_FALSE(worker.start_count(std::string(512, 'a')));
  // A refused start must leave the done mark set, or a later wait would never end.
  EXPECT_EQ(worker.command_done.load(), 1);

  make_dir(path("src"));
  make_dir(path("dst"));
  write_bytes(path("src/f"), pattern_bytes(10, 3));
  // The two flags form a handshake: inside tells the test that the copy is under way, and release
  // lets the hook return. The worker is therefore certain to be busy when the second start is
  // tried.
  std::atomic<bool> inside{false}, release{false};
  worker.open_for_reading = [&](const char* p, int flags) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ::open(p, flags);
  };
  ASSERT_TRUE(worker.start_copy(path("src"), path("dst")));
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // This check must not be fatal. Leaving the test here would skip the release and keep the worker
  // waiting in a hook that refers to local variables.
  EXPECT_FALSE(worker.start_count(root));
  release = true;
  wait_done();
  EXPECT_EQ(worker.command_error, 0);
  EXPECT_EQ(worker.files_copied.load(), 1u);
}

// Both the worker and the window exist once per process, so a second create or a second Form2 call
// gives back the same object.
TEST(MasterDriveWorker, InstallStartsAndDestroyEnds) {
  create_master_drive_worker();
  DO_DIR* w = master_drive_worker();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->running());
  EXPECT_EQ(w->block_size, 131072u);
  create_master_drive_worker();
  EXPECT_EQ(master_drive_worker(), w);
  TForm2* window = Form2();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Form2(), window);
  // 3 of 7 bytes is 42.86 percent, shown as 42. The window reads this shared record although the
  // test never hands it over.
  master_copy_progress() = MasterCopyProgress{3, 7, 0, 0};
  window->Timer1Timer();
  EXPECT_EQ(window->DLPrpgress->value(), 42);
  window->Button1Click();
  EXPECT_EQ(master_copy_progress().abort_request, 1);
  destroy_master_drive_worker();
  EXPECT_EQ(master_drive_worker(), nullptr);
  // The record outlives the test, so the figures and the stop request are wiped for the tests that
  // follow.
  master_copy_progress() = MasterCopyProgress{};
}

}  // namespace
