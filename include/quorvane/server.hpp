// C++ side of the component runtime for libraries that serve classes: reference-counted objects,
// class factories and the four entry points.
//
// A component library lists its classes and expands QUORVANE_COMPONENT_LIBRARY once:
//
//   const quorvane::server::ClassInfo kClasses[] = {
//       {"Vendor.Thing", "8d1c6a52-...", &quorvane::server::make<Thing>},
//   };
//   QUORVANE_COMPONENT_LIBRARY(kClasses)
//
// A class is any type with a member `Variant invoke(std::string_view name, std::span<Variant>)`.
// Libraries are built with hidden visibility, so every library has its own object count.
//
// On Windows the same classes are COM classes, served through IDispatch by the kit in
// quorvane/windows/server.hpp, which this header includes there instead of the part below. There a
// class lists the names it serves in `static constexpr std::string_view kMembers[]`, for DISPIDs
// that stay the same; the Linux kit calls by name and does not read the list.
#pragma once

#include <quorvane/component.h>
#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <atomic>
#include <exception>
#include <new>
#include <string>

namespace quorvane::server {

// Live objects, factory references and server locks of this library.
inline std::atomic<long>& module_count() {
  static std::atomic<long> count{0};
  return count;
}

// Runs f and turns anything it throws into a failure for the caller across the C boundary.
template <class F>
qv_status guard(qv_error* error, F&& f) noexcept {
  try {
    return f();
  } catch (const Error& e) {
    return e.store(error);
  } catch (const std::bad_alloc&) {
    return qv_fail(error, QV_E_OUT_OF_MEMORY, "Quorvane.Runtime", "内存不足");
  } catch (const std::exception& e) {
    return qv_fail(error, QV_E_FAIL, "Quorvane.Runtime",
                   (std::string("内部错误：") + e.what()).c_str());
  } catch (...) {
    return qv_fail(error, QV_E_FAIL, "Quorvane.Runtime", "内部错误");
  }
}

}  // namespace quorvane::server

#ifdef _WIN32
#include <quorvane/windows/server.hpp>
#else

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::server {

template <class Impl>
concept HasInterfaceTable = requires {
  { Impl::kInterfaceId } -> std::convertible_to<const char*>;
  { Impl::table() } -> std::convertible_to<const qv_object_vtbl*>;
};

// The heap cell behind a qv_object: the table pointer, the count and the implementation.
// It is created with one reference and deletes itself when the last one is released.
template <class Impl>
class ObjectBox {
 public:
  template <class... Args>
  static qv_object* create(Args&&... args) {
    auto box = std::unique_ptr<ObjectBox>(new ObjectBox(std::forward<Args>(args)...));
    return &box.release()->header_;
  }

  static Impl& impl(qv_object* self) noexcept { return from(self)->impl_; }

  static uint32_t add_ref(qv_object* self) noexcept { return ++from(self)->refs_; }

  static uint32_t release(qv_object* self) noexcept {
    uint32_t left = --from(self)->refs_;
    if (left == 0) std::unique_ptr<ObjectBox> dead(from(self));
    return left;
  }

  static qv_status query_interface(qv_object* self, const char* iid, qv_object** out,
                                   qv_error* error) noexcept {
    if (!iid || !out) return qv_fail(error, QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
    std::string_view wanted(iid);
    bool offered = wanted == QV_IID_OBJECT;
    if constexpr (HasInterfaceTable<Impl>) offered = offered || wanted == Impl::kInterfaceId;
    if (!offered) {
      *out = nullptr;
      return qv_fail(error, QV_E_NO_INTERFACE, "Quorvane.Runtime",
                     (std::string("对象不支持接口 ") + iid).c_str());
    }
    add_ref(self);
    *out = self;
    return QV_OK;
  }

  static qv_status invoke(qv_object* self, const char* name, qv_variant* args, size_t count,
                          qv_variant* result, qv_error* error) noexcept {
    return guard(error, [&] {
      if (!name || !result || (count && !args))
        throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
      std::span<Variant> view(reinterpret_cast<Variant*>(args), count);
      *reinterpret_cast<Variant*>(result) = impl(self).invoke(name, view);
      return QV_OK;
    });
  }

  static constexpr qv_object_vtbl kObjectTable = {&add_ref, &release, &query_interface, &invoke};

  ~ObjectBox() { --module_count(); }  // public for unique_ptr; only release() deletes a box

 private:
  template <class... Args>
  explicit ObjectBox(Args&&... args) : impl_(std::forward<Args>(args)...) {
    if constexpr (HasInterfaceTable<Impl>)
      header_.vtbl = Impl::table();
    else
      header_.vtbl = &kObjectTable;
    ++module_count();
  }
  static ObjectBox* from(qv_object* self) noexcept { return reinterpret_cast<ObjectBox*>(self); }

  qv_object header_;  // first member: a qv_object* is the address of the box
  std::atomic<uint32_t> refs_{1};
  Impl impl_;
};

template <class Impl>
qv_object* make() {
  return ObjectBox<Impl>::create();
}

struct ClassInfo {
  const char* progid;
  const char* clsid;
  qv_object* (*create)();
};

// One factory per class, alive as long as the library is loaded.
class ClassFactory {
 public:
  explicit ClassFactory(const ClassInfo& info) noexcept : header_{&kTable}, info_(info) {}
  qv_class_factory* get() noexcept { return &header_; }

 private:
  static ClassFactory* from(qv_class_factory* self) noexcept {
    return reinterpret_cast<ClassFactory*>(self);
  }
  static uint32_t add_ref(qv_class_factory*) noexcept { return ++module_count(); }
  static uint32_t release(qv_class_factory*) noexcept { return --module_count(); }
  static qv_status create_instance(qv_class_factory* self, qv_object** out,
                                   qv_error* error) noexcept {
    return guard(error, [&] {
      if (!out) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
      *out = from(self)->info_.create();
      return QV_OK;
    });
  }
  static qv_status lock_server(qv_class_factory*, int32_t lock) noexcept {
    lock ? ++module_count() : --module_count();
    return QV_OK;
  }
  static constexpr qv_class_factory_vtbl kTable = {&add_ref, &release, &create_instance,
                                                   &lock_server};

  qv_class_factory header_;  // first member, as for ObjectBox
  ClassInfo info_;
};

// The absolute path of the library that holds address.
inline std::string library_path(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname)
    throw Error(QV_E_LOAD_FAILED, "Quorvane.Runtime", "无法确定组件库的路径");
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved))
    throw Error(QV_E_LOAD_FAILED, "Quorvane.Runtime", "无法确定组件库的路径");
  return resolved;
}

