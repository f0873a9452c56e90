/*
 * Resolves a path to its real location and refuses it when the mode bits of the file, or of a
 * directory above it up to the root, let group or others write. Ownership counts only inside a
 * writable sticky directory. The caller gets back the resolved path, the one the checks were made
 * on.
 */
#include "file_trust.hpp"

#include <quorvane/error.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace quorvane::runtime {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

bool writable_by_others(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool owned_by_us_or_root(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

[[noreturn]] void refuse(const char* what, const std::string& path, const char* why) {
  throw Error(QV_E_UNSAFE_FILE, kSource, std::string(what) + " " + path + " " + why + "，拒绝使用");
}

}  // namespace

std::string require_trusted_file(const std::string& path, const char* what) {
  if (path.empty() || path[0] != '/') refuse(what, path, "不是绝对路径");
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer))
    throw Error(QV_E_LOAD_FAILED, kSource, std::string(what) + " " + path + " 不存在或无法访问");
  std::string resolved(buffer);

  struct stat entry {};
  if (stat(resolved.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
    refuse(what, resolved, "不是普通文件");
  if (writable_by_others(entry)) refuse(what, resolved, "可被其他用户写入");

  // Walk up: each directory must not let others replace the entry below it.
  std::string below = resolved;
  struct stat below_st = entry;
  while (below != "/") {
    std::string::size_type slash = below.find_last_of('/');
    // A slash at index 0 means the parent is the root, which substr would give as empty text. For
    // "/opt/app/lib.so" the walk visits /opt/app, /opt and /, then stops.
    std::string dir = slash == 0 ? "/" : below.substr(0, slash);
    struct stat dir_st {};
    if (stat(dir.c_str(), &dir_st) != 0) refuse(what, resolved, "所在目录无法检查");
    if (writable_by_others(dir_st)) {
      // The sticky bit keeps ordinary writers from renaming or removing entries of another user,
      // so the owner of the entry just below decides.
      bool sticky = (dir_st.st_mode & S_ISVTX) != 0;
      if (!sticky || !owned_by_us_or_root(below_st))
        refuse(what, resolved, ("所在目录 " + dir + " 可被其他用户写入").c_str());
    }
    below = dir;
    below_st = dir_st;
  }
  return resolved;
}

}  // namespace quorvane::runtime
