// How a quorvane::Error crosses COM, both ways, so that a Windows caller sees the code, source and
// description the Linux build reports.
//
// Early-bound callers get the HRESULT 0x800A0000 | code for 0 < code <= 0xFFFF and the code itself
// otherwise (the negative codes are failure HRESULTs), with the texts in the thread's IErrorInfo.
// Late-bound callers get DISP_E_EXCEPTION with an EXCEPINFO: bstrSource and bstrDescription carry
// the texts, and scode the same HRESULT (script callers then see 6 and 13 as their own error
// numbers 6 and 13, and -200 as -200). Reading an EXCEPINFO also takes a code from wCode, where
// other servers put it.
#pragma once

#include <quorvane/error.hpp>

#include <windows.h>

#include <oaidl.h>

#include <optional>
#include <string>

namespace quorvane::windows {

// The HRESULT an early-bound caller receives for a failure with this code; never a success.
HRESULT hresult_of(int32_t code) noexcept;
// The code a failing HRESULT stands for: the reverse of hresult_of. An HRESULT of the control
// facility (how script engines and VB-style servers raise their numbered errors) gives its number.
int32_t code_of(HRESULT hr) noexcept;

// Fills info for a late-bound caller and returns DISP_E_EXCEPTION.
HRESULT store_exception(const Error& error, EXCEPINFO* info) noexcept;
// Sets the thread's IErrorInfo for an early-bound caller and returns hresult_of(error.code()).
HRESULT store_error_info(const Error& error) noexcept;
// Inside a catch block: stores what was thrown as store_exception does when info is given, else as
// store_error_info does. Anything other than an Error becomes an internal failure.
HRESULT store_current_exception(EXCEPINFO* info) noexcept;

// The failure an EXCEPINFO describes; frees its texts.
Error error_from_exception(EXCEPINFO& info);
// The failure the thread's IErrorInfo describes for the failing hr, when there is one. object and
// iid name the interface that failed: its ISupportErrorInfo must vouch for the IErrorInfo.
std::optional<Error> error_from_error_info(HRESULT hr, IUnknown* object, REFIID iid);

// How a Win32 error code reads in a message: "拒绝访问", "系统错误 1234" and the like.
std::string system_failure(DWORD code);

// An HRESULT written as messages show it: "0x80070005".
std::string hresult_text(HRESULT hr);

}  // namespace quorvane::windows
