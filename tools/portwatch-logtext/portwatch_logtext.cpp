// portwatch-logtext: prints the records of a log database file one line each,
// as the daily text file holds them, with the program's own text functions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/machine_info.h"
#include "log/log_database.h"
#include "log/log_text.h"

namespace {
// Checks the header of a log database, then turns its records into text lines on standard output.
// The record size, 128 bytes unless an option or a machine record says otherwise, sets both the
// read step and the form of the conversion.
int usage() {
  std::fprintf(stderr, "usage: portwatch-logtext [--log128|--log256] LOGDATA_FILE [MACHINE_INFO_FILE]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  size_t record_size = 128;
  std::vector<std::string> files;
  // The last size option wins, and a lone "-" counts as a file name.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log128") == 0)
      record_size = 128;
    else if (std::strcmp(argv[i], "--log256") == 0)
      record_size = 256;
    else if (argv[i][0] == '-' && argv[i][1] != 0)
      return usage();
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty() || files.size() > 2) return usage();

  if (files.size() == 2) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(files[1], bytes)) {
      std::fprintf(stderr, "portwatch-logtext: cannot read %s\n", files[1].c_str());
      return 1;
    }
    // The copy below takes exactly SIZE bytes, so a shorter file would be read past its end.
    if (bytes.size() != MACHINE_INFO::SIZE) {
      std::fprintf(stderr, "portwatch-logtext: %s holds %zu bytes, not a %zu-byte machine record\n",
                   files[1].c_str(), bytes.size(), MACHINE_INFO::SIZE);
      return 1;
    }
    MACHINE_INFO info;
    std::memcpy(info.data(), bytes.data(), MACHINE_INFO::SIZE);
    // The machine record overrides a size given as an option.
    record_size = log_record_size(info);
  }

  FILE* f = std::fopen(files[0].c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "portwatch-logtext: cannot open %s\n", files[0].c_str());
    return 1;
  }
  uint8_t header[LOG_DATABASE_HEADER_SIZE];
  size_t got = std::fread(header, 1, sizeof header, f);
  // The count read is passed along so that a file shorter than the header can be recognised.
  DATABASE_RESULT check = check_log_database_header(header, got);
  if (check != DATABASE_PASS) {
    std::fprintf(stderr, "portwatch-logtext: %s: %s\n", files[0].c_str(), database_result_name(check).c_str());
    std::fclose(f);
    return 1;
  }
  uint8_t record[256];
  bool record256 = record_size == 256;
  // A trailing part of a record is not a record.
  while (std::fread(record, 1, record_size, f) == record_size) {
    std::string line = convert_To_Text(record, record256);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // fread() comes up short both at the end and on an error; only ferror() tells them apart, and it
  // must be asked before fclose().
  bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) {
    std::fprintf(stderr, "portwatch-logtext: read error in %s\n", files[0].c_str());
    return 1;
  }
  // Output may still be buffered, so a full disk can show up only at this flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
