// The COM server kit: late-bound calls by name, class factories, registration.
#include <quorvane/server.hpp>
#include <quorvane/windows/registry_key.hpp>
#include <quorvane/windows/text.hpp>
#include <quorvane/windows/variant.hpp>

#include <cstdint>
#include <vector>

namespace quorvane::server {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

// Makes objects of one listed class. A factory counts in module_count() from construction to
// destruction, so the library reports itself busy while a client still holds one.
class ClassFactory final : public IClassFactory {
 public:
  static IClassFactory* create(const ClassInfo& info) {
    auto factory = std::unique_ptr<ClassFactory>(new ClassFactory(info));
    return factory.release();
  }
  ~ClassFactory() { --module_count(); }  // public for unique_ptr; only Release() deletes

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the decrement is kept in a local: once this reference is given up another
    // thread may delete the factory, so refs_ must not be read again.
    const ULONG left = --refs_;
    // The unique_ptr deletes the factory at the end of this statement; only the local is used
    // afterwards.
    if (left == 0) std::unique_ptr<ClassFactory> dead(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The objects have no support for an outer unknown, so aggregation is refused before one is
    // made.
    if (outer) return CLASS_E_NOAGGREGATION;
    return com_guard(nullptr, [&] {
      // The new object arrives with one reference. QueryInterface adds the caller's, and Release
      // then drops ours; if the interface is not supported, that Release destroys the object.
      IDispatch* object = info_.create();
      const HRESULT hr = object->QueryInterface(iid, out);
      object->Release();
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // Server locks share the counter with objects and factories, so can_unload_now needs to look
    // at one number only.
    lock ? ++module_count() : --module_count();
    return S_OK;
  }

 private:
  explicit ClassFactory(const ClassInfo& info) noexcept : info_(info) { ++module_count(); }

  std::atomic<ULONG> refs_{1};
  // Held by reference, so the class list must outlive every factory made from it.
  const ClassInfo& info_;
};

std::wstring braced(const GUID& id) {
  wchar_t text[40];
  // The returned count includes the terminator: an identifier gives 39, of which 38 characters are
  // kept. A result of 0 means failure and gives an empty text.
  const int size = StringFromGUID2(id, text, 40);
  return std::wstring(text, size > 0 ? static_cast<size_t>(size - 1) : 0);
}

struct ClassesRoot {
  HKEY key;
  std::wstring path;  // below key, ending in a backslash
  std::string name;   // how messages write it
};

ClassesRoot classes_root(Scope scope) {
  if (scope == Scope::user)
    return {HKEY_CURRENT_USER, L"Software\\Classes\\", "HKCU\\Software\\Classes\\"};
  return {HKEY_LOCAL_MACHINE, L"Software\\Classes\\", "HKLM\\Software\\Classes\\"};
}

// Writes the key's default value, and more named values, creating the key.
void write_key(const ClassesRoot& root, const std::wstring& path, const std::wstring& value,
               std::initializer_list<std::pair<const wchar_t*, std::wstring>> named = {}) {
  windows::RegistryKey key =
      windows::RegistryKey::create(root.key, root.path + path, root.name + windows::narrow(path));
  key.set_string_value(L"", value);
  for (const auto& [name, text] : named) key.set_string_value(name, text);
}

// Removes a ProgID's key when it still names the class: another library may have taken it over.
void remove_progid(const ClassesRoot& root, const std::wstring& progid, const std::wstring& clsid) {
  const std::string name = root.name + windows::narrow(progid) + "\\CLSID";
  std::optional<windows::RegistryKey> key =
      windows::RegistryKey::open(root.key, root.path + progid + L"\\CLSID", name);
  if (!key) {
    // A key without its CLSID is a leftover of ours or of nobody's.
    if (!windows::RegistryKey::open(root.key, root.path + progid, name)) return;
  } else {
    std::optional<std::wstring> named = key->string_value(L"");
    // Our handle is closed before the tree holding this key is deleted.
    key.reset();
    // Case is ignored because the same identifier may have been written in lower case. A CLSID key
    // without a default value names no other class, so it does not stop the removal.
    if (named && CompareStringOrdinal(named->c_str(), -1, clsid.c_str(), -1, TRUE) != CSTR_EQUAL)
      return;
  }
  windows::remove_key_tree(root.key, root.path + progid, root.name + windows::narrow(progid));
}

// Its only use is its address, which lies inside this library and lets module_path find the
// module.
void module_anchor() {}

}  // namespace

namespace detail {

HRESULT DispatchNames::ids(LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  try {
    ids[0] = id_of(windows::narrow(names[0] ? names[0] : L""));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The classes take no named arguments.
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

// An unlisted name keeps its DISPID while it is held, so that a caller that asks for a name
// again between its calls gets the same one.
DISPID DispatchNames::id_of(std::string name) {
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i] == name) return static_cast<DISPID>(i + 1);
  std::lock_guard lock(mutex_);
  for (const Unlisted& held : unlisted_)
    if (held.id != DISPID_UNKNOWN && held.name == name) return held.id;
  Unlisted& slot = unlisted_[oldest_];
  oldest_ = (oldest_ + 1) % unlisted_.size();
  slot.id = next_;
  slot.name = std::move(name);
  next_ = next_ == INT32_MAX ? kFirstUnlisted : next_ + 1;
  return slot.id;
}

std::optional<std::string> DispatchNames::name_of(DISPID id) const {
  if (id >= 1 && static_cast<size_t>(id) <= members_.size())
    return std::string(members_[static_cast<size_t>(id) - 1]);
  if (id < kFirstUnlisted) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const Unlisted& held : unlisted_)
    if (held.id == id) return held.name;
  return std::nullopt;
}

HRESULT invoke_by_name(const DispatchNames& names, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* info, UINT* argument_error, Call call,
                       void* impl) noexcept {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return DISP_E_MEMBERNOTFOUND;
  if (!params || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
  if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
  if (const std::optional<UINT> bad = windows::unreadable_argument(*params)) {
    if (argument_error) *argument_error = *bad;
    return DISP_E_TYPEMISMATCH;
  }
  std::optional<std::string> name;
  try {
    name = names.name_of(id);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!name) return DISP_E_MEMBERNOTFOUND;
  return com_guard(info, [&] {
    const size_t count = params->cArgs;
    // The platform passes the arguments last first.
    auto passed = [&](size_t i) -> VARIANT& { return params->rgvarg[count - 1 - i]; };
    std::vector<Variant> args(count), before(count);
    for (size_t i = 0; i < count; ++i) {
      if (argument_error) *argument_error = static_cast<UINT>(count - 1 - i);
      args[i] = windows::to_variant(passed(i));
      before[i] = args[i];
    }
    Variant answer = call(impl, *name, args);
    for (size_t i = 0; i < count; ++i)
      if ((passed(i).vt & VT_BYREF) && !windows::same_value(args[i], before[i]))
        windows::store_by_reference(passed(i), args[i]);
    if (result) {
      VariantInit(result);
      windows::set_variant(*result, answer);
    }
    return S_OK;
  });
}

}  // namespace detail

std::optional<Scope> install_scope(LPCWSTR command_line) noexcept {
  if (!command_line || !*command_line) return Scope::machine;
  if (CompareStringOrdinal(command_line, -1, L"user", -1, TRUE) == CSTR_EQUAL) return Scope::user;
  return std::nullopt;
}

std::wstring module_path() {
  HMODULE module = nullptr;
  // The first flag makes the second parameter an address instead of a file name. The other leaves
  // the module's reference count alone, so the handle must not be freed.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&module_anchor), &module))
    throw Error(QV_E_LOAD_FAILED, kSource, "无法确定组件库的路径");
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) throw Error(QV_E_LOAD_FAILED, kSource, "无法确定组件库的路径");
    // A result equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // to 520, 1040 and so on until the path fits with room to spare.
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

CLSID class_id(const ClassInfo& info) {
  std::wstring text = L"{" + windows::widen(info.clsid) + L"}";
  CLSID id{};
  // The parser demands the braces that ClassInfo leaves out. IIDFromString takes identifiers only,
  // whereas CLSIDFromString would also look up a ProgID.
  if (FAILED(IIDFromString(text.c_str(), &id)))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, std::string("类标识符无效：") + info.clsid);
  return id;
}

void register_class(const ClassInfo& info, Scope scope, const wchar_t* type_library) {
  const ClassesRoot root = classes_root(scope);
  // Parsing and formatting again gives the registry one spelling however the list writes the
  // identifier, and a malformed one throws before the first key is written. For a ProgID "A.B",
  // the versioned name below is "A.B.1".
  const std::wstring clsid = braced(class_id(info));
  const std::wstring progid = windows::widen(info.progid);
  const std::wstring versioned = progid + L".1";
  const std::wstring class_key = L"CLSID\\" + clsid;
  write_key(root, class_key, progid);
  write_key(root, class_key + L"\\InprocServer32", module_path(),
            {{L"ThreadingModel", L"Apartment"}});
  write_key(root, class_key + L"\\ProgID", versioned);
  write_key(root, class_key + L"\\VersionIndependentProgID", progid);
  if (type_library) write_key(root, class_key + L"\\TypeLib", type_library);
  write_key(root, progid, progid);
  write_key(root, progid + L"\\CLSID", clsid);
  write_key(root, progid + L"\\CurVer", versioned);
  write_key(root, versioned, progid);
  write_key(root, versioned + L"\\CLSID", clsid);
}

void unregister_class(const ClassInfo& info, Scope scope) {
  const ClassesRoot root = classes_root(scope);
  const std::wstring clsid = braced(class_id(info));
  const std::wstring progid = windows::widen(info.progid);
  remove_progid(root, progid + L".1", clsid);
  remove_progid(root, progid, clsid);
  // The class key needs no ownership check, unlike the ProgIDs: its path contains the identifier
  // itself. Its subkeys go with it.
  windows::remove_key_tree(root.key, root.path + L"CLSID\\" + clsid,
                           root.name + "CLSID\\" + windows::narrow(clsid));
}

HRESULT register_classes(std::span<const ClassInfo> classes, Scope scope) noexcept {
  // The exported entry points must not let exceptions out. The first class that fails ends the
  // loop, and its texts stay in the thread's error object, where run_entry_point picks them up.
  return com_guard(nullptr, [&] {
    for (const ClassInfo& info : classes) register_class(info, scope);
    return S_OK;
  });
}

HRESULT unregister_classes(std::span<const ClassInfo> classes, Scope scope) noexcept {
  return com_guard(nullptr, [&] {
    for (const ClassInfo& info : classes) unregister_class(info, scope);
    return S_OK;
  });
}

HRESULT install_classes(std::span<const ClassInfo> classes, BOOL install,
                        LPCWSTR command_line) noexcept {
  std::optional<Scope> scope = install_scope(command_line);
  // An unknown command line is refused before anything is registered or removed.
  if (!scope) return E_INVALIDARG;
  return install ? register_classes(classes, *scope) : unregister_classes(classes, *scope);
}

HRESULT get_class_object(std::span<const ClassInfo> classes, REFCLSID clsid, REFIID iid,
                         void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  return com_guard(nullptr, [&] {
    for (const ClassInfo& info : classes) {
      if (!IsEqualCLSID(class_id(info), clsid)) continue;
      IClassFactory* factory = ClassFactory::create(info);
      // As in CreateInstance, the caller's reference comes from QueryInterface and ours is dropped
      // after it, so an unsupported interface leaves no factory behind.
      const HRESULT hr = factory->QueryInterface(iid, out);
      factory->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

HRESULT can_unload_now() noexcept {
  // S_FALSE is a success code too, so a caller has to compare with S_OK to learn that unloading is
  // allowed.
  return module_count() == 0 ? S_OK : S_FALSE;
}

}  // namespace quorvane::server
