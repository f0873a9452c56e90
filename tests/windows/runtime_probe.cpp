// Drives the COM runtime and server kit under Wine: registers the echo component
// (tests/runtime/echo_component.cpp, built as a COM library), calls it by name through
// qv_create_object, reads and writes settings, and unregisters it again. Prints one line per case;
// exits 1 when any case failed.
//
//   quorvane-runtime-probe ECHO_DLL
#include "unreadable_arguments.hpp"

#include <quorvane/component.h>
#include <quorvane/client.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using quorvane::Error;
using quorvane::Variant;

int failures = 0;

void report(const std::string& name, const std::string& problem) {
  if (problem.empty()) {
    std::printf("ok: %s\n", name.c_str());
  } else {
    std::printf("FAIL: %s: %s\n", name.c_str(), problem.c_str());
    ++failures;
  }
}

std::string shown(const Variant& v) {
  switch (v.type()) {
    case QV_VT_TEXT:
      return "text \"" + std::string(v.text_view()) + "\"";
    case QV_VT_BOOL:
      return std::string("bool ") + (v.to_bool() ? "true" : "false");
    case QV_VT_INT:
      return "int " + v.to_text();
    default:
      return "empty";
  }
}

std::string compare(const char* what, const Variant& got, const Variant& expected) {
  if (shown(got) == shown(expected)) return {};
  return std::string(what) + " is " + shown(got) + ", expected " + shown(expected);
}

std::string compare_error(const Error& e, int32_t code, const std::string& source,
                          const std::string& description) {
  if (e.code() == code && e.source() == source && e.description() == description) return {};
  return "failed with " + std::to_string(e.code()) + " " + e.source() + " \"" + e.description() +
         "\", expected " + std::to_string(code) + " " + source + " \"" + description + "\"";
}

// Runs a case; a failure it did not expect is reported as such.
void check(const std::string& name, const std::function<std::string()>& run) {
  try {
    report(name, run());
  } catch (const Error& e) {
    report(name, "unexpected failure " + std::to_string(e.code()) + " " + e.source() + " \"" +
                     e.description() + "\"");
  }
}

// A case expected to fail with exactly this error.
void check_failure(const std::string& name, int32_t code, const std::string& source,
                   const std::string& description, const std::function<void()>& run) {
  try {
    run();
    report(name, "succeeded, expected a failure");
  } catch (const Error& e) {
    report(name, compare_error(e, code, source, description));
  }
}

struct CallCase {
  const char* name;
  const char* method;
  std::vector<Variant> args;
  Variant result;
  std::vector<Variant> args_after;  // what the caller's arguments hold afterwards
};

void run_calls(const quorvane::Object& echo) {
  const std::string with_nul("a\0b", 3);
  const std::vector<CallCase> cases = {
      {"text written back", "Append", {"前缀", "后缀"}, "前缀后缀", {"前缀后缀", "后缀"}},
      {"NUL kept", "Append", {with_nul, "中"}, with_nul + "中", {with_nul + "中", "中"}},
      {"empty text", "Append", {"", ""}, "", {"", ""}},
      {"beyond the basic plane",
       "Append",
       {"中文", "\xF0\x9D\x84\x9E"},
       "中文\xF0\x9D\x84\x9E",
       {"中文\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"}},
      // Bytes that are no UTF-8 (a stray byte, a surrogate's encoding) come back as they went.
      {"bytes that are not UTF-8",
       "Append",
       {"a\xFF\xFE", "\xED\xB2\x80"},
       "a\xFF\xFE\xED\xB2\x80",
       {"a\xFF\xFE\xED\xB2\x80", "\xED\xB2\x80"}},
      {"64-bit integer as text",
       "Append",
       {int64_t{5000000000}, "x"},
       "5000000000x",
       {"5000000000x", "x"}},
      {"Boolean written back", "Negate", {true}, true, {false}},
      {"integer read as Boolean", "Negate", {0}, false, {true}},
  };
  for (const CallCase& c : cases) {
    check(c.name, [&] {
      std::vector<Variant> args = c.args;
      Variant result = echo.invoke(c.method, args);
      std::string problem = compare("result", result, c.result);
      for (size_t i = 0; problem.empty() && i < args.size(); ++i)
        problem = compare(("argument " + std::to_string(i + 1)).c_str(), args[i], c.args_after[i]);
      return problem;
    });
  }
  check_failure("code in a word comes back", 4242, "Quorvane.Test.Echo", "按要求失败",
                [&] { echo.invoke("Fail"); });
  check_failure("negative code comes back", QV_E_UNKNOWN_NAME, "Quorvane.Test.Echo",
                "未知方法 Nope", [&] { echo.invoke("Nope"); });
  check_failure("type mismatch of the callee", QV_E_TYPE_MISMATCH, "Quorvane.Runtime",
                "类型不匹配：值不能作为布尔值读取", [&] {
                  std::vector<Variant> args = {"不是布尔值"};
                  echo.invoke("Negate", args);
                });
}

