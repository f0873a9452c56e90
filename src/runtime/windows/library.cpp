// Registering a component library as regsvr32 does: load it and run its own entry point.
#include <quorvane/component.h>
#include <quorvane/server.hpp>
#include <quorvane/windows/apartment.hpp>
#include <quorvane/windows/errors.hpp>
#include <quorvane/windows/text.hpp>

#include <memory>
#include <string_view>
#include <type_traits>

namespace {

using quorvane::Error;
using namespace quorvane::windows;

constexpr const char* kSource = "Quorvane.Runtime";

// Unloads the library on every way out of the owning scope, exceptions included. unique_ptr skips
// the deleter for a null handle, so a failed load frees nothing.
struct LibraryRelease {
  void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using LoadedLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryRelease>;

std::wstring existing_full_path(const char* path) {
  if (!path || !*path) throw Error(QV_E_INVALID_ARGUMENT, kSource, "组件库路径为空");
  std::wstring wide = widen(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD size =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the call returns the size needed with the terminator, otherwise
  // the length without it. A path of 300 characters first returns 301, the buffer grows to 301,
  // and the second call returns 300, to which the string is then cut.
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(size);
  // A size of 0 means the path could not be resolved, and that is reported like a missing file. A
  // directory is refused as well.
  const DWORD attributes = size ? GetFileAttributesW(full.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Error(QV_E_LOAD_FAILED, kSource, std::string("组件库 ") + path + " 不存在");
  return full;
}

// Loads the library, runs its entry point and unloads it again. A registration per user runs
// DllInstall with the command line "user", as "regsvr32 /n /i:user" does.
void run_entry_point(const char* path, const char* entry, bool per_user = false) {
  const std::wstring full = existing_full_path(path);
  const std::string shown = narrow(full);
  ensure_apartment();
  LoadedLibrary library(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library)
    throw Error(QV_E_LOAD_FAILED, kSource,
                "无法加载组件库 " + shown + "：" + system_failure(GetLastError()));
  const char* name = per_user ? "DllInstall" : entry;
  FARPROC found = GetProcAddress(library.get(), name);
  if (!found) throw Error(QV_E_LOAD_FAILED, kSource, "组件库 " + shown + " 缺少入口点 " + name);
  SetErrorInfo(0, nullptr);
  HRESULT hr;
  if (per_user)
    hr = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>(reinterpret_cast<void*>(found))(
        std::string_view(entry) == "DllRegisterServer", L"user");
  else
    hr = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(found))();
  if (SUCCEEDED(hr)) return;
  if (std::optional<Error> reported = error_from_error_info(hr, nullptr, GUID_NULL))
    throw *reported;
  throw Error(QV_E_REGISTRY, kSource,
              "组件库 " + shown + " 的 " + entry + " 失败（" + hresult_text(hr) + "）");
}

// As regsvr32: for the whole machine unless the user's own registry is asked for.
void run_registration(const char* path, const char* entry, qv_registry_scope scope,
                      qv_text* changed) {
  if (scope != QV_REGISTRY_DEFAULT && scope != QV_REGISTRY_SYSTEM && scope != QV_REGISTRY_USER)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "注册表范围无效");
  const bool per_user = scope == QV_REGISTRY_USER;
  run_entry_point(path, entry, per_user);
  if (!changed) return;
  const std::string_view key =
      per_user ? "HKEY_CURRENT_USER\\Software\\Classes" : "HKEY_LOCAL_MACHINE\\Software\\Classes";
  qv_text_set(changed, key.data(), key.size());
}

}  // namespace

extern "C" {

qv_status qv_register_library_in(const char* path, qv_registry_scope scope, qv_text* changed,
                                 qv_error* error) {
  return quorvane::server::guard(error, [&] {
    run_registration(path, "DllRegisterServer", scope, changed);
    return QV_OK;
  });
}

qv_status qv_unregister_library_in(const char* path, qv_registry_scope scope, qv_text* changed,
                                   qv_error* error) {
  return quorvane::server::guard(error, [&] {
    run_registration(path, "DllUnregisterServer", scope, changed);
    return QV_OK;
  });
}

qv_status qv_register_library(const char* path, qv_error* error) {
  return qv_register_library_in(path, QV_REGISTRY_DEFAULT, nullptr, error);
}

qv_status qv_unregister_library(const char* path, qv_error* error) {
  return qv_unregister_library_in(path, QV_REGISTRY_DEFAULT, nullptr, error);
}

}  // extern "C"
