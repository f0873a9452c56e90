// Drives the COM runtime and server kit under Wine: registers the echo component
// (tests/runtime/echo_component.cpp, built as a COM library), calls it by name through
// qv_create_object, reads and writes settings, and unregisters it again. Prints one line per case;
// exits 1 when any case failed.
//
//   quorvane-runtime-probe ECHO_DLL
#include "unreadable_arguments.hpp"

#include <quorvane/component.h>
#include <quorvane/client.hpp>
#include <quorvane/windows/text.hpp>

#include <psapi.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvane::Error;
using quorvane::Variant;

// Raised only by report, and turned into the exit status at the end of main.
int failures = 0;

// An empty problem means the case passed; the functions given to check follow the same convention
// with their return value.
void report(const std::string& name, const std::string& problem) {
  if (problem.empty()) {
    std::printf("ok: %s\n", name.c_str());
  } else {
    std::printf("FAIL: %s: %s\n", name.c_str(), problem.c_str());
    ++failures;
  }
}

// The type is part of the text, so the integer 1 and the text "1" come out different. A type
// without a case of its own is shown as "empty".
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

// Comparing the shown forms makes a wrong type fail as well as a wrong value. The result is empty
// when both agree.
std::string compare(const char* what, const Variant& got, const Variant& expected) {
  if (shown(got) == shown(expected)) return {};
  return std::string(what) + " is " + shown(got) + ", expected " + shown(expected);
}

// Code, source and description must all match exactly; otherwise the message gives both sets in
// full.
std::string compare_error(const Error& e, int32_t code, const std::string& source,
                          const std::string& description) {
  if (e.code() == code && e.source() == source && e.description() == description) return {};
  return "failed with " + std::to_string(e.code()) + " " + e.source() + " \"" + e.description() +
         "\", expected " + std::to_string(code) + " " + source + " \"" + description + "\"";
}

// Runs a case; a failure it did not expect is reported as such.
void check(const std::string& name, const std::function<std::string()>& run) {
  // Only Error is turned into a failed case. Another kind of exception leaves this function and is
  // not counted.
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
    // Reached only when run returned without throwing, which is itself the failure here.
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
  std::vector<Variant> args_after;           // what the caller's arguments hold afterwards
  std::vector<quorvane::Pass> passing = {};  // a typed call when given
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
      // Typed calls: a text meant by value never comes back changed; what the callee wrote into one
      // meant by reference does, as it does on Linux.
      {"typed: texts by value",
       "Append",
       {"前缀", "后缀"},
       "前缀后缀",
       {"前缀", "后缀"},
       {quorvane::Pass::text_by_value, quorvane::Pass::text_by_value}},
      {"typed: text by reference written back",
       "Append",
       {"前缀", "后缀"},
       "前缀后缀",
       {"前缀后缀", "后缀"},
       {quorvane::Pass::text_by_ref, quorvane::Pass::text_by_value}},
      {"typed: Boolean by reference written back",
       "Negate",
       {true},
       true,
       {false},
       {quorvane::Pass::bool_by_ref}},
  };
  for (const CallCase& c : cases) {
    check(c.name, [&] {
      std::vector<Variant> args = c.args;
      Variant result =
          c.passing.empty() ? echo.invoke(c.method, args) : echo.invoke(c.method, args, c.passing);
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
  check_failure("typed: kinds for every argument", QV_E_INVALID_ARGUMENT, "Quorvane.Runtime",
                "参数与其传递方式的个数不一致", [&] {
                  std::vector<Variant> args = {"前缀", "后缀"};
                  const quorvane::Pass passing[] = {quorvane::Pass::text_by_ref};
                  echo.invoke("Append", args, passing);
                });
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

// Whether bytes are well-formed UTF-8 (written apart from the runtime's decoder, to check it).
bool well_formed_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = at(i);
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high) return false;
    for (size_t k = 2; k < length; ++k)
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
    i += length;
  }
  return true;
}

