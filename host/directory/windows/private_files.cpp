// The stand-in host's files on Windows: private means a protected access list that lets in the
// user who made the file, the system and the administrators, and nobody else. The check reads the
// file's access list and refuses one that lets any other account read or write it.
#include "directory/private_files.hpp"
#include "directory/host_directory.hpp"
#include "directory/windows/access_list.hpp"

#include <quorvane/error.hpp>
#include <quorvane/windows/text.hpp>

#include <windows.h>
// After windows.h, which declares the types they use.
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvane::host {
namespace {

using quorvane::windows::narrow;
using quorvane::windows::widen;

constexpr const char* kSource = "Quorvane.Host";

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Why a file or folder could not be made, for an operator.
std::string reason_of(DWORD error) {
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return "所在文件夹不存在";
  if (error == ERROR_ACCESS_DENIED) return "没有权限";
  if (error == ERROR_DIRECTORY) return "路径中有一段不是文件夹";
  return "错误号 " + std::to_string(error);
}

// The account the process runs as.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    throw Error(QV_E_FAIL, kSource, "无法读取当前用户的身份");
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!GetTokenInformation(raw, TokenUser, user.data(), size, &size))
    throw Error(QV_E_FAIL, kSource, "无法读取当前用户的身份");
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

std::vector<unsigned char> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  std::vector<unsigned char> sid(size);
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
    throw Error(QV_E_FAIL, kSource, "无法建立访问权限");
  sid.resize(size);
  return sid;
}

// Security attributes that give a new file or folder a protected access list for the current
// user, the system and the administrators alone.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(DWORD access)
      : user_(current_user_sid()),
        system_(well_known_sid(WinLocalSystemSid)),
        administrators_(well_known_sid(WinBuiltinAdministratorsSid)) {
    EXPLICIT_ACCESSW entries[3] = {};
    PSID sids[3] = {user_.data(), system_.data(), administrators_.data()};
    for (int i = 0; i < 3; ++i) {
      entries[i].grfAccessPermissions = access;
      entries[i].grfAccessMode = SET_ACCESS;
      entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(3, entries, nullptr, &acl) != ERROR_SUCCESS)
      throw Error(QV_E_FAIL, kSource, "无法建立访问权限");
    acl_.reset(acl);
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      throw Error(QV_E_FAIL, kSource, "无法建立访问权限");
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_, system_, administrators_;
  LocalPtr<ACL> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

constexpr DWORD kFileAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

// What lets an account read or change a file's contents, or give itself the right to.
constexpr DWORD kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                               GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

std::string account_name(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return domain_size > 0 ? narrow(domain) + "\\" + narrow(name) : narrow(name);
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  LocalPtr<wchar_t> owned(text);
  std::string named = "*";  // how icacls names an account by its SID
  named += narrow(text);
  return named;
}

// The account an entry lets in, and with which rights.
struct Grant {
  PSID sid;
  ACCESS_MASK mask;
};

// What an entry grants, for every kind that can grant access: plain, callback (conditional) and
// object entries; nothing for the others. A callback entry holds its condition after the account,
// an object entry its object types before it. An entry whose account does not fit in it grants
// to an unknown account (sid null).
std::optional<Grant> grant_of(void* entry) {
  auto* header = static_cast<ACE_HEADER*>(entry);
  if (header->AceFlags & INHERIT_ONLY_ACE) return std::nullopt;
  unsigned char* at = nullptr;
  ACCESS_MASK mask = 0;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      mask = allowed->Mask;
      at = reinterpret_cast<unsigned char*>(&allowed->SidStart);
      break;
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* object = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(entry);
      mask = object->Mask;
      at = reinterpret_cast<unsigned char*>(&object->ObjectType);
      if (object->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      break;
    }
    default:
      return std::nullopt;
  }
  auto* end = static_cast<unsigned char*>(entry) + header->AceSize;
  PSID sid = at;
  // A SID's revision, count and authority come before its variable part.
  constexpr size_t kSidHead = offsetof(SID, SubAuthority);
  bool fits = at + kSidHead <= end && IsValidSid(sid) && at + GetLengthSid(sid) <= end;
  return Grant{fits ? sid : nullptr, mask};
}

// The accounts the host directory's files may belong to and let in: the current user, the system
// and the administrators.
class TrustedAccounts {
 public:
  TrustedAccounts()
      : user_(current_user_sid()),
        system_(well_known_sid(WinLocalSystemSid)),
        administrators_(well_known_sid(WinBuiltinAdministratorsSid)) {}

  bool contain(PSID sid) const {
    return sid && (EqualSid(sid, PSID(user_.data())) || EqualSid(sid, PSID(system_.data())) ||
                   EqualSid(sid, PSID(administrators_.data())));
  }

