// Objects for callers: a class created from its programmatic identifier through COM, called by
// method name through its IDispatch.
#include <quorvane/component.h>
#include <quorvane/client.hpp>
#include <quorvane/server.hpp>
#include <quorvane/windows/apartment.hpp>
#include <quorvane/windows/client.hpp>
#include <quorvane/windows/com_ptr.hpp>
#include <quorvane/windows/errors.hpp>
#include <quorvane/windows/text.hpp>
#include <quorvane/windows/variant.hpp>

#include <objbase.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

// Keeps the library serving an object loaded for the life of the process, as the Linux runtime
// keeps every library it loads: objects held past the caller's last call (a login object kept
// between calls) must never call into a library that COM has unloaded.
void keep_library_of(IUnknown* object) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(object)), &module);
}

std::string guid_text(const GUID& id) {
  wchar_t text[40];
  const int size = StringFromGUID2(id, text, 40);
  return size > 1 ? narrow(text, static_cast<size_t>(size - 1)) : std::string();
}

[[noreturn]] void creation_failed(HRESULT hr, const std::string& progid, const CLSID* clsid) {
  switch (hr) {
    case REGDB_E_CLASSNOTREG:
    case REGDB_E_READREGDB:
    case CO_E_CLASSSTRING:
      throw Error(QV_E_NOT_REGISTERED, kSource, "组件 " + progid + " 未注册");
    case E_NOINTERFACE:
      throw Error(QV_E_NO_INTERFACE, kSource, "对象不支持接口 IDispatch");
    case CLASS_E_CLASSNOTAVAILABLE:
      throw Error(QV_E_CLASS_NOT_AVAILABLE, kSource,
                  "组件库不提供类 " + (clsid ? guid_text(*clsid) : progid));
    case E_OUTOFMEMORY:
      throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
    case CO_E_DLLNOTFOUND:
    case CO_E_ERRORINDLL:
    case HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT):
    case HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND):
      throw Error(QV_E_LOAD_FAILED, kSource,
                  "无法加载组件 " + progid + " 的组件库（" + hresult_text(hr) + "）");
    default:
      if (std::optional<Error> reported = error_from_error_info(hr, nullptr, GUID_NULL))
        throw *reported;
      throw Error(QV_E_COMPONENT, kSource,
                  "组件 " + progid + " 未能创建对象（" + hresult_text(hr) + "）");
  }
}

// A failing HRESULT of a call. What the object said of its own methods (which it has, and how many
// arguments they take) comes from the class: its ProgID is the source, as on Linux, where the
// component itself reports it.
[[noreturn]] void call_failed(HRESULT hr, const std::string& name, const std::string& progid) {
  switch (hr) {
    case DISP_E_UNKNOWNNAME:
    case DISP_E_MEMBERNOTFOUND:
      throw Error(QV_E_UNKNOWN_NAME, progid, "对象不支持方法 " + name);
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_PARAMNOTOPTIONAL:
      throw Error(QV_E_BAD_ARGUMENT_COUNT, progid, "方法 " + name + " 的参数个数不对");
    case DISP_E_TYPEMISMATCH:
    case DISP_E_BADVARTYPE:
      throw Error(QV_E_TYPE_MISMATCH, kSource, "类型不匹配：方法 " + name + " 不接受所给的参数");
    case DISP_E_OVERFLOW:
      throw Error(QV_E_OVERFLOW, kSource, "溢出：方法 " + name + " 的参数超出范围");
    case E_OUTOFMEMORY:
      throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
    default:
      throw Error(QV_E_COMPONENT, kSource,
                  "调用方法 " + name + " 失败（" + hresult_text(hr) + "）");
  }
}

// How one argument goes to IDispatch::Invoke: the type it is converted to, and whether the callee
// gets a reference to it.
struct Passing {
  VARTYPE type;
  bool by_reference;
};

Passing passing_of_kind(int32_t kind) {
  switch (kind) {
    case QV_ARG_ANY_BY_REF:
      return {VT_VARIANT, true};
    case QV_ARG_TEXT_BY_REF:
      return {VT_BSTR, true};
    case QV_ARG_TEXT_BY_VALUE:
      return {VT_BSTR, false};
    case QV_ARG_BOOL_BY_REF:
      return {VT_BOOL, true};
    default:
      throw Error(QV_E_INVALID_ARGUMENT, kSource, "参数的传递方式无效");
  }
}

