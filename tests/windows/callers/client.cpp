// A C++ caller of Quorvane.Interface, as a payment system written in C++ calls it: early-bound
// through the type library's _Interface (the header widl makes from the component's IDL), and
// late-bound through IDispatch::Invoke with the argument kinds such callers pass (VT_BYREF|VT_BSTR,
// VT_BYREF|VT_VARIANT, values). Its input is the environment: QV_LOGIN (account on SQLite),
// QV_LOGIN_PG (account on PostgreSQL), QV_LOGIN_BAD_YEAR, QV_LOGIN_NO_DATABASE, QV_VOUCHER. It
// prints "NAME=VALUE" lines in UTF-8 and "END" when every call was made.
#include "../unreadable_arguments.hpp"

#include <quorvane_h.h>

#include <oleauto.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}

void print(const std::string& name, const std::string& value) {
  const std::string line = name + "=" + value + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

// Owns a BSTR.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text = nullptr) : value_(text ? SysAllocString(text) : nullptr) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  BSTR* ref() { return &value_; }
  std::string text() const { return utf8(value_); }

 private:
  BSTR value_;
};

// Owns a VARIANT.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Owns a COM interface pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

const wchar_t* env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (!value) {
    print("missing environment variable", utf8(name));
    std::exit(2);
  }
  return value;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The code a failure's HRESULT or EXCEPINFO carries: the low word of a 0x800A.... HRESULT, the
// HRESULT itself otherwise (negative codes are failure HRESULTs themselves).
long code_of(HRESULT hr) {
  return (static_cast<unsigned long>(hr) & 0xFFFF0000UL) == 0x800A0000UL ? (hr & 0xFFFF) : hr;
}

// The failure as "code|source|description", from the thread's IErrorInfo.
std::string error_info_text(HRESULT hr) {
  Ref<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) != S_OK || !info.get()) return hex(hr) + "|no IErrorInfo|";
  Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  return std::to_string(code_of(hr)) + "|" + source.text() + "|" + description.text();
}

// Early-bound: the methods of _Interface, every argument by reference.
void call_early_bound(_Interface* component) {
  Bstr login(env(L"QV_LOGIN_PG"));
  Bstr result;
  HRESULT hr = component->LogOff(login.ref(), result.out());
  print("early LogOff", SUCCEEDED(hr) ? result.text() : hex(hr));

  Bstr guid(L"f1a2b3c4-0001-4e5f-8a9b-000000000001");
  hr = component->GetSupplierByGUID(login.ref(), guid.ref(), result.out());
  print("early GetSupplierByGUID", SUCCEEDED(hr) ? result.text() : hex(hr));

  Bstr bad(env(L"QV_LOGIN_BAD_YEAR"));
  hr = component->LogOff(bad.ref(), result.out());
  print("early error Year", hex(hr) + "|" + error_info_text(hr));

  Bstr voucher(env(L"QV_VOUCHER"));
  VARIANT_BOOL purchase = VARIANT_TRUE;
  hr = component->GeneratePayMentOrder(login.ref(), voucher.ref(), &purchase, result.out());
  print("early GeneratePayMentOrder", SUCCEEDED(hr) ? result.text() : hex(hr));
  print("early voucher", voucher.text());
}

// Late-bound: Invoke with the arguments in reverse order, as IDispatch takes them.
HRESULT invoke(IDispatch* component, const wchar_t* name, VARIANT* args, UINT count,
               VARIANT* result, EXCEPINFO* exception) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = component->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{args, nullptr, count, 0};
  UINT bad_argument = 0;
  return component->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                           exception, &bad_argument);
}

std::string answer_text(HRESULT hr, const VARIANT& result) {
  if (FAILED(hr)) return hex(hr);
  if (result.vt != VT_BSTR) return "type " + std::to_string(result.vt);
  return utf8(result.bstrVal);
}

