// Refuses files that a user other than root or the running one could have changed or replaced.
//
// The rule: the file, and every folder from it up to "/", are owned by root or by the effective
// user, and none can be written by group or others. A symbolic link on the way is followed one
// entry at a time, so the link's own folder and every folder of its target (relative targets and
// chains included) pass the same rule. A sticky folder (such as /tmp) may be writable by others;
// an entry in it, a symbolic link included, must then be owned by root or the effective user.
#pragma once

#include <string>

namespace quorvane::runtime {

// Throws Error (QV_E_UNSAFE_FILE) when the regular file at the absolute path fails the rule, and
// Error (QV_E_LOAD_FAILED) when it cannot be reached. Returns the path with every link resolved.
// what names the file in the message ("注册表文件", "组件库").
std::string require_trusted_file(const std::string& path, const char* what);

// The same rule for the folder that holds (or will hold) the file at the absolute path: the
// folder and every folder above it. Returns the folder with every link resolved.
std::string require_trusted_folder_of(const std::string& path, const char* what);

}  // namespace quorvane::runtime