// The parameter types an argument is converted to when a type library declares them; for any
// other (a user-defined type, an array, an interface) the caller's kind decides.
bool convertible(VARTYPE type) {
  switch (type) {
    case VT_VARIANT:
    case VT_BSTR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return true;
    default:
      return false;
  }
}

// What a parameter's declaration says of how it is passed: a pointer to a type by reference, the
// type itself by value; nothing when it is of no type an argument converts to.
std::optional<Passing> declared_passing(const TYPEDESC& type) {
  if (type.vt == VT_PTR && type.lptdesc && convertible(type.lptdesc->vt))
    return Passing{type.lptdesc->vt, true};
  if (convertible(type.vt)) return Passing{type.vt, false};
  return std::nullopt;
}

// A type's description and one of its functions', released when they go.
class TypeAttributes {
 public:
  explicit TypeAttributes(ITypeInfo& info) : info_(info) {
    if (FAILED(info.GetTypeAttr(&attributes_))) attributes_ = nullptr;
  }
  ~TypeAttributes() {
    if (attributes_) info_.ReleaseTypeAttr(attributes_);
  }
  TypeAttributes(const TypeAttributes&) = delete;
  TypeAttributes& operator=(const TypeAttributes&) = delete;
  const TYPEATTR* get() const noexcept { return attributes_; }

 private:
  ITypeInfo& info_;
  TYPEATTR* attributes_ = nullptr;
};

class FunctionDescription {
 public:
  FunctionDescription(ITypeInfo& info, UINT index) : info_(info) {
    if (FAILED(info.GetFuncDesc(index, &description_))) description_ = nullptr;
  }
  ~FunctionDescription() {
    if (description_) info_.ReleaseFuncDesc(description_);
  }
  FunctionDescription(const FunctionDescription&) = delete;
  FunctionDescription& operator=(const FunctionDescription&) = delete;
  const FUNCDESC* get() const noexcept { return description_; }

 private:
  ITypeInfo& info_;
  FUNCDESC* description_ = nullptr;
};

// The parameters a caller passes of a declared function: not its result or its locale, which the
// platform fills in itself.
std::vector<std::optional<Passing>> passed_parameters(const FUNCDESC& function) {
  std::vector<std::optional<Passing>> parameters;
  for (SHORT i = 0; i < function.cParams; ++i) {
    const ELEMDESC& parameter = function.lprgelemdescParam[i];
    if (parameter.paramdesc.wParamFlags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) continue;
    parameters.push_back(declared_passing(parameter.tdesc));
  }
  return parameters;
}

// The qv_object handed to callers: a counted reference to the COM object's IDispatch.
class DispatchClient {
 public:
  static qv_object* create(IDispatch* dispatch, const std::string& progid) {
    auto client = std::unique_ptr<DispatchClient>(new DispatchClient(dispatch, progid));
    return &client.release()->header_;
  }

  ~DispatchClient() { dispatch_->Release(); }  // public for unique_ptr; only release() deletes

  // A call by name whose answer stays as the platform gave it.
  void call(const std::string& name, std::span<Variant> args, ComVariant& answer) const {
    std::vector<Passing> passing(args.size(), Passing{VT_VARIANT, true});
    invoke_as(name, dispatch_id(name), args, passing, std::vector<bool>(args.size(), true), answer);
  }

  // The client behind object, or null when object is no COM client of this runtime.
  static const DispatchClient* of(const Object& object) noexcept {
    qv_object* raw = object.get();
    return raw && raw->vtbl == &kTable.object ? from(raw) : nullptr;
  }

 private:
  DispatchClient(IDispatch* dispatch, std::string progid)
      : dispatch_(dispatch), progid_(std::move(progid)) {}

  static DispatchClient* from(qv_object* self) noexcept {
    return reinterpret_cast<DispatchClient*>(self);
  }

  static uint32_t add_ref(qv_object* self) noexcept { return ++from(self)->refs_; }

  static uint32_t release(qv_object* self) noexcept {
    uint32_t left = --from(self)->refs_;
    if (left == 0) std::unique_ptr<DispatchClient> dead(from(self));
    return left;
  }