 private:
  std::vector<unsigned char> user_, system_, administrators_;
};

// The first other account that the access list lets read or write the file; "Everyone" when there
// is no list at all.
std::optional<std::string> other_reader(PACL dacl, const TrustedAccounts& trusted) {
  if (!dacl) return std::string("Everyone");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    std::optional<Grant> grant = grant_of(entry);
    if (!grant || (grant->mask & kReadOrWrite) == 0 || trusted.contain(grant->sid)) continue;
    return grant->sid ? account_name(grant->sid) : std::string("?");
  }
  return std::nullopt;
}

// A file's owner and access list, read in one step through a handle, or nothing when the file is
// not there: SQLite deletes a side file when another process's last connection closes, which may
// happen while it is checked. A file that is there and cannot be read stays a refusal.
struct Security {
  LocalPtr<void> descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
};
std::optional<Security> read_security(const std::string& file) {
  HANDLE raw = CreateFileW(widen(file).c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Error(QV_E_UNSAFE_FILE, kSource,
                "无法读取主机目录文件 " + file + " 的访问权限，拒绝使用");
  }
  Handle handle(raw);
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(raw, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                      &security.owner, nullptr, &security.dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    throw Error(QV_E_UNSAFE_FILE, kSource,
                "无法读取主机目录文件 " + file + " 的访问权限，拒绝使用");
  security.descriptor.reset(descriptor);
  return security;
}

}  // namespace

std::string host_directory_setting() {
  if (const wchar_t* env = _wgetenv(L"QUORVANE_HOST"); env && *env) return narrow(env);
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
    return narrow(local) + "\\Quorvane\\host.db";
  throw Error(QV_E_INVALID_ARGUMENT, kSource, "未设置 QUORVANE_HOST，也无法确定主目录");
}

// A path from the root stays as it is written, so that a driver that takes paths of its own
// system (such as /home/... when the drivers run under Wine) is given that path.
std::string database_file_path(const std::string& path) {
  std::filesystem::path p = utf8_path(path);
  if (p.has_root_directory()) return path;
  return utf8_string(std::filesystem::absolute(p));
}

bool file_exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void create_private_file(const std::string& path) {
  PrivateSecurity security(kFileAccess);
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() != INVALID_HANDLE_VALUE) return;
  file.release();
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS) return;
  throw Error(QV_E_DATABASE, kSource, "无法创建数据库文件 " + path + "：" + reason_of(error));
}

void write_private_file(const std::string& path, const std::string& text) {
  std::wstring wide = widen(path);
  if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("cannot create " + path);
  PrivateSecurity security(kFileAccess);
  HANDLE raw = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  Handle file(raw);
  DWORD written = 0;
  bool ok = WriteFile(raw, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  ok = CloseHandle(file.release()) && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void create_private_folders(const std::string& path) {
  std::filesystem::path target = utf8_path(path);
  if (!target.has_root_directory()) target = std::filesystem::absolute(target);
  PrivateSecurity security(GENERIC_ALL);
  std::filesystem::path folder = target.root_path();
  for (const std::filesystem::path& part : target.relative_path()) {
    if (part.empty()) continue;
    folder /= part;
    if (CreateDirectoryW(folder.c_str(), security.attributes())) continue;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
      throw Error(QV_E_FAIL, kSource,
                  "无法创建文件夹 " + utf8_string(folder) + "：" + reason_of(error));
  }
}

// Another account that owns a file could give itself any right to it, or have made it: the
// files must belong to the user, the system or the administrators, and let no other account in.
void require_private_security(const std::string& file, PSID owner, PACL dacl) {
  const TrustedAccounts trusted;
  if (!trusted.contain(owner))
    throw Error(QV_E_UNSAFE_FILE, kSource,
                "主机目录文件 " + file + " 的所有者（" +
                    (owner ? account_name(owner) : std::string("无")) +
                    "）不是当前用户、SYSTEM 或 Administrators，拒绝使用；请执行 icacls \"" + file +
                    "\" /setowner \"%USERNAME%\"");
  std::optional<std::string> other = other_reader(dacl, trusted);
  if (!other) return;
  throw Error(QV_E_UNSAFE_FILE, kSource,
              "主机目录文件 " + file + " 可被其他用户读取或写入（" + *other +
                  " 有权访问），拒绝使用；请执行 icacls \"" + file +
                  "\" /inheritance:r /grant:r \"%USERNAME%:F\" /remove \"" + *other + "\"");
}

void require_private_database_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    if (std::optional<Security> security = read_security(file))
      require_private_security(file, security->owner, security->dacl);
  }
}

}  // namespace quorvane::host
