// Refuses files that a user other than root or the running one could have changed or replaced.
//
// The rule: the file, and every folder from it up to "/", are owned by root or by the effective
// user, and none can be written by group or others. A symbolic link on the way is followed one
// entry at a time, so the link's own folder and every folder of its target (relative targets and
// chains included) pass the same rule. A sticky folder (such as /tmp) may be writable by others;
// an entry in it, a symbolic link included, must then be owned by root or the effective user.
#pragma once

#include <quorvane/component.h>

#include <optional>
#include <string>

namespace quorvane::runtime {

// Who checks a file: how messages name it ("注册表文件", "组件库", "主机目录文件"), the source
// their errors carry, and the code of a file or folder that cannot be reached.
struct TrustSubject {
  const char* what;
  const char* source = "Quorvane.Runtime";
  int32_t unreachable = QV_E_LOAD_FAILED;
};

// Throws Error (QV_E_UNSAFE_FILE) when the regular file at the absolute path fails the rule, and
// Error (QV_E_LOAD_FAILED) when it cannot be reached. Returns the path with every link resolved.
// what names the file in the message ("注册表文件", "组件库").
std::string require_trusted_file(const std::string& path, const char* what);
std::string require_trusted_file(const std::string& path, const TrustSubject& subject);

// The same rule for a file that may not exist yet: returns nothing when the last entry of the path
// (or of a link on it) does not exist, while every folder on the way passes the rule.
std::optional<std::string> trusted_file_if_present(const std::string& path,
                                                   const TrustSubject& subject);

// The same rule for the folder that holds (or will hold) the file at the absolute path: the
// folder and every folder above it. Returns the folder with every link resolved.
std::string require_trusted_folder_of(const std::string& path, const char* what);

}  // namespace quorvane::runtime