// Whether UTF-16 units are well-formed: every surrogate in a pair.
bool well_formed_utf16(std::wstring_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = static_cast<char16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string hex_of(std::string_view bytes) {
  std::string text;
  char part[4];
  for (unsigned char b : bytes) {
    std::snprintf(part, sizeof part, "%02X ", b);
    text += part;
  }
  return text;
}

// Calls each with every string of up to length items of alphabet.
template <class T, class Each>
void for_all_strings(const std::vector<T>& alphabet, size_t length, Each&& each) {
  std::basic_string<T> s;
  const std::function<void()> grow = [&] {
    each(std::basic_string_view<T>(s));
    if (s.size() == length) return;
    for (T item : alphabet) {
      s.push_back(item);
      grow();
      s.pop_back();
    }
  };
  grow();
}

// The runtime's UTF-8 <-> UTF-16 conversion. Bytes that are no UTF-8 travel as escapes (the lone
// surrogates U+DC80..U+DCFF) and come back unchanged; escapes that would spell well-formed UTF-8
// must not read as that text, nor may any other ill-formed UTF-16 become well-formed UTF-8.
void run_text_conversions() {
  using quorvane::windows::narrow;
  using quorvane::windows::widen;
  struct Narrowing {
    const char* name;
    std::wstring units;
    std::string bytes;
  };
  const std::vector<Narrowing> cases = {
      {"escapes spelling a 2-byte character", L"<Server>\xDCC3\xDCA9</Server>",
       "<Server>\xED\xB3\x83\xA9</Server>"},
      {"escapes spelling a 3-byte character", L"\xDCE9\xDC80\xDCA0", "\xED\xB3\xA9\x80\xA0"},
      {"escapes spelling a 4-byte character", L"\xDCF0\xDC9D\xDC84\xDC9E",
       "\xED\xB3\xB0\x9D\x84\x9E"},
      {"escape of a stray byte", L"a\xDCFF\xDCFE", "a\xFF\xFE"},
      {"escapes of a surrogate's encoding", L"\xDCED\xDCB2\xDC80", "\xED\xB2\x80"},
      {"escaped lead byte before a character", L"\xDCC3\x00E9", "\xC3\xC3\xA9"},
      {"escaped lead byte at the end", L"\xDCE4\xDCB8", "\xE4\xB8"},
      {"other lone surrogates", L"\xDC41\xD800", "\xED\xB1\x81\xED\xA0\x80"},
      {"Chinese and a pair", L"\x4E2D\xD834\xDD1E", "\xE4\xB8\xAD\xF0\x9D\x84\x9E"},
  };
  for (const Narrowing& c : cases) {
    check("UTF-16 to UTF-8: " + std::string(c.name), [&] {
      const std::string got = narrow(c.units);
      if (got == c.bytes) return std::string();
      return "gave " + hex_of(got) + "expected " + hex_of(c.bytes);
    });
  }

  check("UTF-8 to UTF-16 and back is lossless", [&] {
    std::vector<char> bytes;  // every byte up to two long, then the bytes UTF-8 decoding turns on
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    std::string problem;
    auto round_trip = [&](std::string_view text) {
      if (problem.empty() && narrow(widen(text)) != text)
        problem = hex_of(text) + "came back as " + hex_of(narrow(widen(text)));
    };
    for_all_strings(bytes, 2, round_trip);
    bytes.clear();
    for (int b : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA9, 0xBF, 0xC0, 0xC1,
                  0xC2, 0xC3, 0xDF, 0xE0, 0xE9, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF})
      bytes.push_back(static_cast<char>(b));
    for_all_strings(bytes, 4, round_trip);
    return problem;
  });

  check("ill-formed UTF-16 never gives well-formed UTF-8", [&] {
    std::vector<wchar_t> units;  // every escape, up to three of them
    for (wchar_t u = 0xDC80; u <= 0xDCFF; ++u) units.push_back(u);
    std::string problem;
    auto ill_formed_stays = [&](std::wstring_view text) {
      if (problem.empty() && !well_formed_utf16(text) && well_formed_utf8(narrow(text)))
        problem = "gave well-formed " + hex_of(narrow(text));
    };
    for_all_strings(units, 3, ill_formed_stays);
    units = {L'a',   0x00E9, 0x4E2D, 0xD834, 0xDD1E, 0xDC41, 0xDC80,
             0xDC9D, 0xDCA9, 0xDCB8, 0xDCC3, 0xDCE4, 0xDCED, 0xDCF0};
    for_all_strings(units, 5, ill_formed_stays);
    return problem;
  });
}

