/*
 * Turns failures into what COM callers can receive and back again. On the way out, a caught
 * exception is first made an Error, then its code is mapped to an HRESULT and its texts go into an
 * EXCEPINFO or, without one, into the thread's error object. On the way in, either carrier is read
 * back through the reverse mapping, and reading uses it up: the EXCEPINFO is emptied and the
 * thread's error object is taken. The remaining functions word Win32 codes and HRESULTs for
 * messages.
 */
#include <quorvane/windows/errors.hpp>
#include <quorvane/windows/text.hpp>

#include <cstdio>
#include <exception>
#include <new>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

bool in_word_range(int32_t code) noexcept {
  return code > 0 && code <= 0xFFFF;
}

// Error(0, ...) is no failure code: it stands for an unspecified one, as Error::take reads it.
int32_t failure_code(int32_t code) noexcept {
  return code == 0 ? QV_E_FAIL : code;
}

// Failing to allocate a text costs only that text: the field stays null and the code still reaches
// the caller.
BSTR bstr_or_null(const std::string& text) noexcept {
  try {
    return Bstr(text).release();
  } catch (...) {
    return nullptr;
  }
}

// Call this only while an exception is being handled, because the bare throw ends the process
// otherwise. Rethrowing lets the handlers sort it by type; bad_alloc has to come before
// std::exception, its base, or it would be reported as a general failure.
Error internal_error() {
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  } catch (const std::exception& e) {
    return Error(QV_E_FAIL, kSource, std::string("内部错误：") + e.what());
  } catch (...) {
    return Error(QV_E_FAIL, kSource, "内部错误");
  }
}

}  // namespace

// Examples: 13 gives 0x800A000D, -2147024891 stays 0x80070005, and 70000 gives E_FAIL.
HRESULT hresult_of(int32_t code) noexcept {
  code = failure_code(code);
  if (in_word_range(code)) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, code);
  if (code < 0) return static_cast<HRESULT>(code);
  return E_FAIL;  // a positive code beyond a word would read as success
}

// 0x800A000D gives 13, while 0x80070005 comes back whole as a negative number. 0x800A0000 also
// stays whole, since its low word of 0 would read as an unspecified failure.
int32_t code_of(HRESULT hr) noexcept {
  if (HRESULT_SEVERITY(hr) == SEVERITY_ERROR && HRESULT_FACILITY(hr) == FACILITY_CONTROL &&
      HRESULT_CODE(hr) != 0)
    return HRESULT_CODE(hr);
  return failure_code(static_cast<int32_t>(hr));
}

HRESULT store_exception(const Error& error, EXCEPINFO* info) noexcept {
  if (!info) return store_error_info(error);
  *info = EXCEPINFO{};
  const int32_t code = failure_code(error.code());
  // A numbered error travels as its control-facility HRESULT in scode, as oleaut32 itself reports
  // the IErrorInfo of a dual interface: script engines read it as their own error number, Wine's
  // VBScript included, which ignores wCode.
  info->scode = in_word_range(code) ? hresult_of(code) : code;
  info->bstrSource = bstr_or_null(error.source());
  info->bstrDescription = bstr_or_null(error.description());
  return DISP_E_EXCEPTION;
}

HRESULT store_error_info(const Error& error) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    // Making a Bstr can throw, and this function is noexcept, so the exception has to end here.
    try {
      create->SetSource(Bstr(error.source()).get());
      create->SetDescription(Bstr(error.description()).get());
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // The thread takes a reference of its own, so the local one is released right after.
        SetErrorInfo(0, info);
        info->Release();
      }
    } catch (...) {
      SetErrorInfo(0, nullptr);  // no texts rather than another failure's
    }
    create->Release();
  }
  return hresult_of(error.code());
}

HRESULT store_current_exception(EXCEPINFO* info) noexcept {
  try {
    // Building the Error allocates strings and can itself fail; the caller then gets a bare
    // E_OUTOFMEMORY.
    return store_exception(internal_error(), info);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

Error error_from_exception(EXCEPINFO& info) {
  // A server may postpone filling the fields until asked, so this has to run before any of them is
  // read.
  if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  const int32_t code = info.wCode ? static_cast<int32_t>(info.wCode) : code_of(info.scode);
  // The three Bstrs take ownership before anything below can throw, and the struct is then emptied
  // so that its owner cannot free the texts twice. The help file is adopted only to be freed.
  Bstr source = Bstr::adopt(info.bstrSource);
  Bstr description = Bstr::adopt(info.bstrDescription);
  Bstr help = Bstr::adopt(info.bstrHelpFile);
  info = EXCEPINFO{};
  return Error(code, text_of(source.get()), text_of(description.get()));
}

// With a null object nothing vouches for the error object, so the caller must clear the thread's
// one before the failing call, as run_entry_point does.
std::optional<Error> error_from_error_info(HRESULT hr, IUnknown* object, REFIID iid) {
  if (object) {
    ISupportErrorInfo* support = nullptr;
    if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))))
      return std::nullopt;
    const bool vouched = support->InterfaceSupportsErrorInfo(iid) == S_OK;
    support->Release();
    if (!vouched) return std::nullopt;
  }
  IErrorInfo* info = nullptr;
  // With no error object set, the answer is S_FALSE, which SUCCEEDED would accept; hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  info->Release();
  return Error(code_of(hr), text_of(source.get()), text_of(description.get()));
}

std::string system_failure(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return "拒绝访问";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "不存在";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "内存不足";
    case ERROR_MOD_NOT_FOUND:
      return "找不到它所依赖的模块";
    case ERROR_BAD_EXE_FORMAT:
      return "不是有效的 64 位 Windows 库";
    case ERROR_DLL_INIT_FAILED:
      return "库的初始化失败";
    default:
      return "系统错误 " + std::to_string(code);
  }
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace quorvane::windows
