// The line protocol between the program and the privileged disk helper, and
// the helper's side of it. One request per line on the helper's standard
// input, answered on its standard output by "debug" lines, "drive" lines (a
// scan) and one final "ok ..." or "error <status> <text>". A request names a
// disk only by device number, diskseq and the expected mark; texts travel as
// "x" followed by hexadecimal bytes.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include "master_drive/disk/disk_layer.h"
#include "master_drive/disk/linux_disks.h"

// Exit code of the helper when it refused a request or its arguments.
inline constexpr int helper_refusal_exit = 2;

std::string hex_text(const std::string& bytes);  // "x" + hex
std::optional<std::string> unhex_text(const std::string& word);
std::vector<std::string> split_words(const std::string& line);

// "8:16 42 0A0B0C0D": the identity every step after the scan names.
std::string identity_words(uint64_t device_number, uint64_t diskseq, const MasterMark& mark);
std::string drive_line(const DriveEntry& e);
bool parse_drive_line(const std::vector<std::string>& words, DriveEntry& e);
std::optional<FileSystemKind> parse_file_system(const std::string& word);
std::optional<DiskStatus> parse_status(const std::string& word);

// The helper: reads requests from `in` until "end" or the end of input and
// answers on `out`. argv beyond the program name are refused. The owner of
// the files on its mounts is the user who started pkexec (PKEXEC_UID).
// Returns the process exit code.
int run_master_disk_helper(int argc, char** argv, const CandidatePolicy& policy, FILE* in, FILE* out);