// Conversions that work a piece at a time must give exactly what the whole conversion gives, with
// the pieces cut inside surrogate pairs, inside runs of escapes (whose reading depends on the
// escapes after them) and inside characters.
void run_piecewise_conversions() {
  using quorvane::windows::narrow;
  using quorvane::windows::narrow_in_pieces;
  using quorvane::windows::widen;
  check("UTF-16 to UTF-8 in pieces of every size", [&] {
    struct Text {
      const char* name;
      std::wstring units;
    };
    const std::vector<Text> texts = {
        {"pairs",
         L"ab\xD834\xDD1E\xD83D\xDE00"
         L"c\xD834\xDD1E"},
        {"escapes spelling characters", L"x\xDCE9\xDC80\xDCA0\xDCC3\xDCA9\xDCF0\xDC9D\xDC84\xDC9E"},
        {"escapes of stray bytes",
         L"\xDCFF\xDCE4\xDCB8"
         L"a\xDCC3\x00E9\xDCED\xDCB2\xDC80"},
        {"ASCII runs around Chinese",
         L"<Name>\x4E2D\x6587</Name><Code>0001</Code>\x4E2D"
         L"abcdefghij"},
        {"lone surrogates",
         L"\xDC41\xD800"
         L"abc\xDBFF"},
    };
    for (const Text& t : texts) {
      const std::string whole = narrow(t.units);
      for (size_t piece = 1; piece <= whole.size() + 1; ++piece) {
        std::string joined, sizes;
        bool short_piece = false;
        narrow_in_pieces(t.units.data(), t.units.size(), piece, [&](std::string_view part) {
          short_piece = short_piece || part.empty() || part.size() > piece ||
                        (part.size() < piece && joined.size() + part.size() != whole.size());
          joined += part;
        });
        if (joined != whole)
          return std::string(t.name) + ", pieces of " + std::to_string(piece) + ": gave " +
                 hex_of(joined) + "expected " + hex_of(whole);
        if (short_piece)
          return std::string(t.name) + ", pieces of " + std::to_string(piece) +
                 ": a piece other than the last is not full";
      }
    }
    std::string problem;  // every short text of units that pair, escape and spell
    const std::vector<wchar_t> units = {L'a',   0x00E9, 0xD834, 0xDD1E, 0xDC80,
                                        0xDCA0, 0xDCC3, 0xDCE9, 0xDCF0};
    for_all_strings(units, 4, [&](std::wstring_view text) {
      for (size_t piece = 1; problem.empty() && piece <= 4; ++piece) {
        std::string joined;
        narrow_in_pieces(text.data(), text.size(), piece,
                         [&](std::string_view part) { joined += part; });
        if (joined != narrow(text))
          problem = "pieces of " + std::to_string(piece) + " of " + hex_of(narrow(text)) + "gave " +
                    hex_of(joined);
      }
    });
    return problem;
  });

  // Long enough to be converted in several pieces (a piece is a mebibyte of UTF-8); the pattern's
  // length does not divide it, so the pieces start at every place in the pattern: inside ASCII
  // runs, characters of two, three and four bytes and runs of bytes that are no UTF-8.
  check("reply taken into a BSTR a piece at a time", [&] {
    const std::string pattern =
        "<Name>\xE4\xB8\xAD\xE6\x96\x87</Name>\xF0\x9D\x84\x9E\xFF\xE4\xB8"
        "\xC3\xC3\xA9\xED\xB2\x80\xF0\x9D\x84"
        "abcdefghi";
    for (size_t shift : {0, 1, 2, 3, 5}) {
      std::string text(shift, 'x');
      while (text.size() < (size_t{7} << 19)) text += pattern;  // 3.5 MiB
      qv_text raw{};
      if (qv_text_set(&raw, text.data(), text.size()) != QV_OK) return std::string("no memory");
      quorvane::windows::Bstr b = quorvane::windows::bstr_taking(raw);
      if (raw.data || raw.size) return std::string("the text was not taken");
      const std::wstring expected = widen(text);
      const std::wstring_view got(b.get(), SysStringLen(b.get()));
      if (got != expected) {
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        return "shifted by " + std::to_string(shift) + ": differs from unit " + std::to_string(at) +
               " of " + std::to_string(expected.size());
      }
      if (b.get()[got.size()] != 0) return std::string("no NUL after the units");
    }
    for (std::string_view small :
         {std::string_view(), std::string_view("a\0\xFF\xE4\xB8\xAD", 6)}) {
      qv_text raw{};
      if (!small.empty() && qv_text_set(&raw, small.data(), small.size()) != QV_OK)
        return std::string("no memory");
      quorvane::windows::Bstr b = quorvane::windows::bstr_taking(raw);
      if (raw.data) return std::string("a short text was not taken");
      if (std::wstring_view(b.get(), SysStringLen(b.get())) != widen(small))
        return "a short text of " + std::to_string(small.size()) + " bytes is converted wrong";
    }
    return std::string();
  });
}

