#include "registry.hpp"

#include "file_trust.hpp"

#include <quorvane/error.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvane::runtime {
namespace {

constexpr const char* kSource = "Quorvane.Registry";
// The system registry's lock: under /run, which holds a running system's state, rather than
// beside the file in /etc.
constexpr const char* kSystemLockFolder = "/run/quorvane";

[[noreturn]] void fail(const std::string& description) {
  throw Error(QV_E_REGISTRY, kSource, description);
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void require_field(const std::string& value, const char* name) {
  if (value.empty()) fail(std::string("注册表字段 ") + name + " 为空");
  for (char c : value)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
      fail(std::string("注册表字段 ") + name + " 含有制表符、换行符或空字符");
}

// The last name of a registry path, which is written as a file of its folder.
std::string file_name(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") fail("注册表文件路径 " + path + " 不是文件路径");
  return name;
}

// Creates the folders missing on the way to folder, each inside one that passed the trust check.
void create_missing_folders(const std::string& path, const std::filesystem::path& folder) {
  std::filesystem::path partial = "/";
  for (const std::filesystem::path& name : folder.relative_path()) {
    std::filesystem::path next = partial / name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 && errno == ENOENT) {
      require_trusted_folder_of(next.string(), "注册表目录");
      // chmod after mkdir: the mode must not depend on the caller's umask (a root umask of 077
      // would keep every other user from the system registry).
      if ((::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) || ::chmod(next.c_str(), 0755) != 0)
        fail("无法创建注册表文件 " + path + " 的目录 " + next.string() + "：" +
             std::strerror(errno));
    }
    partial = next;
  }
}

// The folder the registry at path is written in, created when missing, once it passed the trust
// check: whoever can change that folder could swap the file the writer replaces.
std::string trusted_registry_folder(const std::string& path) {
  if (path.empty() || path[0] != '/') fail("注册表文件路径 " + path + " 不是绝对路径");
  file_name(path);
  create_missing_folders(path, std::filesystem::path(path).parent_path());
  return require_trusted_folder_of(path, "注册表文件");
}

// The lock file lives in a trusted folder, but a sticky one lets others leave a file of that name.
// Its owner alone may open it, so that no one else can take the lock and hold every writer up.
void require_own_lock_file(int fd, const std::string& lock_path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()))
    throw Error(QV_E_UNSAFE_FILE, "Quorvane.Runtime",
                "注册表锁文件 " + lock_path + " 不是 root 或当前用户的普通文件，拒绝使用");
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
}

// The kind and name of an entry line ("class", progid or "setting", key); empty for a comment.
std::pair<std::string, std::string> entry_of(const std::string& line) {
  if (line.empty() || line[0] == '#') return {};
  auto fields = split_tabs(line);
  return {fields[0], fields.size() > 1 ? fields[1] : std::string()};
}

thread_local std::optional<RegistryScope> registration_scope;

}  // namespace

const char* const Registry::kSystemPath = "/etc/quorvane/registry";

std::optional<std::string> Registry::named_path() {
  if (const char* env = std::getenv("QUORVANE_REGISTRY"); env && *env) return std::string(env);
  return std::nullopt;
}

std::string Registry::user_path() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/quorvane/registry";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.config/quorvane/registry";
  return {};
}

RegistryScope Registry::default_scope() {
  return geteuid() == 0 || user_path().empty() ? RegistryScope::system : RegistryScope::user;
}

std::string Registry::path_for(RegistryScope scope) {
  if (auto named = named_path()) return *named;
  if (scope == RegistryScope::system) return kSystemPath;
  std::string user = user_path();
  if (user.empty()) fail("没有用户自己的注册表：XDG_CONFIG_HOME 和 HOME 都没有指明绝对路径的目录");
  return user;
}

Registry Registry::in_force() {
  if (auto named = named_path()) return load(*named);
  Registry registry = load(kSystemPath);
  // A user's registry that cannot even be checked is not passed over: reading it reports why.
  std::string user = user_path();
  std::error_code error;
  if (user.empty() || (!std::filesystem::exists(user, error) && !error)) return registry;
  Registry over = load(user);
  for (const auto& [progid, entry] : over.classes_) registry.classes_[progid] = entry;
  for (const auto& [key, value] : over.settings_) registry.settings_[key] = value;
  return registry;
}

Registry Registry::parse(const std::string& text, const std::string& origin) {
  Registry registry;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment is written back as it was read, without the carriage returns that would go at
    // its end on the next reading.
    if (!line.empty() && line[0] == '#')
      while (line.back() == '\r') line.pop_back();
    registry.lines_.push_back(line);
    if (line.empty() || line[0] == '#') continue;
    auto fields = split_tabs(line);
    auto where = origin + " 第 " + std::to_string(number) + " 行";
    // What the writer refuses: a carriage return would be lost on the next rewrite, and a NUL
    // cuts the text where C calls read it.
    for (const std::string& field : fields)
      if (field.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
        fail(where + "：字段含有回车符或空字符");
    if (fields[0] == "class" && fields.size() == 4) {
      if (fields[1].empty() || fields[2].empty() || fields[3].empty())
        fail(where + "：类条目的字段不能为空");
      registry.classes_[fields[1]] = ClassEntry{fields[2], fields[3]};
    } else if (fields[0] == "setting" && fields.size() == 3 && !fields[1].empty()) {
      registry.settings_[fields[1]] = fields[2];
    } else {
      fail(where + "：无法识别的注册表条目");
    }
  }
  return registry;
}

