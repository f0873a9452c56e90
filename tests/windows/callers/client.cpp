// A C++ caller of Quorvane.Interface, as a payment system written in C++ calls it: early-bound
// through the type library's _Interface (the header widl makes from the component's IDL), and
// late-bound through IDispatch::Invoke with the argument kinds such callers pass (VT_BYREF|VT_BSTR,
// VT_BYREF|VT_VARIANT, values), named arguments and arguments the platform's dispatch refuses. Its
// input is the environment: QV_LOGIN (account on SQLite), QV_LOGIN_PG (account on PostgreSQL),
// QV_LOGIN_BAD_YEAR, QV_LOGIN_NO_DATABASE, QV_LOGIN_WRONG_PASSWORD, QV_VOUCHER. It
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
#include <vector>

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

// A late-bound call that the platform's own dispatch refuses before the method runs: a wrong count,
// an omitted or missing parameter, a named argument that names none, an argument of the wrong
// type. Each case builds its arguments in rgvarg order (last first, named ones first) and expects
// an HRESULT and, where the platform names one, the argument's place in puArgErr. Echoes "all" or
// the cases that were not refused so.
void call_with_faulty_arguments(IDispatch* component) {
  struct Argument {
    VARTYPE vt;
    const wchar_t* text;  // for VT_BSTR; VT_ERROR is an omitted argument; VT_BOOL true
  };
  struct Case {
    const char* name;
    const wchar_t* method;
    std::vector<Argument> args;  // in rgvarg order
    std::vector<DISPID> named;   // the parameters of the first args, by place
    HRESULT expected;
    int place;  // the expected puArgErr, or -1 when the platform sets none
  };
  const wchar_t* login = env(L"QV_LOGIN");
  const Argument text{VT_BSTR, login}, flag{VT_BOOL, nullptr};
  const std::vector<Case> cases = {
      {"LogOff without arguments", L"LogOff", {}, {}, DISP_E_BADPARAMCOUNT, -1},
      {"LogOff with two", L"LogOff", {text, text}, {}, DISP_E_BADPARAMCOUNT, -1},
      {"GetCustomer with one", L"GetCustomer", {text}, {}, DISP_E_BADPARAMCOUNT, -1},
      {"GeneratePayMentOrder with four",
       L"GeneratePayMentOrder",
       {flag, text, text, text},
       {},
       DISP_E_BADPARAMCOUNT,
       -1},
      {"GetCustomer, Abbreviation omitted",
       L"GetCustomer",
       {{VT_ERROR, nullptr}, text},
       {},
       DISP_E_PARAMNOTOPTIONAL,
       0},
      {"GetCustomer, LoginXML named alone",
       L"GetCustomer",
       {text},
       {0},
       DISP_E_PARAMNOTOPTIONAL,
       -1},
      {"LogOff, a named parameter it has not", L"LogOff", {text}, {1}, DISP_E_PARAMNOTFOUND, 0},
      {"GetCustomer, LoginXML twice",
       L"GetCustomer",
       {text, text},
       {0, 0},
       DISP_E_PARAMNOTFOUND,
       1},
      {"GeneratePayMentOrder, IsCustumer no truth value",
       L"GeneratePayMentOrder",
       {{VT_BSTR, L"是"}, text, text},
       {},
       DISP_E_TYPEMISMATCH,
       0},
      {"GeneratePayMentOrder, LoginXML a Boolean",
       L"GeneratePayMentOrder",
       {flag, text, flag},
       {},
       DISP_E_TYPEMISMATCH,
       2},
      {"GetCustomer, Abbreviation Null",
       L"GetCustomer",
       {{VT_NULL, nullptr}, text},
       {},
       DISP_E_TYPEMISMATCH,
       0},
      {"GetCustomer, named Abbreviation a Boolean",
       L"GetCustomer",
       {text, flag},
       {0, 1},
       DISP_E_TYPEMISMATCH,
       1},
  };
  std::string wrong;
  for (const Case& c : cases) {
    std::vector<VARIANT> args(c.args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VariantInit(&args[i]);
      args[i].vt = c.args[i].vt;
      if (c.args[i].vt == VT_BSTR) args[i].bstrVal = SysAllocString(c.args[i].text);
      if (c.args[i].vt == VT_BOOL) args[i].boolVal = VARIANT_TRUE;
      if (c.args[i].vt == VT_ERROR) args[i].scode = DISP_E_PARAMNOTFOUND;
    }
    std::vector<DISPID> named = c.named;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.method)};
    HRESULT hr = component->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    DISPPARAMS params{args.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    Variant result;
    EXCEPINFO exception{};
    const UINT unset = 99;
    UINT bad = unset;
    if (SUCCEEDED(hr))
      hr = component->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v,
                             &exception, &bad);
    if (hr == DISP_E_EXCEPTION) exception_text(hr, exception);  // frees its texts
    for (VARIANT& a : args) VariantClear(&a);
    const bool place_right = c.place < 0 || bad == static_cast<UINT>(c.place);
    if (hr != c.expected || !place_right)
      wrong += std::string(wrong.empty() ? "" : "; ") + c.name + ": " + hex(hr) + " at " +
               (bad == unset ? std::string("none") : std::to_string(bad));
  }
  print("faulty arguments refused", wrong.empty() ? "all" : wrong);
}