IDispatch* new_echo() {
  CLSID clsid{};
  IDispatch* echo = nullptr;
  if (FAILED(CLSIDFromProgID(L"Quorvane.Test.Echo", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&echo))))
    throw Error(QV_E_FAIL, "probe", "no echo object");
  return echo;
}

DISPID id_of(IDispatch* object, const std::wstring& name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr))
    throw Error(QV_E_FAIL, "probe",
                "GetIDsOfNames failed: " + std::to_string(static_cast<long>(hr)));
  return id;
}

// Invoke without arguments: the HRESULT, and the failure's code, source and description.
std::string invoke_text(IDispatch* object, DISPID id) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT bad = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                    &result, &info, &bad);
  VariantClear(&result);
  std::string text = std::to_string(static_cast<long>(hr));
  if (hr == DISP_E_EXCEPTION)
    text += " " + std::to_string(static_cast<long>(info.scode)) + " " +
            quorvane::windows::text_of(info.bstrSource) + " " +
            quorvane::windows::text_of(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return text;
}

size_t working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
}

// Names the class does not serve: asking for them without end must hold no memory, while a call
// of one is still the class's to answer, and the class's own names keep their DISPIDs.
void run_unlisted_names() {
  IDispatch* echo = new_echo();
  IDispatch* other = new_echo();
  const std::string unknown = std::to_string(static_cast<long>(DISP_E_EXCEPTION)) + " " +
                              std::to_string(QV_E_UNKNOWN_NAME) + " Quorvane.Test.Echo 未知方法 ";
  check("unlisted name answered by the class", [&] {
    const std::string got = invoke_text(echo, id_of(echo, L"Nope"));
    return got == unknown + "Nope" ? std::string() : "answered " + got;
  });
  check("unlisted name asked again keeps its DISPID", [&] {
    const DISPID first = id_of(echo, L"Nope");
    id_of(echo, L"Other");
    return id_of(echo, L"Nope") == first ? std::string() : "it changed";
  });
  // Without end, 120-character names would hold some 70 MB: the bound leaves room for the heap's
  // own growth and is far below that.
  constexpr int kNames = 200000;
  constexpr size_t kBound = 16u << 20;
  const DISPID append = id_of(echo, L"Append");
  const DISPID forgotten = id_of(echo, L"Forgotten");
  const std::wstring padding(112, L'x');
  for (int i = 0; i < 1000; ++i) id_of(echo, L"Warm" + std::to_wstring(i) + padding);
  const size_t before = working_set();
  check("many unlisted names hold no memory", [&] {
    for (int i = 0; i < kNames; ++i) id_of(echo, L"U" + std::to_wstring(i) + padding);
    const size_t after = working_set();
    const size_t grown = after > before ? after - before : 0;
    std::printf("note: the working set grew by %zu KB for %d names\n", grown >> 10, kNames);
    if (grown <= kBound) return std::string();
    return "the working set grew by " + std::to_string(grown >> 20) + " MB for " +
           std::to_string(kNames) + " names";
  });
  check("a DISPID of an unlisted name no longer held is no member", [&] {
    const std::string got = invoke_text(echo, forgotten);
    return got == std::to_string(static_cast<long>(DISP_E_MEMBERNOTFOUND)) ? std::string()
                                                                           : "answered " + got;
  });
  check("the class's names keep their DISPIDs", [&] {
    if (id_of(echo, L"Append") != append || id_of(other, L"Append") != append)
      return std::string("Append's DISPID changed");
    return std::string();
  });
  echo->Release();
  other->Release();
}

void run_settings() {
  check("setting written and read", [] {
    qv_error error{};
    // The qualified name is needed, as plain check would find this program's own case runner. The
    // library's check turns a failed status into the Error that the runner catches.
    quorvane::check(qv_registry_set_setting("probe.setting", "设置值", &error), error);
    // The fallback text differs from the one written, so a setting that was not stored shows up as
    // a mismatch.
    return compare("setting", quorvane::RegistrySetting("probe.setting", "缺省"), "设置值");
  });
  check("absent setting", [] {
    return compare("setting", quorvane::RegistrySetting("probe.absent", "缺省"), "缺省");
  });
}

// Registering and unregistering share one signature, so both go through here, and a failure of
// either surfaces as an Error.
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
  run_text_conversions();
  run_piecewise_conversions();
  check("register", [&] {
    library_call(&qv_register_library, dll);
    return std::string();
  });
  check("calls by name", [&] {
    run_calls(quorvane::CreateObject("Quorvane.Test.Echo"));
    return std::string();
  });
  run_unreadable_arguments();
  check("unlisted names", [] {
    run_unlisted_names();
    return std::string();
  });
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