// The library's own name for itself (its DT_SONAME, such as "libquorvane.so.0"), or empty.
inline std::string library_soname(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  ElfW(Addr) strtab = 0;
  const ElfW(Dyn)* soname = nullptr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
    if (d->d_tag == DT_SONAME) soname = d;
  }
  if (!strtab || !soname) return {};
  // Where the dynamic section is read-only the loader leaves its addresses unrelocated.
  if (strtab < map->l_addr) strtab += map->l_addr;
  return reinterpret_cast<const char*>(strtab) + soname->d_un.d_val;
}

// The path a library registers under. A versioned library registers the link its SONAME names
// beside the loaded file, when that link leads to it: an upgrade replaces the file behind the link
// and the entry stays valid. Any other library registers the loaded file itself.
inline std::string registration_path(const void* address) {
  std::string file = library_path(address);
  std::string soname = library_soname(address);
  if (soname.empty() || soname.find('/') != std::string::npos) return file;
  std::string link = file.substr(0, file.rfind('/') + 1) + soname;
  char resolved[PATH_MAX];
  if (link != file && realpath(link.c_str(), resolved) && file == resolved) return link;
  return file;
}

template <size_t N>
qv_status register_classes(const ClassInfo (&classes)[N], qv_error* error) noexcept {
  return guard(error, [&] {
    std::string path = registration_path(&classes);
    for (const ClassInfo& c : classes) {
      qv_error e{};
      check(qv_registry_add_class(c.progid, c.clsid, path.c_str(), &e), e);
    }
    return QV_OK;
  });
}

template <size_t N>
qv_status unregister_classes(const ClassInfo (&classes)[N], qv_error* error) noexcept {
  return guard(error, [&] {
    for (const ClassInfo& c : classes) {
      qv_error e{};
      check(qv_registry_remove_class(c.progid, &e), e);
    }
    return QV_OK;
  });
}

template <size_t N>
qv_status get_class_object(const ClassInfo (&classes)[N], const char* clsid, qv_class_factory** out,
                           qv_error* error) noexcept {
  static_assert(N > 0);
  return guard(error, [&] {
    if (!clsid || !out) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
    static std::vector<ClassFactory> factories(std::begin(classes), std::end(classes));
    for (size_t i = 0; i < N; ++i) {
      if (std::string_view(classes[i].clsid) == clsid) {
        *out = factories[i].get();
        ++module_count();
        return QV_OK;
      }
    }
    *out = nullptr;
    throw Error(QV_E_CLASS_NOT_AVAILABLE, "Quorvane.Runtime",
                std::string("组件库不提供类 ") + clsid);
  });
}

inline qv_status can_unload_now() noexcept {
  return module_count() == 0 ? QV_OK : QV_S_FALSE;
}

}  // namespace quorvane::server

// Defines the four exported entry points of a component library serving the classes listed.
#define QUORVANE_COMPONENT_LIBRARY(classes)                                                   \
  extern "C" QV_EXPORT qv_status DllRegisterServer(qv_error* error) {                         \
    return ::quorvane::server::register_classes(classes, error);                              \
  }                                                                                           \
  extern "C" QV_EXPORT qv_status DllUnregisterServer(qv_error* error) {                       \
    return ::quorvane::server::unregister_classes(classes, error);                            \
  }                                                                                           \
  extern "C" QV_EXPORT qv_status DllGetClassObject(const char* clsid, qv_class_factory** out, \
                                                   qv_error* error) {                         \
    return ::quorvane::server::get_class_object(classes, clsid, out, error);                  \
  }                                                                                           \
  extern "C" QV_EXPORT qv_status DllCanUnloadNow(void) {                                      \
    return ::quorvane::server::can_unload_now();                                              \
  }

#endif  // _WIN32