// Named arguments, by the parameter names of the type library: GetIDsOfNames gives the method's
// DISPID and each name's place, and Invoke takes the named arguments in any order, after the
// positional ones. The names are matched in any case.
void call_with_named_arguments(IDispatch* component) {
  auto call = [&](const char* label, std::vector<const wchar_t*> names,
                  std::vector<const wchar_t*> values, UINT positional) {
    // names[0] is the method, then the named parameters in the order of values after the
    // positional ones; values are in the caller's order.
    std::vector<LPOLESTR> wide;
    for (const wchar_t* n : names) wide.push_back(const_cast<LPOLESTR>(n));
    std::vector<DISPID> ids(names.size());
    HRESULT hr = component->GetIDsOfNames(IID_NULL, wide.data(), static_cast<UINT>(wide.size()),
                                          LOCALE_USER_DEFAULT, ids.data());
    if (FAILED(hr)) {
      print(label, "GetIDsOfNames " + hex(hr));
      return;
    }
    // rgvarg: the named arguments first, in the order of rgdispidNamedArgs, then the positional
    // ones last first.
    const size_t count = values.size();
    std::vector<VARIANT> args(count);
    std::vector<DISPID> named;
    size_t next = 0;
    for (size_t i = positional; i < count; ++i) {
      named.push_back(ids[1 + i - positional]);
      VariantInit(&args[next]);
      args[next].vt = VT_BSTR;
      args[next].bstrVal = SysAllocString(values[i]);
      ++next;
    }
    for (size_t i = positional; i-- > 0;) {
      VariantInit(&args[next]);
      args[next].vt = VT_BSTR;
      args[next].bstrVal = SysAllocString(values[i]);
      ++next;
    }
    DISPPARAMS params{args.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(count),
                      static_cast<UINT>(named.size())};
    Variant result;
    EXCEPINFO exception{};
    UINT bad = 0;
    hr = component->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                           &result.v, &exception, &bad);
    for (VARIANT& a : args) VariantClear(&a);
    print(label,
          hr == DISP_E_EXCEPTION ? exception_text(hr, exception) : answer_text(hr, result.v));
  };
  const wchar_t* login = env(L"QV_LOGIN");
  const wchar_t* guid = L"c3b1f6a0-0001-4d2e-9a61-000000000001";
  call("named LogOff", {L"LogOff", L"LoginXML"}, {login}, 0);
  call("named GetCustomerByGUID reversed", {L"GetCustomerByGUID", L"GUID", L"loginxml"},
       {guid, login}, 0);
  call("named GetCustomerByGUID after a positional", {L"GetCustomerByGUID", L"GUID"}, {login, guid},
       1);
  call("named error Year", {L"LogOff", L"LoginXML"}, {env(L"QV_LOGIN_BAD_YEAR")}, 0);
}

// The Boolean flag given as an uninitialised variable (Empty), by value and through a variant
// reference: read as false, so the call goes on to the login, which refuses the LoginXML of
// QV_LOGIN_WRONG_PASSWORD before any voucher is made.
void call_with_empty_flag(IDispatch* component) {
  for (const bool by_reference : {false, true}) {
    Bstr login(env(L"QV_LOGIN_WRONG_PASSWORD")), voucher(env(L"QV_VOUCHER"));
    Variant unset;  // VT_EMPTY
    VARIANT args[3];
    for (VARIANT& a : args) VariantInit(&a);
    args[2].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = login.ref();
    args[1].vt = VT_BYREF | VT_BSTR;
    args[1].pbstrVal = voucher.ref();
    if (by_reference) {
      args[0].vt = VT_BYREF | VT_VARIANT;
      args[0].pvarVal = &unset.v;
    }
    Variant result;
    EXCEPINFO exception{};
    HRESULT hr = invoke(component, L"GeneratePayMentOrder", args, 3, &result.v, &exception);
    print(by_reference ? "Empty flag by reference" : "Empty flag",
          hr == DISP_E_EXCEPTION ? exception_text(hr, exception) : answer_text(hr, result.v));
  }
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
  call_with_faulty_arguments(late.get());
  call_with_named_arguments(late.get());
  call_with_empty_flag(late.get());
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