  static qv_status query_interface(qv_object* self, const char* iid, qv_object** out,
                                   qv_error* error) noexcept {
    if (!iid || !out) return qv_fail(error, QV_E_INVALID_ARGUMENT, kSource, "参数为空");
    if (std::string_view(iid) != QV_IID_OBJECT && std::string_view(iid) != QV_IID_TYPED_CALL) {
      *out = nullptr;
      return qv_fail(error, QV_E_NO_INTERFACE, kSource,
                     (std::string("对象不支持接口 ") + iid).c_str());
    }
    add_ref(self);
    *out = self;
    return QV_OK;
  }

  static qv_status invoke(qv_object* self, const char* name, qv_variant* args, size_t count,
                          qv_variant* result, qv_error* error) noexcept {
    return server::guard(error, [&] {
      if (!name || !result || (count && !args))
        throw Error(QV_E_INVALID_ARGUMENT, kSource, "参数为空");
      *reinterpret_cast<Variant*>(result) =
          from(self)->call(name, std::span(reinterpret_cast<Variant*>(args), count));
      return QV_OK;
    });
  }

  static qv_status invoke_typed(qv_object* self, const char* name, qv_variant* args,
                                const int32_t* kinds, size_t count, qv_variant* result,
                                qv_error* error) noexcept {
    return server::guard(error, [&] {
      if (!name || !result || (count && (!args || !kinds)))
        throw Error(QV_E_INVALID_ARGUMENT, kSource, "参数为空");
      *reinterpret_cast<Variant*>(result) = from(self)->call_typed(
          name, std::span(reinterpret_cast<Variant*>(args), count), std::span(kinds, count));
      return QV_OK;
    });
  }

  DISPID dispatch_id(const std::string& name) const {
    std::wstring wide = widen(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) call_failed(hr, name, progid_);
    return id;
  }

  // Each argument goes by reference, as a VARIANT the callee may replace; what it replaced comes
  // back into the caller's argument.
  Variant call(const std::string& name, std::span<Variant> args) const {
    ComVariant answer;
    call(name, args, answer);
    return to_variant(answer.get());
  }
  // Each argument goes as the object's type information declares its parameter, else as its kind
  // says; only an argument its kind means by reference comes back changed.
  Variant call_typed(const std::string& name, std::span<Variant> args,
                     std::span<const int32_t> kinds) const {
    const DISPID id = dispatch_id(name);
    std::vector<Passing> passing;
    std::vector<bool> returned;
    for (int32_t kind : kinds) {
      passing.push_back(passing_of_kind(kind));
      returned.push_back(passing.back().by_reference);
    }
    if (auto declared = declared_parameters(id); declared && declared->size() >= args.size())
      for (size_t i = 0; i < args.size(); ++i)
        if ((*declared)[i]) passing[i] = *(*declared)[i];
    ComVariant answer;
    invoke_as(name, id, args, passing, returned, answer);
    return to_variant(answer.get());
  }