// The failure of a late-bound call as "code|source|description", from its EXCEPINFO.
std::string exception_text(HRESULT hr, EXCEPINFO& exception) {
  if (hr != DISP_E_EXCEPTION) return hex(hr) + "|not DISP_E_EXCEPTION|";
  if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
  const long code = exception.wCode ? exception.wCode : code_of(exception.scode);
  std::string text = std::to_string(code) + "|" + utf8(exception.bstrSource) + "|" +
                     utf8(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return text;
}

void call_late_bound(IDispatch* component) {
  // LoginXML by reference as a BSTR, the way a typed VB variable is passed.
  Bstr login(env(L"QV_LOGIN"));
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BYREF | VT_BSTR;
  arg.pbstrVal = login.ref();
  Variant result;
  EXCEPINFO exception{};
  HRESULT hr = invoke(component, L"LogOff", &arg, 1, &result.v, &exception);
  print("dispatch LogOff byref BSTR", answer_text(hr, result.v));

  // By value, in the method name's other case.
  Variant by_value;
  by_value.v.vt = VT_BSTR;
  by_value.v.bstrVal = SysAllocString(*login.ref());
  Variant result2;
  hr = invoke(component, L"logoff", &by_value.v, 1, &result2.v, &exception);
  print("dispatch logoff by value", answer_text(hr, result2.v));

  // A failure with a code that fits a word (13), and one that is a failure HRESULT itself (-200).
  const std::pair<const char*, const wchar_t*> failures[] = {
      {"dispatch error Year", L"QV_LOGIN_BAD_YEAR"},
      {"dispatch error database", L"QV_LOGIN_NO_DATABASE"}};
  for (const auto& [label, variable] : failures) {
    Variant bad;
    bad.v.vt = VT_BSTR;
    bad.v.bstrVal = SysAllocString(env(variable));
    Variant none;
    EXCEPINFO failure{};
    hr = invoke(component, L"LogOff", &bad.v, 1, &none.v, &failure);
    print(label, exception_text(hr, failure));
  }

  // The voucher document by reference in a VARIANT holding a BSTR, as VBScript passes a variable;
  // the Boolean by value.
  Variant voucher;
  voucher.v.vt = VT_BSTR;
  voucher.v.bstrVal = SysAllocString(env(L"QV_VOUCHER"));
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  args[2].vt = VT_BYREF | VT_BSTR;
  args[2].pbstrVal = login.ref();
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &voucher.v;
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_TRUE;
  Variant result3;
  hr = invoke(component, L"GeneratePayMentOrder", args, 3, &result3.v, &exception);
  print("dispatch GeneratePayMentOrder", answer_text(hr, result3.v));
  print("dispatch voucher",
        voucher.v.vt == VT_BSTR ? utf8(voucher.v.bstrVal) : "type " + std::to_string(voucher.v.vt));
}

// Each argument that leads nowhere, as LogOff's LoginXML and as GeneratePayMentOrder's flag or
// LoginXML (the other arguments good): refused with DISP_E_TYPEMISMATCH and its place in rgvarg.
// Echoes "all" or the cases that were not.
void call_with_unreadable_arguments(IDispatch* component) {
  std::string wrong;
  auto refused = [&](const unreadable::Case& c, const wchar_t* method, UINT count, UINT place) {
    VARIANT args[3];
    unreadable::Storage storage;
    Bstr login(env(L"QV_LOGIN")), voucher(env(L"QV_VOUCHER"));
    for (VARIANT& a : args) VariantInit(&a);
    if (count == 3) {
      args[2].vt = VT_BYREF | VT_BSTR;
      args[2].pbstrVal = login.ref();
      args[1].vt = VT_BYREF | VT_BSTR;
      args[1].pbstrVal = voucher.ref();
      args[0].vt = VT_BOOL;
      args[0].boolVal = VARIANT_TRUE;
    }
    unreadable::make(c, args[place], storage);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
    HRESULT hr = component->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    DISPPARAMS params{args, nullptr, count, 0};
    Variant result;
    EXCEPINFO exception{};
    UINT bad = 99;
    if (SUCCEEDED(hr))
      hr = component->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v,
                             &exception, &bad);
    if (hr == DISP_E_EXCEPTION) exception_text(hr, exception);  // frees its texts
    if (hr != DISP_E_TYPEMISMATCH || bad != place)
      wrong += std::string(wrong.empty() ? "" : "; ") + c.name + " as " + utf8(method) + " " +
               std::to_string(place) + ": " + hex(hr) + " at " + std::to_string(bad);
  };
  for (const unreadable::Case& c : unreadable::kCases) {
    refused(c, L"LogOff", 1, 0);
    refused(c, L"GeneratePayMentOrder", 3, 0);
    refused(c, L"GeneratePayMentOrder", 3, 2);
  }
  print("unreadable arguments refused", wrong.empty() ? "all" : wrong);
}

int run() {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"Quorvane.Interface", &clsid);
  if (FAILED(hr)) {
    print("CLSIDFromProgID", hex(hr));
    return 1;
  }
  print("CLSID is Interface's", IsEqualCLSID(clsid, CLSID_Interface) ? "yes" : "no");
  Ref<_Interface> early;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Interface,
                        reinterpret_cast<void**>(early.out()));
  if (FAILED(hr)) {
    print("CoCreateInstance _Interface", hex(hr));
    return 1;
  }
  call_early_bound(early.get());
  Ref<IDispatch> late;
  hr = early->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(late.out()));
  if (FAILED(hr)) {
    print("QueryInterface IDispatch", hex(hr));
    return 1;
  }
  call_late_bound(late.get());
  call_with_unreadable_arguments(late.get());
  return 0;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int status = run();
  if (status == 0) fputs("END\n", stdout);
  fflush(stdout);
  return status;
}