// Append(text, suffix) through the class's own IDispatch, with one argument that leads nowhere at
// either place: refused with its place, before the class sees anything.
void run_unreadable_arguments() {
  CLSID clsid{};
  IDispatch* echo = nullptr;
  if (FAILED(CLSIDFromProgID(L"Quorvane.Test.Echo", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&echo)))) {
    report("unreadable arguments", "no echo object");
    return;
  }
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Append")};
  DISPID id = 0;
  if (FAILED(echo->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
    report("unreadable arguments", "no DISPID for Append");
    echo->Release();
    return;
  }
  for (const unreadable::Case& c : unreadable::kCases) {
    for (UINT place : {0u, 1u}) {
      check(std::string("unreadable argument refused: ") + c.name + " at " + std::to_string(place),
            [&] {
              VARIANT args[2];
              unreadable::Storage storage;
              unreadable::make(c, args[place], storage);
              VARIANT& other = args[1 - place];
              VariantInit(&other);
              other.vt = VT_BSTR;
              other.bstrVal = SysAllocString(L"x");
              DISPPARAMS params{args, nullptr, 2, 0};
              VARIANT result;
              VariantInit(&result);
              EXCEPINFO info{};
              UINT bad = 99;
              const HRESULT hr = echo->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                              &params, &result, &info, &bad);
              VariantClear(&other);
              VariantClear(&result);
              SysFreeString(info.bstrSource);
              SysFreeString(info.bstrDescription);
              SysFreeString(info.bstrHelpFile);
              if (hr != DISP_E_TYPEMISMATCH || bad != place)
                return "HRESULT " + std::to_string(static_cast<long>(hr)) + ", argument " +
                       std::to_string(bad) + "; expected DISP_E_TYPEMISMATCH, argument " +
                       std::to_string(place);
              return std::string();
            });
    }
  }
  echo->Release();
}

void run_settings() {
  check("setting written and read", [] {
    qv_error error{};
    quorvane::check(qv_registry_set_setting("probe.setting", "设置值", &error), error);
    return compare("setting", quorvane::RegistrySetting("probe.setting", "缺省"), "设置值");
  });
  check("absent setting", [] {
    return compare("setting", quorvane::RegistrySetting("probe.absent", "缺省"), "缺省");
  });
}

void library_call(qv_status (*entry)(const char*, qv_error*), const std::string& path) {
  qv_error error{};
  quorvane::check(entry(path.c_str(), &error), error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-runtime-probe ECHO_DLL\n");
    return 2;
  }
  const std::string dll = argv[1];
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  check("register", [&] {
    library_call(&qv_register_library, dll);
    return std::string();
  });
  check("calls by name", [&] {
    run_calls(quorvane::CreateObject("Quorvane.Test.Echo"));
    return std::string();
  });
  run_unreadable_arguments();
  check_failure("unregistered class", QV_E_NOT_REGISTERED, "Quorvane.Runtime",
                "组件 Quorvane.Test.Missing 未注册",
                [] { quorvane::CreateObject("Quorvane.Test.Missing"); });
  check_failure("missing library", QV_E_LOAD_FAILED, "Quorvane.Runtime",
                "组件库 Z:\\nonexistent\\echo.dll 不存在",
                [] { library_call(&qv_register_library, "Z:\\nonexistent\\echo.dll"); });
  run_settings();
  check("unregister", [&] {
    library_call(&qv_unregister_library, dll);
    return std::string();
  });
  check_failure("class gone after unregistration", QV_E_NOT_REGISTERED, "Quorvane.Runtime",
                "组件 Quorvane.Test.Echo 未注册",
                [] { quorvane::CreateObject("Quorvane.Test.Echo"); });
  return failures ? 1 : 0;
}
