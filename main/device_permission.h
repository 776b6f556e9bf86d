// The word to the operator when a machine's device node refuses us: which
// node, which udev rule gives the seat's user access, and how to apply it.
#pragma once
#include <string>
#include <vector>

// EACCES or EPERM: the node is there but this user may not open it.
bool is_permission_error(int error);

// The folders udev reads rules from, most binding first, then the rules folder
// beside an installed program (program_path: its own file).
std::vector<std::string> udev_rule_folders(const std::string& program_path);

// The first folder holding the rule file name; empty when none does.
std::string find_installed_rule(const std::vector<std::string>& folders, const std::string& rule_name);

// The message: the node and the reason; the installed rule (or, when it is not
// installed, the copy to put into /etc/udev/rules.d); the two udevadm commands.
std::string permission_message(const std::string& node, int error, const std::string& installed_rule,
                               const std::string& rule_name, const std::string& rule_to_copy);
