#include "file_trust.hpp"

#include <quorvane/error.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace quorvane::runtime {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Who asks, and the path they asked about.
struct Subject {
  const TrustSubject& asker;
  const std::string& path;
};

bool writable_by_others(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool owned_by_us_or_root(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

std::string owner_problem(const struct stat& st) {
  return "的所有者（uid " + std::to_string(st.st_uid) + "）不是 root 或当前用户";
}

// label and entry name the entry at fault when it is not the path asked for itself.
[[noreturn]] void refuse(const Subject& subject, const char* label, const std::string& entry,
                         const std::string& why) {
  std::string description = std::string(subject.asker.what) + " " + subject.path;
  if (entry != subject.path) description += "：" + std::string(label) + " " + entry;
  throw Error(QV_E_UNSAFE_FILE, subject.asker.source, description + " " + why + "，拒绝使用");
}

[[noreturn]] void unreachable(const Subject& subject, const std::string& why) {
  throw Error(subject.asker.unreachable, subject.asker.source,
              std::string(subject.asker.what) + " " + subject.path + " 不存在或无法访问" + why);
}

// The names of path between slashes, without empty ones and ".".
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> names;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = slash + 1;
  }
  return names;
}

std::string child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string link_target(const Subject& subject, const std::string& link) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t size = readlink(link.c_str(), buffer.data(), buffer.size());
    if (size < 0) unreachable(subject, "");
    if (static_cast<size_t>(size) < buffer.size()) return std::string(buffer.data(), size);
    buffer.resize(buffer.size() * 2);
  }
}

void check_folder(const Subject& subject, const std::string& folder, const struct stat& st) {
  if (!owned_by_us_or_root(st)) refuse(subject, "路径上的目录", folder, owner_problem(st));
  // A sticky folder lets others add entries but not replace ours; entries are checked one by one.
  if (writable_by_others(st) && (st.st_mode & S_ISVTX) == 0)
    refuse(subject, "路径上的目录", folder, "可被其他用户写入");
}

void check_file(const Subject& subject, const std::string& file, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) refuse(subject, "指向的文件", file, "不是普通文件");
  if (!owned_by_us_or_root(st)) refuse(subject, "指向的文件", file, owner_problem(st));
  if (writable_by_others(st)) refuse(subject, "指向的文件", file, "可被其他用户写入");
}

// Resolves path one entry at a time, checking each folder entered and each link followed against
// the rule. Returns the resolved path of the last entry, which the caller checks; with
// may_be_missing, nothing when that entry does not exist.
std::optional<std::string> resolve_checked(const Subject& subject, const std::string& path,
                                           struct stat& last, bool may_be_missing = false) {
  if (path.empty() || path[0] != '/') refuse(subject, "", path, "不是绝对路径");
  std::string current = "/";
  struct stat current_st {};
  if (lstat("/", &current_st) != 0) unreachable(subject, "");
  check_folder(subject, current, current_st);

  std::vector<std::string> first = components(path);
  std::deque<std::string> pending(first.begin(), first.end());
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // Every folder above current was checked on the way down to it.
      current = parent(current);
      if (lstat(current.c_str(), &current_st) != 0) unreachable(subject, "");
      continue;
    }
    std::string entry = child(current, name);
    struct stat st {};
    if (lstat(entry.c_str(), &st) != 0) {
      if (may_be_missing && pending.empty() && errno == ENOENT) return std::nullopt;
      unreachable(subject, "");
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) unreachable(subject, "：符号链接层数过多");
      // Whoever owns a link in a folder others can write may point it elsewhere at any time.
      if (writable_by_others(current_st) && !owned_by_us_or_root(st))
        refuse(subject, "路径上的符号链接", entry, owner_problem(st));
      std::string target = link_target(subject, entry);
      std::vector<std::string> names = components(target);
      pending.insert(pending.begin(), names.begin(), names.end());
      if (!target.empty() && target[0] == '/') {
        current = "/";
        if (lstat("/", &current_st) != 0) unreachable(subject, "");
      }
      continue;
    }
    if (pending.empty()) {
      last = st;
      return entry;
    }
    if (!S_ISDIR(st.st_mode)) unreachable(subject, "");
    check_folder(subject, entry, st);
    current = std::move(entry);
    current_st = st;
  }
  last = current_st;
  return current;
}

}  // namespace

std::string require_trusted_file(const std::string& path, const char* what) {
  return require_trusted_file(path, TrustSubject{what});
}

std::string require_trusted_file(const std::string& path, const TrustSubject& asker) {
  const Subject subject{asker, path};
  struct stat st {};
  std::string resolved = *resolve_checked(subject, path, st);
  check_file(subject, resolved, st);
  return resolved;
}

std::optional<std::string> trusted_file_if_present(const std::string& path,
                                                   const TrustSubject& asker) {
  const Subject subject{asker, path};
  struct stat st {};
  std::optional<std::string> resolved = resolve_checked(subject, path, st, true);
  if (resolved) check_file(subject, *resolved, st);
  return resolved;
}

std::string require_trusted_folder_of(const std::string& path, const char* what) {
  const TrustSubject asker{what};
  const Subject subject{asker, path};
  if (path.empty() || path[0] != '/') refuse(subject, "", path, "不是绝对路径");
  struct stat st {};
  std::string folder = *resolve_checked(subject, parent(path), st);
  if (!S_ISDIR(st.st_mode)) unreachable(subject, "：所在位置不是目录");
  check_folder(subject, folder, st);
  return folder;
}

}  // namespace quorvane::runtime
