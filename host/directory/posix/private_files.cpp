// The stand-in host's files on a POSIX file system: private means mode 0600 for files and 0700 for
// the folders made for them, whatever the umask.
#include "directory/private_files.hpp"
#include "directory/host_directory.hpp"
#include "runtime/linux/file_trust.hpp"

#include <quorvane/error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.Host";

// Why a file or folder could not be made, for an operator.
std::string reason_of(int error) {
  if (error == ENOENT) return "所在文件夹不存在";
  if (error == EACCES || error == EPERM) return "没有权限";
  if (error == ENOTDIR) return "路径中有一段不是文件夹";
  return "错误号 " + std::to_string(error);
}

constexpr mode_t kGroupOrOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why this user cannot reach or read a file, in the words quorvane doctor uses.
std::string unreadable_reason(int error) {
  if (error == EACCES || error == EPERM)
    return "权限不足（当前用户 uid " + std::to_string(::getuid()) + "）";
  return reason_of(error);
}

// Throws Error when this user cannot open the host directory's file for reading, rather than
// leaving the database client to report it in its own words.
void require_readable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == ENOENT) return;
  throw Error(QV_E_DATABASE, kSource,
              "主机目录文件 " + path + " 无法读取：" + unreadable_reason(errno));
}

}  // namespace

std::string host_directory_setting() {
  if (const char* env = std::getenv("QUORVANE_HOST"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/quorvane/host.db";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/share/quorvane/host.db";
  throw Error(QV_E_INVALID_ARGUMENT, kSource, "未设置 QUORVANE_HOST，也无法确定主目录");
}

std::string database_file_path(const std::string& path) {
  return std::filesystem::absolute(path).string();
}

bool file_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  // A folder on the way that this user may not enter: whether the file is there is unknown.
  throw Error(QV_E_DATABASE, kSource, "无法访问 " + path + "：" + unreadable_reason(errno));
}

// SQLite opens an empty file as a new database; made here, it gets the owner-only mode before
// the driver writes anything into it.
void create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw Error(QV_E_DATABASE, kSource, "无法创建数据库文件 " + path + "：" + reason_of(errno));
  }
  // The umask can only take bits away; this also restores the owner's own if it took those.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw Error(QV_E_DATABASE, kSource, "无法设置数据库文件 " + path + " 的权限");
}

void write_private_file(const std::string& path, const std::string& text) {
  std::filesystem::remove(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void create_private_folders(const std::string& path) {
  std::filesystem::path folder;
  for (const std::filesystem::path& part : std::filesystem::absolute(path)) {
    folder /= part;
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (::chmod(folder.c_str(), 0700) != 0)
        throw Error(QV_E_FAIL, kSource, "无法设置文件夹 " + folder.string() + " 的权限");
    } else if (errno != EEXIST) {
      throw Error(QV_E_FAIL, kSource,
                  "无法创建文件夹 " + folder.string() + "：" + reason_of(errno));
    }
  }
}

// The files are trusted as the component runtime trusts its libraries: owned by root or the
// effective user, as is every folder up to "/", and none writable by others. A directory that
// another user made or replaced would let that user choose who logs in. SQLite keeps the side
// files beside the database file that links lead to; one that is not there is passed over, as
// SQLite deletes them when the last connection closes.
void require_private_database_file(const std::string& path) {
  require_readable(path);
  const runtime::TrustSubject subject{"主机目录文件", kSource, QV_E_DATABASE};
  std::optional<std::string> resolved =
      runtime::trusted_file_if_present(std::filesystem::absolute(path).string(), subject);
  if (!resolved) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    if (*suffix && !runtime::trusted_file_if_present(*resolved + suffix, subject)) continue;
    struct stat st {};
    if (::stat((*resolved + suffix).c_str(), &st) != 0 || (st.st_mode & kGroupOrOthers) == 0)
      continue;
    throw Error(QV_E_UNSAFE_FILE, kSource,
                "主机目录文件 " + file + " 可被其他用户读取或写入（权限 " + octal_mode(st.st_mode) +
                    "），拒绝使用；请执行 chmod 600 " + file);
  }
}

}  // namespace quorvane::host
