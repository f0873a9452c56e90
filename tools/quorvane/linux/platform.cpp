// The quorvane tool on Linux: our own registry runtime, component libraries loaded with dlopen,
// and the commands that inspect a deployment (doctor) and draw the windows (preview-windows).
#include "platform.hpp"

#include "doctor.hpp"

#include <dlfcn.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

namespace quorvane::tools {

const char* const kToolUsage = R"(usage: quorvane COMMAND ...

Plays the payment system's side: registers component libraries and calls Quorvane.Interface by
method name, as a payment system does.

Commands:
  register LIBRARY...      Registers the classes of each component library.
  unregister LIBRARY...    Removes them again.
  call [OPTIONS] METHOD [ARG...]
                           Creates Quorvane.Interface, calls METHOD and prints its result.
  preview-windows DIR [MESSAGE...]
                           Writes images of the component's two windows.
  doctor [--json] [--no-display] [--login FILE]
                           Checks this machine's deployment and says what to do about each
                           problem; exits 0 when sound, 1 for problems, 2 for a usage error.
  --help, -h               Shows this text; quorvane COMMAND --help shows a command's.
  --version                Shows the version.

The registry is $QUORVANE_REGISTRY, else ~/.config/quorvane/registry, else
/etc/quorvane/registry. A failure prints its source, code and description on standard error
and exits with status 1; a mistake in the command line exits with status 2.
)";

const char* const kRegisterUsage = R"(usage: quorvane register [--system | --user] LIBRARY...

Registers the classes of each component library: loads the library and runs its
DllRegisterServer, then says which registry file it changed. A versioned library registers under
the link its SONAME names (libquorvane.so.0, not libquorvane.so.0.1.0), so that the entry still
holds after an upgrade.

  --system   the system registry, /etc/quorvane/registry (the default for root)
  --user     the user's own registry, ~/.config/quorvane/registry (the default for other users)

The user's registry is read over the system's: a class or setting there replaces the one of the
same name in /etc/quorvane/registry, and every other name is taken from the system's. When
QUORVANE_REGISTRY names a file, that file is the only registry, and neither option applies.
)";

const char* const kUnregisterUsage = R"(usage: quorvane unregister [--system | --user] LIBRARY...

Removes the classes of each component library from a registry: loads the library and runs its
DllUnregisterServer, then says which registry file it changed. --system and --user choose the
registry as for quorvane register (by default the system's for root, the user's otherwise).
)";

namespace {

constexpr const char* kPreviewUsage = R"(usage: quorvane preview-windows DIR [MESSAGE...]

Writes the component's two windows as DIR/frmDisplay.png and DIR/frmWait.png, the report listing
the MESSAGEs. Needs a display, or QT_QPA_PLATFORM=offscreen.
)";

ComponentLibrary open_library(const char* path, int flags) {
  void* handle = dlopen(path, flags);
  if (!handle) return nullptr;
  return ComponentLibrary(handle, [](void* h) { dlclose(h); });
}

// A function the component library exports, from the library already loaded at path.
void* loaded_symbol(const ComponentLibrary& library, const std::string& path, const char* name) {
  void* symbol = library ? dlsym(library.get(), name) : nullptr;
  if (!symbol) throw std::runtime_error(path + " does not export " + name);
  return symbol;
}

// The component library in the runtime's folder, by its full path: a bare name would be looked up
// in the runpath of whoever calls dlopen, which under a sanitizer is the sanitizer's library.
std::string component_beside_runtime() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&qv_create_object), &info) || !info.dli_fname)
    return QUORVANE_COMPONENT_SONAME;
  std::string runtime = info.dli_fname;
  return runtime.substr(0, runtime.find_last_of('/') + 1) + QUORVANE_COMPONENT_SONAME;
}

// The component library beside the runtime, loaded for its window previews.
int preview_windows(const CommandLine& line) {
  if (line.operands.empty()) throw UsageError("no directory given");
  std::vector<const char*> messages;
  for (size_t i = 1; i < line.operands.size(); ++i) messages.push_back(line.operands[i].c_str());
  const std::string path = component_beside_runtime();
  ComponentLibrary library = open_library(path.c_str(), RTLD_NOW);
  if (!library) throw std::runtime_error(std::string("cannot load the component: ") + dlerror());
  auto preview =
      reinterpret_cast<qv_status (*)(const char*, const char* const*, size_t, qv_error*)>(
          loaded_symbol(library, path, "qv_preview_windows"));
  qv_error error{};
  quorvane::check(preview(line.operands.front().c_str(), messages.data(), messages.size(), &error),
                  error);
  return 0;
}

int doctor(const CommandLine& line) {
  if (!line.operands.empty())
    throw UsageError("doctor takes no arguments: '" + line.operands.front() + "'");
  DoctorOptions options;
  options.json = line.has("json");
  options.no_display = line.has("no-display");
  if (line.has("login")) options.login_file = line.required("login");
  return RunDoctor(options);
}

constexpr std::array<OptionSpec, 0> kNoOptions{};
constexpr std::array<OptionSpec, 3> kDoctorOptions{
    {{"json", false}, {"no-display", false}, {"login", true}}};

const Command kLinuxCommands[] = {
    {"preview-windows", kPreviewUsage, kNoOptions, OptionPlacement::BeforeFirstOperand,
     &preview_windows},
    {"doctor", kDoctorUsage, kDoctorOptions, OptionPlacement::Anywhere, &doctor},
};

}  // namespace

std::span<const Command> PlatformCommands() {
  return kLinuxCommands;
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareProcess() {}

bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO);
}

namespace {

// Hands the text's pages to the pipe instead of copying them into it: the reader copies them out,
// once. Returns how much went; less than all when the pipe refuses pages (then write the rest).
size_t splice_into_pipe(int fd, std::string_view text) {
  // A larger pipe means fewer wake-ups of both sides; where the system refuses, the pipe stays
  // as it is.
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  size_t done = 0;
  while (done < text.size()) {
    iovec piece{const_cast<char*>(text.data() + done), text.size() - done};
    const ssize_t moved = vmsplice(fd, &piece, 1, 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(moved);
  }
  return done;
}

}  // namespace

// Objects answer with the runtime's own text, which WriteResult writes without a copy.
quorvane::Variant InvokeWritingText(const quorvane::Object& object, const std::string& method,
                                    std::span<quorvane::Variant> args, bool* written) {
  *written = false;
  return object.invoke(method, args);
}

void WriteResult(std::string_view text) {
  struct stat out {};
  size_t done = 0;
  if (fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
    done = splice_into_pipe(STDOUT_FILENO, text);
  while (done < text.size()) {
    const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write the result to standard output");
    }
    done += static_cast<size_t>(written);
  }
}

std::string AbsoluteFilePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) throw std::runtime_error("no such file: " + path);
  return resolved;
}

// The runtime has loaded the library from the file the registry names: the one that holds the
// object's functions.
ComponentLibrary SetProblemPresenter(const quorvane::Object& object, qv_problem_presenter present) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(object.get()->vtbl->invoke), &info) || !info.dli_fname)
    throw std::runtime_error("cannot tell which library serves " QV_PROGID_INTERFACE);
  ComponentLibrary library = open_library(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  auto set_presenter = reinterpret_cast<void (*)(qv_problem_presenter, void*)>(
      loaded_symbol(library, info.dli_fname, "qv_set_problem_presenter"));
  set_presenter(present, nullptr);
  return library;
}

}  // namespace quorvane::tools
