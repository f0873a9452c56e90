// Deployment settings: string values under HKCU\Software\Quorvane, else HKLM\Software\Quorvane.
#include <quorvane/component.h>
#include <quorvane/server.hpp>
#include <quorvane/windows/registry_key.hpp>
#include <quorvane/windows/text.hpp>

namespace {

using quorvane::Error;
using namespace quorvane::windows;

constexpr const wchar_t* kSettingsKey = L"Software\\Quorvane";

// The setting of the user, else of the machine; nothing when neither has it.
std::optional<std::wstring> find_setting(const std::wstring& name) {
  const std::pair<HKEY, const char*> places[] = {{HKEY_CURRENT_USER, "HKCU\\Software\\Quorvane"},
                                                 {HKEY_LOCAL_MACHINE, "HKLM\\Software\\Quorvane"}};
  for (const auto& [root, label] : places) {
    if (std::optional<RegistryKey> key = RegistryKey::open(root, kSettingsKey, label))
      if (std::optional<std::wstring> value = key->string_value(name)) return value;
  }
  return std::nullopt;
}

void require(const void* p) {
  if (!p) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
}

}  // namespace

extern "C" {

qv_status qv_registry_get_setting(const char* key, qv_text* value, qv_error* error) {
  return quorvane::server::guard(error, [&] {
    require(key), require(value);
    std::optional<std::wstring> found = find_setting(widen(key));
    std::string text = found ? narrow(*found) : std::string();
    qv_text_clear(value);
    if (found && qv_text_set(value, text.data(), text.size()) != QV_OK)
      throw Error(QV_E_OUT_OF_MEMORY, "Quorvane.Runtime", "内存不足");
    return QV_OK;
  });
}

// Written for the user, who needs no administrator's rights for it.
qv_status qv_registry_set_setting(const char* key, const char* value, qv_error* error) {
  return quorvane::server::guard(error, [&] {
    require(key), require(value);
    RegistryKey::create(HKEY_CURRENT_USER, kSettingsKey, "HKCU\\Software\\Quorvane")
        .set_string_value(widen(key), widen(value));
    return QV_OK;
  });
}

}  // extern "C"
