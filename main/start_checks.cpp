// --help, --version and the working-folder check of the program start.
#include "main/start_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_config.h"

StartRequest start_request(int argc, const char* const* argv) {
  // Only a lone argument is looked at: "portwatch --help x" has argc 3 and runs the program.
  if (argc != 2 || !argv[1]) return StartRequest::run;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return StartRequest::help;
  if (std::strcmp(argv[1], "--version") == 0) return StartRequest::version;
  return StartRequest::run;
}

std::string usage_text() {
  // Ends in a newline of its own, because main prints it with fputs, which adds none.
  return "Usage: portwatch [--help | --version]\n"
         "\n"
         "portwatch monitors up to ten duplicator machines plugged in over USB: it\n"
         "identifies each one, shows it as an icon, opens a live window of its ports,\n"
         "starts its jobs and fetches its job log.\n"
         "\n"
         "All its files (DATABASE, DEBUG_SESSION, SavePicture, the daily log folders\n"
         "and the window positions) go into the current folder: start it in a folder\n"
         "of its own, for example\n"
         "    mkdir -p ~/portwatch-work && cd ~/portwatch-work && portwatch\n"
         "A second start only raises the window of the first.\n"
         "\n"
         "Environment:\n"
         "  PORTWATCH_HID_BUS=DIR  also watch the simulated machines that portwatch-sim\n"
         "                         puts in the folder DIR\n";
}

std::string version_text() {
  return std::string("portwatch ") + portwatch::kProgramVersion + " (" + portwatch::kProgramDate + ")\n";
}

int working_folder_error(const std::string& folder) {
  // O_TMPFILE takes the folder as its path and makes a file without a name there, which vanishes
  // at close. Really making one also catches refusals that permission bits don't show, such as a
  // read-only file system.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Copied at once, as the access call below may overwrite errno.
  int error = errno;
  // These say only that the file system has no unnamed files.
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return error;
  // Making a file in a folder takes both write and search permission, hence the two flags. If this
  // is refused too, its own errno is returned instead of the first one.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return 0;
  return errno;
}

// Expects the nonzero errno from working_folder_error; EACCES, for example, reads "Permission
// denied".
std::string working_folder_message(const std::string& folder, int error) {
  return "The working folder " + folder + " cannot be written: " + std::strerror(error) +
         ".\n\nportwatch keeps its files in the folder it is started in. Start it in a folder you may write to.";
}
