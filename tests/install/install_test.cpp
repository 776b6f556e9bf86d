// The program as a Linux package: the udev rule made from the machine IDs, the
// desktop entry, metainfo and icon as their validators see them, and the .deb
// unpacked into a scratch folder with its file list and the pictures the
// installed program still carries.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../program/child_process.h"
#include "../program/program_test_support.h"
#include "build_config.h"
#include "common/files.h"
#include "main/machine_pictures.h"

namespace {

using namespace std::chrono_literals;

// The command found on PATH, or empty.
std::string find_command(const std::string& name) {
  // An unset PATH falls back to two standard folders.
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry be looked at. In "/bin:" the colon is at 4, so start becomes
  // 5, the length of the string, and one more round runs.
  while (start <= folders.size()) {
    size_t colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in PATH means the current folder.
    std::string candidate = join_path(folder.empty() ? "." : folder, name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Needed before the next step: npos + 1 wraps to 0, and the search would begin again from the
    // front.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::string();
}

// The code stays -1 when the command did not start, ran out of time or was ended by a signal, so a
// comparison with 0 fails in those cases too.
struct CommandRun {
  bool exited = false;
  int code = -1;
  std::string out;
};

// Runs a command (no shell) in folder, its standard output kept.
CommandRun run(const std::vector<std::string>& command, const std::string& folder, const std::string& scratch,
        std::chrono::milliseconds limit = 120s) {
  CommandRun result;
  ChildProcess child;
  // Has to be set before start. Runs sharing a scratch folder use the same file name, so the text
  // is read into the result before returning.
  child.stdout_file = join_path(scratch, "command-output.txt");
  // The first element is the program itself, so the command must not be empty.
  std::vector<std::string> args(command.begin() + 1, command.end());
  if (!child.start(command[0], args, folder, {})) return result;
  result.exited = child.wait_for_exit(limit);
  // The exit status has a meaning only after a normal exit, hence the WIFEXITED check.
  if (result.exited && WIFEXITED(child.status)) result.code = WEXITSTATUS(child.status);
  // Read even after a timeout, so that a failure message can show how far the command got.
  result.out = read_text(child.stdout_file);
  return result;
}

// Collects paths relative to root by calling itself for each folder. Folders themselves are not
// listed, so an empty one leaves no trace.
void list_files(const std::string& root, const std::string& relative, std::set<std::string>& out) {
  DIR* dir = ::opendir(join_path(root, relative).c_str());
  // A folder that cannot be opened adds nothing; the comparison with the expected set then shows
  // the gap.
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Following these two entries would make the recursion run in circles or climb out of root.
    if (name == "." || name == "..") continue;
    // The + binds before the +=, so name is appended to a temporary and relative stays unchanged:
    // "usr" and "bin" give "usr/bin". At the top there is no leading slash.
    std::string rel = relative.empty() ? name : relative + "/" += name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is listed as an entry of its own and not
    // entered.
    if (::lstat(join_path(root, rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_files(root, rel, out);
    } else {
      out.insert(rel);
    }
  }
  ::closedir(dir);
}

// ---- udev rule ----

TEST(UdevRule, OneLinePerProductIdWithTheUaccessTag) {
  std::string rule = read_text(portwatch::kUdevRuleBuildFile);
  std::string expected =
      "# portwatch: the user logged in at this PC may open the duplicator machines.\n"
      "# Made from PORTWATCH_VENDOR_ID and PORTWATCH_PRODUCT_IDS at build time.\n";
  for (size_t i = 0; i < portwatch::kProductIdCount; ++i) {
    char line[160];
    // %04x writes four lower-case hexadecimal digits: product ID 2 becomes "0002".
    std::snprintf(line, sizeof line,
                  "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                  unsigned(portwatch::kVendorId), unsigned(portwatch::kProductIds[i]));
    expected += line;
  }
  EXPECT_EQ(rule, expected);
  // Before 73-seat-late.rules, which grants the seat's user what uaccess asks.
  EXPECT_LT(std::string(portwatch::kUdevRuleName), std::string("73-seat-late.rules"));
  // The text above is built from the same constants as the build uses. With the default IDs it is
  // also compared with text written out in full, which does not depend on them.
  bool defaults = portwatch::kVendorId == 0x1209 && portwatch::kProductIdCount == 3 &&
                  portwatch::kProductIds[0] == 1 && portwatch::kProductIds[1] == 2 && portwatch::kProductIds[2] == 3;
  if (defaults) {
    EXPECT_EQ(rule,
              "# portwatch: the user logged in at this PC may open the duplicator machines.\n"
              "# Made from PORTWATCH_VENDOR_ID and PORTWATCH_PRODUCT_IDS at build time.\n"
              "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\n"
              "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0002\", TAG+=\"uaccess\"\n"
              "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0003\", TAG+=\"uaccess\"\n");
  }
}

TEST(UdevRule, UdevadmVerifyAcceptsIt) {
  std::string udevadm = find_command("udevadm");
  TempFolder scratch;
  // Asking for the help of verify finds out whether this udevadm knows the command; if not, the
  // test is skipped rather than failed. The empty check comes first, so run is not called without
  // a program.
  if (udevadm.empty() || run({udevadm, "verify", "--help"}, scratch.path, scratch.path).code != 0)
    GTEST_SKIP() << "no udevadm with a verify command here";
  CommandRun verify = run({udevadm, "verify", portwatch::kUdevRuleBuildFile}, scratch.path, scratch.path);
  EXPECT_EQ(verify.code, 0) << verify.out;
}

// ---- desktop entry, metainfo, icon ----

const std::string kAppId = "org.portwatch.Portwatch";

TEST(DesktopFiles, TheDesktopEntryValidates) {
  std::string desktop = join_path(PORTWATCH_SOURCE_DIR, "packaging/" + kAppId + ".desktop");
  // These text checks stand before the skip, so they run even where the validator is missing.
  std::string text = read_text(desktop);
  // The line breaks on both sides make this match a whole line, not a part of a longer key or
  // value.
  EXPECT_NE(text.find("\nIcon=" + kAppId + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nTryExec=portwatch\n"), std::string::npos);
  // Started from a menu the current folder is the home folder: the entry gives it a folder of its own.
  EXPECT_NE(text.find("\nExec=sh -c \"mkdir -p ~/portwatch-work && cd ~/portwatch-work && exec portwatch\"\n"),
            std::string::npos);
  std::string validator = find_command("desktop-file-validate");
  if (validator.empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  TempFolder scratch;
  CommandRun check = run({validator, desktop}, scratch.path, scratch.path);
  EXPECT_EQ(check.code, 0) << check.out;
  // The validator's output is searched as well as its exit code.
  EXPECT_EQ(check.out.find("error"), std::string::npos) << check.out;
}

TEST(DesktopFiles, TheMetainfoValidates) {
  std::string metainfo = join_path(PORTWATCH_SOURCE_DIR, "packaging/" + kAppId + ".metainfo.xml");
  std::string text = read_text(metainfo);
  EXPECT_NE(text.find("<id>" + kAppId + "</id>"), std::string::npos);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
  std::string appstreamcli = find_command("appstreamcli");
  if (appstreamcli.empty()) GTEST_SKIP() << "appstreamcli is not installed";
  TempFolder scratch;
  // With --no-net the validator does not go out to check web addresses, so the result does not
  // depend on a connection.
  CommandRun check = run({appstreamcli, "validate", "--no-net", metainfo}, scratch.path, scratch.path);
  EXPECT_EQ(check.code, 0) << check.out;
}

TEST(DesktopFiles, TheIconIsA128PixelPng) {
  std::vector<uint8_t> png;
  ASSERT_TRUE(read_whole_file(join_path(PORTWATCH_BUILD_DIR, "packaging/" + kAppId + ".png"), png));
  // The checks below read up to png[23]: 8 bytes of signature, 4 of chunk length, 4 of chunk name,
  // then width and height at 4 bytes each.
  ASSERT_GT(png.size(), 24u);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // PNG stores its numbers with the highest byte first, so 00 00 00 80 is 128. The bytes are
  // widened before the shift because a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  auto be32 = [&](size_t at) { return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3]; };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
}

// ---- the .deb ----

TEST(DebPackage, UnpacksToTheInstallLayoutAndTheProgramKeepsItsPictures) {
  std::string dpkg_deb = find_command("dpkg-deb");
  if (dpkg_deb.empty() || find_command("dpkg-shlibdeps").empty())
    GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
  TempFolder scratch;
  std::string out = join_path(scratch.path, "package");
  // cpack runs in the build folder, where its configuration is, but -B sends the package to the
  // scratch folder, which the test can search without meeting older packages.
  CommandRun pack = run({PORTWATCH_CPACK, "-G", "DEB", "-B", out}, PORTWATCH_BUILD_DIR, scratch.path);
  ASSERT_EQ(pack.code, 0) << pack.out;
  std::string deb;
  // The length check keeps size() - 4 from wrapping below zero, which would make compare throw.
  for (const std::string& name : list_folder(out))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) deb = join_path(out, name);
  ASSERT_FALSE(deb.empty()) << pack.out;

  std::string root = join_path(scratch.path, "root");
  // -x only unpacks the files: nothing is installed and no package scripts run.
  ASSERT_EQ(run({dpkg_deb, "-x", deb, root}, scratch.path, scratch.path).code, 0);
  std::set<std::string> files;
  list_files(root, "", files);
  const std::set<std::string> expected = {
      "usr/bin/portwatch",
      "usr/bin/portwatch-sim",
      std::string("usr/lib/udev/rules.d/") + portwatch::kUdevRuleName,
      "usr/libexec/portwatch/portwatch-master-disk",
      "usr/share/applications/" + kAppId + ".desktop",
      "usr/share/icons/hicolor/128x128/apps/" + kAppId + ".png",
      "usr/share/metainfo/" + kAppId + ".metainfo.xml",
      "usr/share/polkit-1/actions/org.portwatch.master-disk.policy",
  };
  // Compared as whole sets, so a file too many fails the test just as a missing one does.
  EXPECT_EQ(files, expected);
  EXPECT_EQ(read_text(join_path(root, std::string("usr/lib/udev/rules.d/") + portwatch::kUdevRuleName)),
            read_text(portwatch::kUdevRuleBuildFile));

  CommandRun depends = run({dpkg_deb, "-f", deb, "Depends"}, scratch.path, scratch.path);
  // Searched as parts of the field, because version conditions may follow the names.
  for (const char* package : {"libqt6widgets6", "libhidapi-hidraw0", "libudev1", "libjpeg62-turbo", "qt6-qpa-plugins"})
    EXPECT_NE(depends.out.find(package), std::string::npos) << package << " in " << depends.out;

  // Stripped for the package, and the picture block still at its end.
  std::string program = join_path(root, "usr/bin/portwatch");
  std::vector<uint8_t> block;
  // Read from the unpacked copy, not the one in the build folder, because packaging could have
  // changed the program file.
  EXPECT_EQ(read_picture_block(program, block), PictureBlockCheck::ok);
  PictureStore store;
  ASSERT_TRUE(load_pictures_from_program_file(program, store));
  EXPECT_TRUE(store.from_block);
  // Every shipped key must have its picture, and none of them may be a placeholder.
  EXPECT_EQ(store.pictureCount, int(shipped_picture_keys().size()));
  EXPECT_EQ(store.placeholder_count, 0);
  // The unpacked program is started straight from the scratch folder, with a shorter limit than
  // the default 120 seconds.
  CommandRun version = run({program, "--version"}, scratch.path, scratch.path, 20s);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "portwatch 2.03.3 (2022-08-18)\n");
  // The package carries the version the program shows.
  EXPECT_EQ(run({dpkg_deb, "-f", deb, "Version"}, scratch.path, scratch.path).out, "2.03.3\n");
}

}  // namespace
