// The quorvane tool on Windows: objects come from COM, libraries register through their own entry
// points, and the words and paths it is given are the wide ones of the system, read as UTF-8.
#include "platform.hpp"

#include <quorvane/windows/client.hpp>
#include <quorvane/windows/text.hpp>
#include <quorvane/windows/variant.hpp>

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quorvane::tools {

const char* const kToolUsage = R"(usage: quorvane COMMAND ...

Plays the payment system's side: registers component libraries and calls Quorvane.Interface by
method name, as a payment system does.

Commands:
  register DLL...          Registers the classes of each COM DLL.
  unregister DLL...        Removes them again.
  call [OPTIONS] METHOD [ARG...]
                           Creates Quorvane.Interface, calls METHOD and prints its result.
  --help, -h               Shows this text; quorvane COMMAND --help shows a command's.
  --version                Shows the version.

Classes are registered in the Windows registry for the whole machine, as regsvr32 does, which
needs an administrator; "regsvr32 /n /i:user DLL" registers a DLL for the current user alone.
The Linux tool's doctor and preview-windows have no counterpart here. Text on standard output
and standard error is UTF-8. A failure prints its source, code and description on standard error
and exits with status 1; a mistake in the command line exits with status 2.
)";

const char* const kRegisterUsage = R"(usage: quorvane register [--system | --user] DLL...

Registers the classes of each COM DLL, then says which registry it changed. By default, and with
--system, for the whole machine (HKEY_LOCAL_MACHINE), as "regsvr32 DLL" does: loads the DLL and
runs its DllRegisterServer. With --user, for the user alone (HKEY_CURRENT_USER), as
"regsvr32 /n /i:user DLL" does. The registry keeps the DLL's full path, so register it where it
stays.
)";

const char* const kUnregisterUsage = R"(usage: quorvane unregister [--system | --user] DLL...

Removes the classes of each COM DLL from the registry, as "regsvr32 /u DLL" (or, with --user,
"regsvr32 /u /n /i:user DLL") does, then says which registry it changed.
)";

std::span<const Command> PlatformCommands() {
  return {};
}

// The narrow argv is in the ANSI code page, which cannot hold every character a document may have.
std::vector<std::string> CommandLineWords(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(CommandLineToArgvW(GetCommandLineW(), &count),
                                                      &LocalFree);
  if (!words) throw std::runtime_error("cannot read the command line");
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    const wchar_t* word = words.get()[i];
    out.push_back(windows::narrow(word, wcslen(word)));
  }
  return out;
}

// A payment system calls the component from its user-interface thread, a single-threaded
// apartment. The thread stays in it until the process ends: the component keeps objects (its login
// object) past the last call, and they must not outlive their apartment.
void PrepareProcess() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    throw std::runtime_error("cannot enter a COM apartment");
}

void WriteResult(std::string_view text) {
  // Pieces of at most 64 MiB: the C runtime's write takes an unsigned int.
  constexpr size_t kPiece = size_t{64} << 20;
  for (size_t done = 0; done < text.size();) {
    const auto piece = static_cast<unsigned>(std::min(kPiece, text.size() - done));
    const int written = _write(_fileno(stdout), text.data() + done, piece);
    if (written <= 0) throw std::runtime_error("cannot write the result to standard output");
    done += static_cast<size_t>(written);
  }
}

namespace {

// What is converted and written at a time: large enough that the writes cost little.
constexpr size_t kWrittenPiece = size_t{1} << 20;

void write_out(HANDLE out, std::string_view piece) {
  while (!piece.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) ||
        written == 0)
      throw std::runtime_error("cannot write the result to standard output");
    piece.remove_prefix(written);
  }
}

}  // namespace

quorvane::Variant InvokeWritingText(const quorvane::Object& object, const std::string& method,
                                    std::span<quorvane::Variant> args, bool* written) {
  *written = false;
  windows::ComVariant answer;
  windows::invoke_by_name(object, method, args, answer);
  if (answer.get().vt != VT_BSTR) return windows::to_variant(answer.get());
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const BSTR text = answer.get().bstrVal;
  windows::narrow_in_pieces(text, SysStringLen(text), kWrittenPiece,
                            [&](std::string_view piece) { write_out(out, piece); });
  *written = true;
  return {};
}

bool StandardErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

std::string AbsoluteFilePath(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  const DWORD chars = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(chars, L'\0');
  const DWORD written = chars ? GetFullPathNameW(wide.c_str(), chars, full.data(), nullptr) : 0;
  if (written == 0 || written >= chars ||
      GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
    throw std::runtime_error("no such file: " + path);
  return windows::narrow(full.c_str(), written);
}

// COM has loaded quorvane.dll from the path its registration names; the reference taken here keeps
// it loaded while the answer is written.
ComponentLibrary SetProblemPresenter(const quorvane::Object&, qv_problem_presenter present) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(0, L"quorvane.dll", &module))
    throw std::runtime_error("cannot tell which library serves " QV_PROGID_INTERFACE);
  ComponentLibrary library(module, [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); });
  auto set_presenter = reinterpret_cast<void (*)(qv_problem_presenter, void*)>(
      reinterpret_cast<void*>(GetProcAddress(module, "qv_set_problem_presenter")));
  if (!set_presenter)
    throw std::runtime_error("quorvane.dll does not export qv_set_problem_presenter");
  set_presenter(present, nullptr);
  return library;
}

}  // namespace quorvane::tools
