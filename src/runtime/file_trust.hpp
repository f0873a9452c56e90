// Refuses files that someone other than their owner or root could have changed.
#pragma once

#include <string>

namespace quorvane::runtime {

// Throws Error (QV_E_UNSAFE_FILE) when the file at the absolute path, or a directory on the way to
// it, can be written by a user other than its owner or root. A sticky directory (such as /tmp)
// counts only against entries that neither the running user nor root owns. Returns the resolved
// path. what names the file in the message ("注册表文件", "组件库").
std::string require_trusted_file(const std::string& path, const char* what);

}  // namespace quorvane::runtime