Registry Registry::load(const std::string& path) {
  if (path.empty() || path[0] != '/') fail("注册表文件路径 " + path + " 不是绝对路径");
  // A registry this user may not reach is as much a failure of its deployment as one it may not
  // read: both are QV_E_LOAD_FAILED, as for a library.
  std::error_code error;
  const bool present = std::filesystem::exists(path, error);
  if (error)
    throw Error(QV_E_LOAD_FAILED, kSource, "无法访问注册表文件 " + path + "：" + error.message());
  if (!present) return Registry();
  std::string resolved = require_trusted_file(path, "注册表文件");
  std::ifstream in(resolved, std::ios::binary);
  if (!in) throw Error(QV_E_LOAD_FAILED, kSource, "无法读取注册表文件 " + resolved);
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), resolved);
}

std::string Registry::to_text() const {
  std::string out;
  if (lines_.empty())
    out = "# Quorvane component registry: one entry a line, fields separated by tabs.\n";
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

void Registry::place_line(const std::string& kind, const std::string& name,
                          const std::string& line) {
  bool placed = line.empty();
  std::erase_if(lines_, [&](std::string& existing) {
    if (entry_of(existing) != std::pair(kind, name)) return false;
    if (placed) return true;
    existing = line;
    placed = true;
    return false;
  });
  if (!placed) lines_.push_back(line);
}

void Registry::save(const std::string& path) const {
  std::string folder = trusted_registry_folder(path);
  std::string target = folder + "/" + file_name(path);
  // A fresh name that no one can have prepared, created only if nothing is there yet.
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) fail("无法写入注册表文件 " + path + "：" + std::strerror(errno));
  std::string text = to_text();
  bool ok = ::fchmod(fd, 0644) == 0;
  ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    fail("无法写入注册表文件 " + path);
  }
}

const ClassEntry* Registry::find_class(const std::string& progid) const {
  auto it = classes_.find(progid);
  return it == classes_.end() ? nullptr : &it->second;
}

std::optional<std::string> Registry::setting(const std::string& key) const {
  auto it = settings_.find(key);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

void Registry::add_class(const std::string& progid, ClassEntry entry) {
  require_field(progid, "progid");
  require_field(entry.clsid, "clsid");
  require_field(entry.library, "library");
  if (entry.library[0] != '/') fail("组件库路径 " + entry.library + " 不是绝对路径");
  place_line("class", progid, "class\t" + progid + "\t" + entry.clsid + "\t" + entry.library);
  classes_[progid] = std::move(entry);
}

bool Registry::remove_class(const std::string& progid) {
  place_line("class", progid, "");
  return classes_.erase(progid) > 0;
}

void Registry::set_setting(const std::string& key, const std::string& value) {
  require_field(key, "key");
  for (char c : value)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0') fail("注册表设置值含有制表符或换行符");
  place_line("setting", key, "setting\t" + key + "\t" + value);
  settings_[key] = value;
}

}  // namespace quorvane::runtime

namespace quorvane::runtime {

// The lock file that serialises the writers of the registry at path, in its trusted folder (the
// system registry's under /run). Only its owner may open it: a lock others could take would let
// them hold every writer up.
std::string lock_path_for(const std::string& path, const std::string& folder) {
  if (path != Registry::kSystemPath) return folder + "/" + file_name(path) + ".lock";
  std::string lock = std::string(kSystemLockFolder) + "/registry.lock";
  create_missing_folders(lock, kSystemLockFolder);
  return require_trusted_folder_of(lock, "注册表锁文件") + "/registry.lock";
}

std::string update_registry(RegistryScope scope, const std::function<void(Registry&)>& update) {
  std::string path = Registry::path_for(scope);
  std::string folder = trusted_registry_folder(path);
  if (::access(folder.c_str(), W_OK) != 0)
    fail("无法写入注册表文件 " + path + "：" + std::strerror(errno));
  // The lock file serialises writers; readers see either the old or the new file.
  std::string lock_path = lock_path_for(path, folder);
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ELOOP)
    throw Error(QV_E_UNSAFE_FILE, "Quorvane.Runtime",
                "注册表锁文件 " + lock_path + " 是符号链接，拒绝使用");
  if (fd < 0) fail("无法锁定注册表文件 " + path + "：" + std::strerror(errno));
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{fd};
  require_own_lock_file(fd, lock_path);
  if (::flock(fd, LOCK_EX) != 0) fail("无法锁定注册表文件 " + path + "：" + std::strerror(errno));
  Registry registry = Registry::load(path);
  update(registry);
  registry.save(path);
  return path;
}

RegistrationScope::RegistrationScope(RegistryScope scope) : outer_(registration_scope) {
  registration_scope = scope;
}

RegistrationScope::~RegistrationScope() {
  registration_scope = outer_;
}

RegistryScope RegistrationScope::current() {
  return registration_scope.value_or(Registry::default_scope());
}

}  // namespace quorvane::runtime
