// The permission message for a machine whose device node refuses us.
#include "main/device_permission.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "build_config.h"

// Builds the text an operator reads when a machine's device node cannot be opened.
// is_permission_error() picks out the errors it suits, and udev_rule_folders() lists the folders
// that find_installed_rule() searches. The path found, or an empty string, then decides in
// permission_message() between applying a rule and installing it first.
bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

std::vector<std::string> udev_rule_folders(const std::string& program_path) {
  std::vector<std::string> folders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                      "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  // <prefix>/bin/portwatch beside <prefix>/lib/udev/rules.d (an unusual prefix udev does not read).
  size_t slash = program_path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    size_t up = program_path.rfind('/', slash - 1);
    // For /opt/x/bin/portwatch, slash is 10 and up is 6, so "/bin" matches and the prefix is
    // /opt/x.
    if (up != std::string::npos && program_path.compare(up, slash - up, "/bin") == 0)
      folders.push_back(program_path.substr(0, up) + "/" + portwatch::kUdevRulesDir);
  }
  return folders;
}

std::string find_installed_rule(const std::vector<std::string>& folders, const std::string& rule_name) {
  for (const std::string& folder : folders) {
    std::string path = folder;
    path += "/";
    path += rule_name;
    struct stat st {};
    // stat follows links, so a link to a rule file counts, while a folder of that name is passed
    // over.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::string();
}

std::string permission_message(const std::string& node, int error, const std::string& installed_rule,
                               const std::string& rule_name, const std::string& rule_to_copy) {
  std::string text = "Cannot open the machine at " + node + ": " + std::strerror(error) + ".\n\n";
  if (!installed_rule.empty()) {
    text += "The udev rule " + installed_rule +
            " lets the user logged in at this PC open the machines. Apply it with\n";
  } else {
    // With no rule_to_copy the command names the bare file, which works only from the folder that
    // holds it.
    text += "The udev rule " + rule_name +
            " that lets the user logged in at this PC open the machines is not installed. Install it with\n"
            "    sudo cp " + (rule_to_copy.empty() ? rule_name : rule_to_copy) + " /etc/udev/rules.d/\nand apply it with\n";
  }
  text += "    sudo udevadm control --reload\n"
          "    sudo udevadm trigger\n"
          "then plug the machine in again.";
  return text;
}