  // The parameters the object's type information declares for the method, when it offers type
  // information that describes the method.
  std::optional<std::vector<std::optional<Passing>>> declared_parameters(DISPID id) const {
    UINT count = 0;
    if (FAILED(dispatch_->GetTypeInfoCount(&count)) || count == 0) return std::nullopt;
    ITypeInfo* raw = nullptr;
    if (FAILED(dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &raw)) || !raw) return std::nullopt;
    const ComPtr<ITypeInfo> info = ComPtr<ITypeInfo>::adopt(raw);
    const TypeAttributes attributes(*info.get());
    if (!attributes.get()) return std::nullopt;
    for (UINT i = 0; i < attributes.get()->cFuncs; ++i) {
      const FunctionDescription function(*info.get(), i);
      if (function.get() && function.get()->memid == id &&
          (function.get()->invkind & (INVOKE_FUNC | INVOKE_PROPERTYGET)))
        return passed_parameters(*function.get());
    }
    return std::nullopt;
  }

  // Calls the method with args[i] converted to passing[i].type and handed over by value or by
  // reference; an argument passed by reference that the callee changed comes back into args[i]
  // where returned[i] says so.
  void invoke_as(const std::string& name, DISPID id, std::span<Variant> args,
                 std::span<const Passing> passing, const std::vector<bool>& returned,
                 ComVariant& answer) const {
    const size_t count = args.size();
    std::vector<ComVariant> values(count), sent(count);
    std::vector<VARIANT> passed(count);
    for (size_t i = 0; i < count; ++i) {
      convert_argument(values[i].get(), args[i], passing[i].type, name);
      sent[i].copy_from(values[i].get());
      VARIANT& argument = passed[count - 1 - i];  // the platform passes them last first
      VariantInit(&argument);
      if (!passing[i].by_reference) {
        argument = values[i].get();  // lent: values[i] keeps and frees what it holds
      } else if (passing[i].type == VT_VARIANT) {
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &values[i].get();
      } else {
        // Every member of the VARIANT's value starts at the same address: a reference to the
        // value of any type is that address.
        argument.vt = VT_BYREF | passing[i].type;
        argument.byref = &values[i].get().llVal;
      }
    }
    DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(count), 0};
    VariantClear(&answer.get());
    EXCEPINFO exception{};
    UINT bad_argument = 0;
    SetErrorInfo(0, nullptr);
    HRESULT hr =
        dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                          &params, &answer.get(), &exception, &bad_argument);
    if (hr == DISP_E_EXCEPTION) throw error_from_exception(exception);
    if (FAILED(hr)) call_failed(hr, name, progid_);
    for (size_t i = 0; i < count; ++i)
      if (passing[i].by_reference && returned[i] && !same_value(values[i].get(), sent[i].get()))
        args[i] = to_variant(values[i].get());
  }

  // The argument as a VARIANT of the type it is passed as; one that does not convert is a type
  // mismatch of the call, as the callee would answer it.
  static void convert_argument(VARIANT& out, const Variant& argument, VARTYPE type,
                               const std::string& name) {
    set_variant(out, argument);
    if (type == VT_VARIANT || out.vt == type) return;
    ComVariant direct;
    std::swap(direct.get(), out);
    const HRESULT hr = VariantChangeType(&out, &direct.get(), 0, type);
    if (FAILED(hr)) call_failed(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, name, "");
  }

  // Its table is also the typed-call table: it begins with the four operations of every object.
  static constexpr qv_typed_call_vtbl kTable = {{&add_ref, &release, &query_interface, &invoke},
                                                &invoke_typed};

  qv_object header_{&kTable.object};  // first member: a qv_object* is the address of the client
  std::atomic<uint32_t> refs_{1};
  IDispatch* dispatch_;
  std::string progid_;  // the class's, for what the object says of its methods
};

qv_object* create_object(const std::string& progid) {
  ensure_apartment();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(widen(progid).c_str(), &clsid);
  if (FAILED(hr)) creation_failed(hr, progid, nullptr);
  IDispatch* dispatch = nullptr;
  SetErrorInfo(0, nullptr);
  // In-process first, else a local server: a host's login component or facade may be an EXE
  // server, or a DLL of the other bitness in a surrogate process, which a process cannot load.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) creation_failed(hr, progid, &clsid);
  if (!dispatch) throw Error(QV_E_COMPONENT, kSource, "组件 " + progid + " 未能创建对象");
  keep_library_of(dispatch);
  try {
    return DispatchClient::create(dispatch, progid);
  } catch (...) {
    dispatch->Release();
    throw;
  }
}

}  // namespace

void invoke_by_name(const Object& object, const std::string& name, std::span<Variant> args,
                    ComVariant& answer) {
  const DispatchClient* client = DispatchClient::of(object);
  if (!client) throw Error(QV_E_INVALID_ARGUMENT, kSource, "对象不是通过 COM 创建的");
  // Failures reach the caller as those of a call through the object's table do.
  qv_error error{};
  check(server::guard(&error,
                      [&] {
                        client->call(name, args, answer);
                        return QV_OK;
                      }),
        error);
}

void ensure_apartment() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr == S_FALSE) CoUninitialize();  // it was in one already: keep the count as it was
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
    throw Error(QV_E_FAIL, kSource, "无法初始化 COM（" + hresult_text(hr) + "）");
}

}  // namespace quorvane::windows

extern "C" qv_status qv_create_object(const char* progid, qv_object** out, qv_error* error) {
  return quorvane::server::guard(error, [&] {
    if (!progid || !out)
      throw quorvane::Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
    *out = quorvane::windows::create_object(progid);
    return QV_OK;
  });
}
