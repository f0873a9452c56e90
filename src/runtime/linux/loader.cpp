#include "loader.hpp"

#include "file_trust.hpp"
#include "registry.hpp"

#include <quorvane/error.hpp>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace quorvane::runtime {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

template <class Fn>
Fn entry_point(void* handle, const char* name, const std::string& path) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw Error(QV_E_LOAD_FAILED, kSource, "组件库 " + path + " 缺少入口点 " + name);
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

const Library& load_library(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, Library> loaded;

  // Keyed by the resolved path, so two links to one library share an entry; the check runs even
  // when it is already loaded.
  std::string resolved = require_trusted_file(path, "组件库");
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(resolved); it != loaded.end()) return it->second;

  // RTLD_NOW makes unresolved functions fail here, not in a later call.
  void* handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw Error(QV_E_LOAD_FAILED, kSource,
                "无法加载组件库 " + resolved + "：" + (why ? why : "未知原因"));
  }
  // A missing entry point throws before the map is touched, so no partial Library is ever cached.
  Library library{
      entry_point<qv_register_server_fn>(handle, "DllRegisterServer", resolved),
      entry_point<qv_unregister_server_fn>(handle, "DllUnregisterServer", resolved),
      entry_point<qv_get_class_object_fn>(handle, "DllGetClassObject", resolved),
      entry_point<qv_can_unload_now_fn>(handle, "DllCanUnloadNow", resolved),
  };
  // Map nodes never move, so returned references survive later insertions.
  return loaded.emplace(resolved, library).first->second;
}

qv_object* create_object(const std::string& progid) {
  Registry registry = Registry::in_force();
  const ClassEntry* entry = registry.find_class(progid);
  if (!entry) throw Error(QV_E_NOT_REGISTERED, kSource, "组件 " + progid + " 未注册");
  const Library& library = load_library(entry->library);

  qv_class_factory* factory = nullptr;
  qv_error error{};
  check(library.get_class_object(entry->clsid.c_str(), &factory, &error), error);
  qv_object* object = nullptr;
  qv_status status = factory->vtbl->create_instance(factory, &object, &error);
  factory->vtbl->release(factory);
  check(status, error);
  if (!object) throw Error(QV_E_COMPONENT, kSource, "组件 " + progid + " 未能创建对象");
  return object;
}

}  // namespace quorvane::runtime
