// The COM side of quorvane/server.hpp: the same classes served as in-process COM classes.
//
// A class (any type with `Variant invoke(std::string_view name, std::span<Variant> args)`) is
// served through IDispatch: GetIDsOfNames gives every name it is asked for a DISPID, and Invoke
// calls the class by that name, so the class itself answers for names it does not know and for
// argument counts it does not take. A class lists the names it serves in
// `static constexpr std::string_view kMembers[]`: each has its place in that list as its DISPID,
// the same for every object and the life of the library. Any other name an object is asked for is
// held by that object alone, among the last few such names, so that asking for names without end
// holds no memory; a DISPID of a name no longer held is DISP_E_MEMBERNOTFOUND. Arguments
// arrive as the platform passes them (by reference or by value); what the class changed in an
// argument passed by reference is written back. A failure reaches the caller as DISP_E_EXCEPTION
// with its EXCEPINFO (quorvane/windows/errors.hpp).
//
// QUORVANE_COMPONENT_LIBRARY(kClasses) defines DllRegisterServer and DllUnregisterServer (per
// machine, under HKLM\Software\Classes), DllInstall (per user under HKCU\Software\Classes for the
// command line "user", as regsvr32 /n /i:user calls it; else per machine), DllGetClassObject and
// DllCanUnloadNow. src/runtime/windows/component.def exports them.
//
// Thread-safety: objects are apartment-threaded: the platform calls each on the thread of its
// apartment. The object count may be used from any thread, and an object's names from any thread.
#pragma once

#include <quorvane/client.hpp>
#include <quorvane/windows/errors.hpp>

#include <windows.h>

#include <oaidl.h>
#include <objbase.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::server {

// Runs f, which returns an HRESULT, and stores what it throws for the caller across COM: in info
// when it is given, else in the thread's IErrorInfo.
template <class F>
HRESULT com_guard(EXCEPINFO* info, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return windows::store_current_exception(info);
  }
}

struct ClassInfo {
  const char* progid;  // version-independent; ProgID.1 is registered beside it
  const char* clsid;   // without braces
  IDispatch* (*create)();
};

namespace detail {

using Call = Variant (*)(void* impl, std::string_view name, std::span<Variant> args);

// The DISPIDs of one object: its class's members by their place in the list, from 1; other names
// from kFirstUnlisted on, each held while it is among the last kUnlistedHeld such names asked.
class DispatchNames {
 public:
  static constexpr DISPID kFirstUnlisted = 0x10000;
  static constexpr size_t kUnlistedHeld = 8;

  explicit DispatchNames(std::span<const std::string_view> members) noexcept : members_(members) {}

  HRESULT ids(LPOLESTR* names, UINT count, DISPID* ids) noexcept;
  // The name of a DISPID this object gave, or nothing. Throws std::bad_alloc.
  std::optional<std::string> name_of(DISPID id) const;

 private:
  struct Unlisted {
    DISPID id = DISPID_UNKNOWN;
    std::string name;
  };
  DISPID id_of(std::string name);

  std::span<const std::string_view> members_;
  mutable std::mutex mutex_;
  std::array<Unlisted, kUnlistedHeld> unlisted_;
  size_t oldest_ = 0;
  DISPID next_ = kFirstUnlisted;
};

HRESULT invoke_by_name(const DispatchNames& names, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* info, UINT* argument_error, Call call,
                       void* impl) noexcept;

template <class Impl>
std::span<const std::string_view> members_of() noexcept {
  if constexpr (requires { std::span<const std::string_view>(Impl::kMembers); })
    return Impl::kMembers;
  else
    return {};
}

}  // namespace detail

// The IDispatch of one object of Impl. Created with one reference; deletes itself when the last
// one is released.
template <class Impl>
class DispatchObject final : public IDispatch {
 public:
  static IDispatch* create() {
    auto object = std::unique_ptr<DispatchObject>(new DispatchObject());
    return object.release();
  }
  ~DispatchObject() { --module_count(); }  // public for unique_ptr; only Release() deletes

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) std::unique_ptr<DispatchObject> dead(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // described by its names alone
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return names_.ids(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info,
                                   UINT* argument_error) override {
    return detail::invoke_by_name(names_, id, flags, params, result, info, argument_error, &call,
                                  &impl_);
  }

 private:
  DispatchObject() { ++module_count(); }
  static Variant call(void* impl, std::string_view name, std::span<Variant> args) {
    return static_cast<Impl*>(impl)->invoke(name, args);
  }

  std::atomic<ULONG> refs_{1};
  Impl impl_;
  detail::DispatchNames names_{detail::members_of<Impl>()};
};

template <class Impl>
IDispatch* make() {
  return DispatchObject<Impl>::create();
}

// Where classes are registered: HKLM\Software\Classes or HKCU\Software\Classes.
enum class Scope { machine, user };

// The scope DllInstall's command line names: "user" (in any case) the user, none or an empty one
// the machine; nothing for any other text.
std::optional<Scope> install_scope(LPCWSTR command_line) noexcept;

// The full path of the library this code is linked into.
std::wstring module_path();

// The class identifier, parsed. Throws Error when it is no identifier.
CLSID class_id(const ClassInfo& info);

// Writes the class's keys: CLSID\{...} with InprocServer32 (this library's path,
// ThreadingModel=Apartment), ProgID, VersionIndependentProgID and, when type_library is given
// ("{...}"), TypeLib; the ProgID and ProgID.1 keys with their CLSID, the first with CurVer.
// Writing them again is harmless. Throws Error (QV_E_REGISTRY).
void register_class(const ClassInfo& info, Scope scope, const wchar_t* type_library = nullptr);
// Removes every key register_class wrote; the ProgID keys only while they still name this class.
// Keys already gone are no failure. Throws Error (QV_E_REGISTRY).
void unregister_class(const ClassInfo& info, Scope scope);

HRESULT register_classes(std::span<const ClassInfo> classes, Scope scope) noexcept;
HRESULT unregister_classes(std::span<const ClassInfo> classes, Scope scope) noexcept;
HRESULT install_classes(std::span<const ClassInfo> classes, BOOL install,
                        LPCWSTR command_line) noexcept;
// A class factory for the class with the identifier, as the interface iid.
HRESULT get_class_object(std::span<const ClassInfo> classes, REFCLSID clsid, REFIID iid,
                         void** out) noexcept;
// S_OK when no object, factory or server lock of this library is alive.
HRESULT can_unload_now() noexcept;

}  // namespace quorvane::server

// Defines the five exported entry points of a component library serving the classes listed.
#define QUORVANE_COMPONENT_LIBRARY(classes)                                                     \
  STDAPI DllRegisterServer() {                                                                  \
    return ::quorvane::server::register_classes(classes, ::quorvane::server::Scope::machine);   \
  }                                                                                             \
  STDAPI DllUnregisterServer() {                                                                \
    return ::quorvane::server::unregister_classes(classes, ::quorvane::server::Scope::machine); \
  }                                                                                             \
  STDAPI DllInstall(BOOL install, LPCWSTR command_line) {                                       \
    return ::quorvane::server::install_classes(classes, install, command_line);                 \
  }                                                                                             \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {                           \
    return ::quorvane::server::get_class_object(classes, clsid, iid, out);                      \
  }                                                                                             \
  STDAPI DllCanUnloadNow() {                                                                    \
    return ::quorvane::server::can_unload_now();                                                \
  }
