// quorvane-host's console on Windows: the wide command line, and the console's own input mode
// for the password prompt, read as UTF-16 so that any character typed arrives as UTF-8.
#include "admin/console.hpp"

#include <quorvane/windows/text.hpp>

#include <windows.h>
// After windows.h, which declares the types it uses.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace quorvane::host::console {
namespace {

using quorvane::windows::narrow;

// The console's echo off while a password is typed, and back on whichever way the tool goes on:
// a return, an exception, or Ctrl+C, Ctrl+Break or the console closing, which end it.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) {
    if (!GetConsoleMode(input, &saved_)) return;
    input_ = input;
    SetConsoleCtrlHandler(&RestoreAndEnd, TRUE);
    SetConsoleMode(input, (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                              ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  ~EchoOff() {
    if (!input_) return;
    SetConsoleMode(input_, saved_);
    SetConsoleCtrlHandler(&RestoreAndEnd, FALSE);
    input_ = nullptr;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static BOOL WINAPI RestoreAndEnd(DWORD) {
    SetConsoleMode(input_, saved_);
    return FALSE;  // the next handler, in the end the system's, ends the process
  }

  // One console at a time: the control handler needs them.
  static inline HANDLE input_ = nullptr;
  static inline DWORD saved_ = 0;
};

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

void use_byte_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreer> words(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> result;
  for (int i = 1; words && i < count; ++i) result.push_back(narrow(words.get()[i]));
  return result;
}

bool input_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string ask_without_echo(const char* prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  EchoOff quiet(input);
  std::cerr << prompt << std::flush;
  std::wstring line;
  wchar_t buffer[256];
  DWORD read = 0;
  while (ReadConsoleW(input, buffer, 256, &read, nullptr) && read > 0) {
    line.append(buffer, read);
    if (line.back() == L'\n') break;
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  std::cerr << "\n";  // the Enter key still ends the line on the screen
  return narrow(line);
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_s(&tm, &now);
  return tm;
}

std::string host_name() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  return narrow(std::wstring_view(name, size));
}

}  // namespace quorvane::host::console
