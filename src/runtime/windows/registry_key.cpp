/*
 * Wraps the registry calls that open, create, read, write and delete keys, and turns their status
 * codes into results or exceptions. Where absence is an acceptable answer it comes back as an
 * empty optional or is passed over in silence; other failures go through fail(), which throws an
 * Error naming the key. A key from open() can only be read, while one from create() can also be
 * written. Each key keeps its display name for later messages about its values.
 */
#include <quorvane/error.hpp>
#include <quorvane/windows/errors.hpp>
#include <quorvane/windows/registry_key.hpp>
#include <quorvane/windows/text.hpp>

#include <vector>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

// Being noreturn, it can end string_value without a return statement there. Status 5 for key K
// after "无法打开注册表项 " reads "无法打开注册表项 K：拒绝访问".
[[noreturn]] void fail(const std::string& what, const std::string& name, LONG status) {
  throw Error(QV_E_REGISTRY, kSource,
              what + name + "：" + system_failure(static_cast<DWORD>(status)));
}

}  // namespace

std::optional<RegistryKey> RegistryKey::open(HKEY root, const std::wstring& path,
                                             const std::string& name) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) fail("无法打开注册表项 ", name, status);
  return RegistryKey(key, name);
}

RegistryKey RegistryKey::create(HKEY root, const std::wstring& path, const std::string& name) {
  HKEY key = nullptr;
  // An existing key is opened with its contents kept, which is what lets a registration be
  // repeated.
  LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) fail("无法创建注册表项 ", name, status);
  return RegistryKey(key, name);
}

std::optional<std::wstring> RegistryKey::string_value(const std::wstring& value_name) const {
  DWORD type = 0, bytes = 0;
  // With no buffer this asks only for the type and the size in bytes.
  LONG status = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  std::vector<wchar_t> buffer;
  // The value can change between two calls. If it has grown, the read gives ERROR_MORE_DATA and
  // the new size in bytes, and the next round allocates for that; the type is checked again each
  // time.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw Error(QV_E_REGISTRY, kSource,
                  "注册表项 " + name_ + " 的值 " + narrow(value_name) + " 不是文本");
    // The extra unit covers an odd byte count. "ab" stored with its terminator takes 6 bytes, so
    // the buffer gets 4 units; 6 bytes come back as 3 units, and dropping the NUL leaves 2.
    buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status == ERROR_SUCCESS) {
      size_t units = bytes / sizeof(wchar_t);
      while (units > 0 && buffer[units - 1] == L'\0') --units;  // the stored terminator
      return std::wstring(buffer.data(), units);
    }
  }
  fail("无法读取注册表项 ", name_ + " 的值 " + narrow(value_name), status);
}

void RegistryKey::set_string_value(const std::wstring& value_name, const std::wstring& text) const {
  // The registry counts bytes and expects the terminator among them: "ab" is written as 6 bytes.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  LONG status = RegSetValueExW(key_, value_name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  if (status != ERROR_SUCCESS) fail("无法写入注册表项 ", name_, status);
}

void remove_key_tree(HKEY root, const std::wstring& path, const std::string& name) {
  LONG status = RegDeleteTreeW(root, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return;
  fail("无法删除注册表项 ", name, status);
}

}  // namespace quorvane::windows
