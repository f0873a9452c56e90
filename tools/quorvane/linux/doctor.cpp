#include "doctor.hpp"

#include "connection_string.hpp"

#include "db/database.hpp"
#include "directory/host_directory.hpp"
#include "login/host_login.hpp"
#include "login/mod_pub.hpp"
#include "payment/voucher.hpp"
#include "runtime/linux/file_trust.hpp"
#include "runtime/linux/registry.hpp"
#include "ui/qt/display.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Handed to posix_spawnp, so that the program started there gets the doctor's own environment.
extern char** environ;

namespace quorvane::tools {

const char* const kDoctorUsage = R"(usage: quorvane doctor [--json] [--no-display] [--login FILE]

Checks what a call into Quorvane.Interface needs on this machine and prints one report, with
what to do about each problem found:

  Registry (注册表)       the registry file in force can be read, and only its owner or root can
                          change it; a registry of the user's own that registers no class
                          hides /etc/quorvane/registry
  Components (组件)       Quorvane.Interface, the host's login component (登录组件; the registry
                          setting login.progid, default Quorvane.HostLogin) and the two product
                          facades are registered; every registered library is safe to load (no
                          other user can change it), loads, and its class factory creates and
                          releases an object
  Host directory (主机目录)
                          $QUORVANE_HOST can be read by this user, opened, and lists its
                          account years (会计年度); an SQLite host directory can be read and
                          written by its owner alone
  ODBC drivers (ODBC 驱动程序)
                          every driver named by a connection string that goes through the ODBC
                          driver manager is installed in the odbcinst.ini in force
                          ($ODBCSYSINI, else /etc); the strings that name the SQLite3 or
                          PostgreSQL Unicode driver are served by those engines' own libraries
                          and need no driver, unless QUORVANE_DB_CLIENT=odbc
  Account databases (账套数据库)
                          every account year's database connects and has the host's tables, and
                          its Accinformation holds the purchase, sales and stock start dates
                          (启用日期) the voucher methods need
  Users and grants (用户与权限)
                          every account has at least one user granted, so that someone can log in
  LoginXML                with --login FILE: the file reads as the component reads it, and its
                          server, account, year, user, the user's grant, the login date's year
                          and the password are the host's; the password is checked read-only
                          against the stored hash (never shown), and only for the stand-in's login
                          component
  Display (显示)          the component's windows (frmDisplay, frmWait) can open, and a font
                          for Chinese (中文字体) is installed

Options:
  --json          prints the report as one JSON object (UTF-8): "checks", a list of one object
                  per check with "name", "status" ("ok", "problem" or "skipped"), "detail" and
                  "advice", and "problems", their number
  --no-display    for a site that never shows a window: the display and font checks are
                  skipped, not failed; the payment system must then take problem reports itself
                  (qv_set_problem_presenter)
  --login FILE    checks the LoginXML in FILE as well, without logging in

The doctor creates no database, shows no window and logs in nowhere; passwords in connection
strings are shown as ***. Each library is tried in a process of its own, so that one that crashes
while it loads is reported too; the doctor runs even when the component library is missing.

Exit status: 0 when nothing is wrong, 1 when a problem was found, 2 for a usage error.
)";

namespace {

namespace fs = std::filesystem;
using runtime::ClassEntry;
using runtime::Registry;

// The failure as the payment system receives it: source, code and description.
std::string Says(const Error& e) {
  return e.source() + " (" + std::to_string(e.code()) + "): " + e.description();
}

// Text of several lines (a driver's message may have them) set under the report's first column.
std::string Indented(const std::string& text) {
  std::string indented;
  // Trailing white space is cut first, so a message ending in a line break adds no blank line. For
  // a text of white space alone, or an empty one, find_last_not_of gives npos, npos + 1 wraps to
  // 0, and the result is empty.
  for (char c : text.substr(0, text.find_last_not_of(" \t\r\n") + 1)) {
    if (c == '\n') {
      indented += "\n             ";
    } else if (c != '\t' && c != '\r') {
      indented += c;
    }
  }
  return indented;
}

// Text as JSON string content: quotes, backslashes and control characters escaped, and any byte
// that is not part of well-formed UTF-8 (a driver's message may carry one) replaced by U+FFFD.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, or 0.
    size_t length = 0;
    auto continuation = [&](size_t at, unsigned char low = 0x80, unsigned char high = 0xbf) {
      if (i + at >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[i + at]);
      return next >= low && next <= high;
    };
    if (byte >= 0xc2 && byte <= 0xdf && continuation(1))
      length = 2;
    else if (byte >= 0xe0 && byte <= 0xef &&
             continuation(1, byte == 0xe0 ? 0xa0 : 0x80, byte == 0xed ? 0x9f : 0xbf) &&
             continuation(2))
      length = 3;
    else if (byte >= 0xf0 && byte <= 0xf4 &&
             continuation(1, byte == 0xf0 ? 0x90 : 0x80, byte == 0xf4 ? 0x8f : 0xbf) &&
             continuation(2) && continuation(3))
      length = 4;
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

enum class Status { Ok, Problem, Skipped };

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Problem:
      return "problem";
    case Status::Skipped:
      return "skipped";
  }
  return "problem";
}

// The checks' results: printed as they come, or, in JSON, one object per check once all are done.
class Report {
 public:
  Report(std::ostream& out, bool json) : out_(out), json_(json) {}

  void Section(const std::string& title) {
    if (!json_) out_ << "\n" << title << "\n";
  }
  void Ok(const std::string& name, const std::string& what) { Add(name, Status::Ok, what, "", ""); }
  // says: the failure the component or runtime reports, or empty.
  void Problem(const std::string& name, const std::string& what, const std::string& says,
               const std::string& to_do) {
    ++problems_;
    Add(name, Status::Problem, what, says, to_do);
  }
  void Skipped(const std::string& name, const std::string& what, const std::string& to_do) {
    Add(name, Status::Skipped, what, "", to_do);
  }

  int Finish() {
    if (json_) {
      out_ << "{\"checks\": [";
      for (size_t i = 0; i < checks_.size(); ++i) {
        const Check& check = checks_[i];
        out_ << (i == 0 ? "\n" : ",\n") << "  {\"name\": " << JsonString(check.name)
             << ", \"status\": " << JsonString(StatusName(check.status))
             << ", \"detail\": " << JsonString(check.detail)
             << ", \"advice\": " << JsonString(check.advice) << "}";
      }
      out_ << "\n], \"problems\": " << problems_ << "}\n";
    } else if (problems_ == 0) {
      out_ << "\nNo problems found.\n";
    } else {
      out_ << "\n" << problems_ << (problems_ == 1 ? " problem" : " problems") << " found.\n";
    }
    out_.flush();
    return problems_ == 0 ? 0 : 1;
  }

 private:
  struct Check {
    std::string name;
    Status status;
    std::string detail;
    std::string advice;
  };

  void Add(const std::string& name, Status status, const std::string& what, const std::string& says,
           const std::string& to_do) {
    if (json_) {
      checks_.push_back(
          {name, status, says.empty() ? what : what + "\nreported as: " + says, to_do});
      return;
    }
    switch (status) {
      case Status::Ok:
        out_ << "  ok       " << what << "\n";
        return;
      case Status::Skipped:
        out_ << "  skipped  " << what << "\n";
        if (!to_do.empty()) out_ << "           note: " << to_do << "\n";
        return;
      case Status::Problem:
        out_ << "  PROBLEM  " << what << "\n";
        if (!says.empty()) out_ << "           reported as: " << Indented(says) << "\n";
        out_ << "           what to do: " << to_do << "\n";
        return;
    }
  }

  std::ostream& out_;
  bool json_;
  int problems_ = 0;
  std::vector<Check> checks_;
};

// ---------------------------------------------------------------------------------------------
// Registry and components

const char* const kSystemRegistry = Registry::kSystemPath;

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  // The separator goes in front of an item once there is text before it, so no item gives an empty
  // text, and "a" and "b" with ", " give "a, b".
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The packages whose maintainer scripts register components in the system registry, and
// register them again when reconfigured.
constexpr const char* kRegisteringPackages[] = {"quorvane", "quorvane-host"};

// Those of them that dpkg lists as installed here (none where there is no dpkg).
std::vector<std::string> InstalledPackages() {
  // The format prints one line for each package, such as "quorvane installed". The status is
  // needed because dpkg also remembers packages that were removed with their configuration left
  // behind.
  std::vector<std::string> args = {"dpkg-query", "-W", "-f", "${Package} ${db:Status-Status}\n"};
  for (const char* package : kRegisteringPackages) args.emplace_back(package);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not grow or change from here until the
  // program has been started.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy that dup2
  // makes as its standard output does not carry the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno. Where there is no dpkg-query,
  // the list simply stays empty.
  int spawned = posix_spawnp(&child, "dpkg-query", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own writing end, or the read below would never see the end of
  // the output.
  close(pipe_fds[1]);
  std::string listing;
  char buffer[512];
  // Reads until the end of the output. The loop is skipped when nothing was started, an
  // interrupted read is tried again, and another error ends it with what has arrived so far.
  for (ssize_t n; spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      listing.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  // The wait only collects the child. Its status is not looked at, because dpkg-query also reports
  // failure when it knows just one of the two packages, and the line for that one is still wanted.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> installed;
  // The space after the name and the line end after the status make the match exact:
  // "quorvane-host installed" does not count as quorvane. The result follows the order of
  // kRegisteringPackages, not that of the listing.
  for (const char* package : kRegisteringPackages)
    if (listing.find(std::string(package) + " installed\n") != std::string::npos)
      installed.emplace_back(package);
  return installed;
}

std::string MissingRegistryToDo(const std::string& path) {
  const std::string kRegister = "register the component libraries: quorvane register LIBRARY...";
  // The advice depends on what dpkg lists. Without a package it is to install one or register by
  // hand; with one, running the package's configuration again is enough, provided the missing file
  // is the system registry.
  std::vector<std::string> installed = InstalledPackages();
  if (installed.empty()) return "install the quorvane package, or " + kRegister;
  std::string reconfigure = "dpkg-reconfigure " + Joined(installed, " ");
  if (path == kSystemRegistry)
    return "the packages " + Joined(installed, ", ") +
           " are installed, but their components are not registered: run " + reconfigure +
           " (as root), which registers them again";
  // Here QUORVANE_REGISTRY named the registry.
  return "unset QUORVANE_REGISTRY to use " + std::string(kSystemRegistry) +
         ", where the installed packages register their components (" + reconfigure +
         " registers them again), or " + kRegister;
}

// What to do about a registry or library the runtime does not trust, whether for its owner or for
// who may write it.
std::string UntrustedFileToDo(const std::string& file, const std::string& done_by_another) {
  // file is the word for the sentence, "registry" or "library", and not a path; done_by_another is
  // the participle that ends it, "changed" or "replaced".
  return "give the " + file +
         " and the folders above it to root or to the user who runs the payment system (chown), "
         "and let only their owner write them (chmod go-w); the runtime refuses a " +
         file + " that another user could have " + done_by_another;
}

// Checks one registry file that exists; false when the runtime cannot use it.
bool CheckRegistryFile(Report& report, const std::string& name, const std::string& path,
                       const std::string& origin) {
  try {
    Registry::load(path);
    report.Ok(name,
              path + " (" + origin + ") can be read, and only its owner or root can change it");
    return true;
  } catch (const Error& e) {
    if (e.code() ==
        QV_E_LOAD_FAILED)  // a file this user may not read, or a folder it may not enter
      report.Problem(name, path + " (" + origin + ") cannot be read.", Says(e),
                     "let the user who runs the payment system read the file and enter every "
                     "folder above it (ls -ld shows their owners and modes)");
    else
      report.Problem(name, path + " (" + origin + ") cannot be used.", Says(e),
                     e.code() == QV_E_UNSAFE_FILE
                         ? UntrustedFileToDo("registry", "changed")
                         : "correct the line named; entries are tab-separated: class PROGID CLSID "
                           "LIBRARY, or setting KEY VALUE");
    return false;
  }
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error) || error;  // one that cannot be checked is reported when read
}

// The registry in force: the file QUORVANE_REGISTRY names, or the user's own read over the
// system's.
std::optional<Registry> CheckRegistry(Report& report) {
  report.Section("Registry (注册表)");
  struct File {
    std::string name;  // the check's
    std::string path;
    std::string origin;
  };
  std::vector<File> files;
  if (auto named = Registry::named_path()) {
    files.push_back({"registry:named", *named, "QUORVANE_REGISTRY"});
  } else {
    files.push_back({"registry:system", kSystemRegistry, "the system registry"});
    if (std::string user = Registry::user_path(); !user.empty() && Exists(user))
      files.push_back({"registry:user", user,
                       "the user's own registry, whose entries replace those of the same "
                       "name in the system registry"});
  }
  bool usable = true, present = false;
  for (const File& file : files) {
    if (!Exists(file.path)) continue;
    present = true;
    usable = CheckRegistryFile(report, file.name, file.path, file.origin) && usable;
  }
  if (!present) {
    report.Problem(files.front().name,
                   files.front().path + " (" + files.front().origin +
                       ") does not exist: no component is registered.",
                   "", MissingRegistryToDo(files.front().path));
    return std::nullopt;
  }
  if (!usable) return std::nullopt;
  return Registry::in_force();
}

// The folder the runtime was loaded from: where the component libraries are installed.
std::string RuntimeFolder() {
  // dladdr finds the file that holds the address of qv_create_object, so the advice names the
  // folder of the copy in use. It returns 0 on failure; the word LIBDIR then stands in the advice
  // as a placeholder.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&qv_create_object), &info) || !info.dli_fname)
    return "LIBDIR";
  return fs::path(info.dli_fname).parent_path().string();
}

// progid is what the registry is searched for, role tells the operator in the problem line why the
// class matters, and to_do is the advice printed when it is not registered.
struct Required {
  std::string progid;
  std::string role;
  std::string to_do;
};

std::vector<Required> RequiredComponents(const Registry& registry) {
  // A login.progid that is missing and one that is set to nothing both lead to the default. The
  // class checked is therefore the one the setting names, not a fixed one.
  std::string login = registry.setting(login::kLoginProgIdSetting).value_or("");
  if (login.empty()) login = login::kDefaultLoginProgId;
  std::string folder = RuntimeFolder();
  // The packages keep the stand-in's components in a folder of their own; a build tree beside
  // the runtime.
  std::string host_folder = folder;
  // Takes the subfolder only when it exists. If that cannot be determined, the advice falls back
  // to the runtime's own folder.
  if (std::error_code error; fs::is_directory(fs::path(folder) / "quorvane", error))
    host_folder = (fs::path(folder) / "quorvane").string();
  std::string host =
      "install quorvane-host, or register the host's own library; the stand-in's is: "
      "quorvane register " +
      host_folder;
  // The host text ends in a folder, and each entry that uses it appends a library's file name, so
  // the operator gets a command complete with its path.
  return {
      {QV_PROGID_INTERFACE, "the class the payment system creates",
       "install the quorvane package, or register the component library: quorvane register " +
           folder + "/libquorvane.so.0"},
      {login, "the host's login component (登录组件), which every method logs in with",
       host + "/libquorvane-hostlogin.so.0 (the registry setting login.progid names another "
              "login component)"},
      {payment::kPurchaseFacade,
       "the purchase side's product facade (采购), which GeneratePayMentOrder and "
       "GenerateReceiptVoucher hand vouchers to",
       host + "/libquorvane-facade-purchase.so.0"},
      {payment::kSalesFacade,
       "the sales side's product facade (销售), which GeneratePayMentOrder and "
       "GenerateReceiptVoucher hand vouchers to",
       host + "/libquorvane-facade-sales.so.0"},
  };
}

// Creates and releases one object of progid through the runtime, as the payment system would, in
// a child process: a library that crashes while it loads takes only the child down.
// Returns: the failure, or nothing when the object was created.
std::optional<std::string> FailureCreating(const std::string& progid) {
  // The child sends the text of its failure through this pipe and the parent reads it to the end.
  // The child's exit status then tells success from failure, and a signal tells a crash.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::string("cannot start a check: ") + strerror(errno);
  // The child inherits a copy of whatever is still buffered. Flushing first keeps the report so
  // far from being printed a second time should the buffer be flushed in the child.
  std::cout.flush();
  pid_t child = fork();
  if (child < 0) return std::string("cannot start a check: ") + strerror(errno);
  if (child == 0) {
    close(pipe_fds[0]);
    std::string failure;
    try {
      // The object is released here, inside the child, so that a crash while releasing it is
      // caught in the same way as one while loading.
      CreateObject(progid).reset();
    } catch (const Error& e) {
      failure = Says(e);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A failed write needs no handling, because the exit status still reports the failure; the
    // parent then has no text and says that the check ended without saying why.
    ssize_t ignored = write(pipe_fds[1], failure.data(), failure.size());
    (void)ignored;
    // _exit leaves without running exit handlers or static destructors, which belong to the
    // parent's copy of the program and must not run twice.
    _exit(failure.empty() ? 0 : 1);
  }
  // While the parent held this end open, its own read below could never reach the end of the pipe,
  // even after the child had gone.
  close(pipe_fds[1]);
  std::string failure;
  char buffer[512];
  // The pipe is emptied before the wait. In the other order, a child whose message was larger than
  // the pipe holds would block in write while the parent waited for it to exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      failure.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is looked at first, and its message takes the place of any text that arrived: a
  // process that was killed has no exit status to read.
  if (WIFSIGNALED(status))
    return "the process ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ") while loading the library or creating the object";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return failure.empty() ? std::string("the check ended without saying why") : failure;
}

void CheckClass(Report& report, const std::string& progid, const ClassEntry& entry) {
  try {
    runtime::require_trusted_file(entry.library, "组件库");
  } catch (const Error& e) {
    report.Problem("component:" + progid,
                   progid + ": its library " + entry.library + " cannot be used.", Says(e),
                   e.code() == QV_E_UNSAFE_FILE
                       ? UntrustedFileToDo("library", "replaced")
                       : "install the package that holds the library again, or register the "
                         "library where it is now: quorvane register LIBRARY");
    return;
  }
  if (std::optional<std::string> failure = FailureCreating(progid))
    report.Problem("component:" + progid,
                   progid + ": " + entry.library + " does not create an object.", *failure,
                   "a library that does not load usually lacks a library of its own (ldd " +
                       entry.library +
                       " shows which); install its package again, or register it anew");
  else
    report.Ok("component:" + progid,
              progid + ": " + entry.library +
                  " loads, and its class factory creates and releases an object");
}

void CheckComponents(Report& report, const Registry& registry) {
  report.Section("Components (组件)");
  for (const Required& required : RequiredComponents(registry))
    if (!registry.find_class(required.progid))
      report.Problem("component:" + required.progid,
                     required.progid + " is not registered: " + required.role + ".",
                     FailureCreating(required.progid).value_or(""), required.to_do);
  for (const auto& [progid, entry] : registry.classes()) CheckClass(report, progid, entry);
}

// ---------------------------------------------------------------------------------------------
// Host directory, ODBC drivers, account databases

struct Database {
  std::string label;  // for the operator: "account 001 (账套), year 2026 (会计年度)"
  std::string key;    // for the check's name: "001/2026", or "host-directory"
  std::string connection_string;
};

// What the host directory check read: its connection string and the databases it names, the
// directory's own first; when the directory could not be read, only its own, if its connection
// string is known (a driver it lacks may be why).
struct HostSide {
  bool read = false;
  std::string connection;
  std::vector<Database> databases;
};

// Where $QUORVANE_HOST points, fit to be shown.
std::string HostDirectoryName() {
  std::string where = host::HostDirectory::sqlite_path_from_environment();
  // An "=" is what tells a connection string from a file path. A path is shown unchanged, while a
  // connection string has its passwords hidden.
  return where.find('=') == std::string::npos ? where : Redacted(where);
}

// Why this user cannot open the SQLite file of a host directory, or nothing when it can (or when
// the directory is not a file, or not there: reported as such when it is opened).
std::optional<std::string> WhyUnreadable(const std::string& where) {
  // The caller passes the name made for display. For a connection string that name is not one to
  // connect with, but its "=" is enough to tell that there is no file to open.
  if (where.find('=') != std::string::npos) return std::nullopt;
  // Opening the file asks the system itself, so folders that cannot be entered and access lists
  // count too, which a look at the file's mode would miss.
  int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  if (errno == EACCES || errno == EPERM)
    return "permission denied (权限不足) for this user (uid " + std::to_string(getuid()) + ")";
  return strerror(errno);
}

HostSide CheckHostDirectory(Report& report) {
  const std::string kName = "host-directory";
  report.Section("Host directory (主机目录)");
  const std::string kToDo =
      "set QUORVANE_HOST to the host directory, its SQLite file or ODBC connection string "
      "(quorvane-host init makes a demo host)";
  std::string connection;
  std::string name;
  try {
    name = HostDirectoryName();
    if (std::optional<std::string> why = WhyUnreadable(name)) {
      report.Problem(kName, "the host directory " + name + " cannot be read: " + *why + ".", "",
                     "let the user who runs the payment system own the file (the login refuses "
                     "one its group or others can read) and enter every folder above it (ls -ld "
                     "shows their owners and modes), or set QUORVANE_HOST to a host directory "
                     "that user owns");
      return {};
    }
    connection = host::HostDirectory::connection_string_from_environment(false);
  } catch (const Error& e) {
    if (e.code() == QV_E_UNSAFE_FILE)
      report.Problem(kName,
                     "the host directory " + name +
                         " can be read or changed by other users: it holds every user's password "
                         "hash and the account databases' connection strings, and the login "
                         "component refuses it.",
                     Says(e),
                     "let only its owner read and write it and its -wal, -shm and -journal files "
                     "(chmod 600); give them and the folders above them to root or to the user "
                     "who runs the payment system (chown), and let only their owners write those "
                     "folders (chmod go-w), since another user who could make or replace the "
                     "files would choose who logs in; quorvane-host init and account add make "
                     "the files so");
    else
      report.Problem(kName, "the host directory " + name + " cannot be found.", Says(e), kToDo);
    return {};
  }
  std::vector<Database> databases = {{"the host directory", "host-directory", connection}};
  try {
    host::HostDirectory directory(connection);
    std::string server = directory.server_name();
    std::vector<host::AccountYear> years = directory.account_years();
    if (years.empty())
      report.Problem(kName, name + " lists no account year (会计年度): no login can succeed.", "",
                     "add one: quorvane-host account add CODE YEAR --sqlite FILE");
    else
      report.Ok(kName, name + ": server (服务器) \"" + server + "\", " +
                           std::to_string(years.size()) +
                           (years.size() == 1 ? " account year" : " account years"));
    for (const host::AccountYear& year : years)
      databases.push_back(
          {"account " + year.account_code + " (账套), year " + year.year + " (会计年度)",
           year.account_code + "/" + year.year, year.connection_string});
  } catch (const Error& e) {
    report.Problem(kName, "the host directory " + name + " cannot be read.", Says(e), kToDo);
    return {false, connection, {databases.front()}};
  }
  return {true, connection, databases};
}

// Said by the checks that need what the host directory holds when it could not be read.
void NotCheckedWithoutHostDirectory(Report& report, const std::string& name,
                                    const std::string& what) {
  report.Problem(name,
                 what +
                     " not checked: the host directory cannot be read (see Host directory "
                     "above), and no login can succeed without it.",
                 "", "make the host directory readable first, then run the doctor again");
}

// The driver manager's lists: the drivers of the odbcinst.ini in force and the data sources.
class OdbcEnvironment {
 public:
  OdbcEnvironment()
      : handle_(Allocate(), [](void* handle) { SQLFreeHandle(SQL_HANDLE_ENV, handle); }) {
    // The version has to be set before the environment is used for anything else; the driver
    // manager refuses the listing calls without it. The value is an integer passed in place of a
    // pointer, as ODBC expects for this attribute.
    SQLSetEnvAttr(handle_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
  }

  // SQLDrivers and SQLDataSources take the same parameters, so one loop serves both and only the
  // function differs.
  std::vector<std::string> Drivers() const { return List(&SQLDrivers); }
  std::vector<std::string> DataSources() const { return List(&SQLDataSources); }

 private:
  using ListFunction = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);

  static SQLHENV Allocate() {
    SQLHENV handle = SQL_NULL_HENV;
    // Throwing here, while handle_ is still being initialised, leaves nothing to free, as the
    // deleter only ever gets a handle that was allocated.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
      throw Error(QV_E_DATABASE, "Quorvane.Doctor", "无法创建 ODBC 环境");
    return handle;
  }

  std::vector<std::string> List(ListFunction list) const {
    std::vector<std::string> names;
    SQLCHAR name[512];
    SQLCHAR details[2048];
    SQLSMALLINT name_size = 0;
    SQLSMALLINT details_size = 0;
    // The first call asks for the first entry and each later one for the next, until the driver
    // manager reports that there are no more. An error ends the list in the same way. A name
    // longer than the buffer is cut, and still listed because such a call counts as succeeded.
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(list(handle_.get(), direction, name, sizeof name, &name_size, details,
                            sizeof details, &details_size));
         direction = SQL_FETCH_NEXT)
      names.emplace_back(reinterpret_cast<const char*>(name));
    return names;
  }

  std::unique_ptr<void, void (*)(void*)> handle_;
};

std::string OdbcinstIni() {
  // Used only to name the file in the advice; the drivers themselves are listed by the driver
  // manager. An empty ODBCSYSINI is treated as unset.
  const char* folder = std::getenv("ODBCSYSINI");
  return std::string(folder && *folder ? folder : "/etc") + "/odbcinst.ini";
}

bool Listed(const std::vector<std::string>& names, const std::string& wanted) {
  // Names are compared without case, so a connection string that writes a driver as "sqlite3"
  // matches an installed "SQLite3".
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return EqualsIgnoringCase(name, wanted); });
}

void CheckDrivers(Report& report, const HostSide& host) {
  report.Section("ODBC drivers (ODBC 驱动程序)");
  if (!host.read)
    NotCheckedWithoutHostDirectory(report, "odbc-drivers",
                                   "The account databases' ODBC drivers are");
  // Who names each driver, and each data source, among the connections the driver manager makes.
  std::map<std::string, std::vector<std::string>> drivers;
  std::map<std::string, std::vector<std::string>> sources;
  std::vector<std::string> native;
  for (const Database& database : host.databases) {
    bool through_odbc = true;
    try {
      through_odbc = db::goes_through_odbc(database.connection_string);
    } catch (const Error& e) {
      report.Problem("odbc-client:" + database.key,
                     database.label + " chooses no valid database client.", Says(e),
                     "set QuorvaneClient in its connection string, or QUORVANE_DB_CLIENT, to ODBC "
                     "or Native, or remove it");
      continue;
    }
    if (!through_odbc) {
      native.push_back(database.label);
      continue;
    }
    if (auto driver = AttributeValue(database.connection_string, "DRIVER"))
      drivers[*driver].push_back(database.label);
    else if (auto source = AttributeValue(database.connection_string, "DSN"))
      sources[*source].push_back(database.label);
  }
  if (!native.empty())
    report.Ok("odbc-drivers:native",
              "no ODBC driver needed for " + Joined(native, ", ") +
                  ": SQLite's or PostgreSQL's own library serves " +
                  (native.size() == 1 ? "its connection string" : "their connection strings") +
                  " (QUORVANE_DB_CLIENT=odbc would send them through ODBC)");
  if (drivers.empty() && sources.empty()) {
    if (native.empty() && host.read) report.Ok("odbc-drivers", "no connection string to check");
    return;
  }
  OdbcEnvironment odbc;
  std::vector<std::string> installed = odbc.Drivers();
  for (const auto& [driver, users] : drivers) {
    std::string used_by = "used by " + Joined(users, ", ");
    if (Listed(installed, driver))
      report.Ok("odbc-driver:" + driver, "\"" + driver + "\" (" + used_by + ")");
    else
      report.Problem("odbc-driver:" + driver,
                     "the ODBC driver \"" + driver + "\" is not installed (" + used_by + ").", "",
                     "install the driver's package (SQLite3: libsqliteodbc; PostgreSQL Unicode: "
                     "odbc-postgresql), or correct the connection string. Drivers in " +
                         OdbcinstIni() + ": " +
                         (installed.empty() ? std::string("none") : Joined(installed, ", ")));
  }
  std::vector<std::string> defined = odbc.DataSources();
  for (const auto& [source, users] : sources) {
    std::string used_by = "used by " + Joined(users, ", ");
    if (Listed(defined, source))
      report.Ok("odbc-data-source:" + source, "data source \"" + source + "\" (" + used_by + ")");
    else
      report.Problem("odbc-data-source:" + source,
                     "the ODBC data source \"" + source + "\" is not defined (" + used_by + ").",
                     "",
                     "define it in odbc.ini (odbcinst -q -s lists those defined), or name the "
                     "driver in the connection string instead (Driver=...)");
  }
}

// Tried in this order for each account year, and the first that cannot be queried ends the check
// for that year.
constexpr const char* kAccountTables[] = {"customer", "vendor", "Accinformation", "Ap_CloseBill"};

// Connects to one account year's database and looks for the host's tables; true when both work.
bool CheckAccountDatabase(Report& report, const Database& database) {
  const std::string name = "account-database:" + database.key;
  std::string shown = Redacted(database.connection_string);
  std::optional<db::Connection> connection;
  try {
    connection.emplace(WithoutCreatingFiles(database.connection_string));
  } catch (const Error& e) {
    // The driver manager reports a driver it cannot load as the warning 01000 ("Can't open
    // lib") and one odbcinst.ini does not name as IM002; no driver has spoken, so no engine.
    const auto* failure = dynamic_cast<const db::DatabaseError*>(&e);
    bool no_driver = failure && failure->engine().empty() &&
                     (failure->sqlstate() == "01000" || failure->sqlstate() == "IM002");
    report.Problem(name, database.label + " cannot be reached: " + shown, Says(e),
                   no_driver ? "the driver manager cannot load the driver: see ODBC drivers above"
                             : "check that the database exists and its server runs and lets this "
                               "user in, or correct its connection string: quorvane-host account "
                               "add CODE YEAR (--sqlite FILE | --connection STRING)");
    return false;
  }
  for (const char* table : kAccountTables) {
    try {
      connection->query(std::string("SELECT 1 FROM ") + table + " WHERE 1 = 0");
    } catch (const Error& e) {
      report.Problem(name, database.label + " has no table " + table + ": " + shown, Says(e),
                     "point the account year at the host's account database, or make the tables: "
                     "quorvane-host account add CODE YEAR ... --create-tables");
      return false;
    }
  }
  report.Ok(name, database.label + ": " + shown + " connects and has the host's tables");
  return true;
}

// The purchase, sales and stock start dates, read as a login reads them: without all three the
// component answers both voucher methods 购销存系统未启用！ and hands nothing to a facade.
void CheckStartDates(Report& report, const Database& database) {
  const std::string name = "start-dates:" + database.key;
  std::vector<modPub::TradeStartDate> dates;
  try {
    dates = modPub::ReadTradeStartDates(WithoutCreatingFiles(database.connection_string));
  } catch (const Error& e) {
    report.Problem(name, database.label + ": the start dates in Accinformation cannot be read.",
                   Says(e),
                   "make the account's tables with the host's tool: quorvane-host account add "
                   "CODE YEAR ... --create-tables --start-date DATE");
    return;
  }
  std::vector<std::string> missing;
  std::vector<std::string> present;
  for (const modPub::TradeStartDate& date : dates) {
    std::string option = std::string(date.option_name) + " (" + date.system_code + ")";
    if (!date.usable)
      missing.push_back(option +
                        (date.value.empty() ? " missing" : " \"" + date.value + "\" is no date"));
    else
      present.push_back(option + " " + date.value);
  }
  if (missing.empty()) {
    report.Ok(name, database.label + ": start dates (启用日期) " + Joined(present, ", "));
    return;
  }
  report.Problem(name,
                 database.label +
                     " lacks trade-module start dates (启用日期): " + Joined(missing, ", ") +
                     "; GeneratePayMentOrder and GenerateReceiptVoucher answer 购销存系统未启用！ "
                     "for every voucher.",
                 "",
                 "set the purchase, sales and stock start dates (Accinformation, cSysId PU/SA/ST): "
                 "quorvane-host account add CODE YEAR ... --start-date DATE; a site that hands no "
                 "vouchers to the host may leave them unset");
}

void CheckAccountDatabases(Report& report, const HostSide& host) {
  report.Section("Account databases (账套数据库)");
  if (!host.read)
    return NotCheckedWithoutHostDirectory(report, "account-databases", "The account databases are");
  if (host.databases.size() <= 1) {
    report.Ok("account-databases", "none to check: the host directory lists no account year");
    return;
  }
  // The first entry is the host directory, checked already.
  for (size_t i = 1; i < host.databases.size(); ++i)
    if (CheckAccountDatabase(report, host.databases[i])) CheckStartDates(report, host.databases[i]);
}

// ---------------------------------------------------------------------------------------------
// Users and grants, and a LoginXML

void CheckGrants(Report& report, const HostSide& host) {
  report.Section("Users and grants (用户与权限)");
  const std::string kName = "grants";
  if (!host.read) return NotCheckedWithoutHostDirectory(report, kName, "The users and grants are");
  std::vector<std::pair<std::string, std::string>> accounts;
  std::vector<host::HostDirectory::UserEntry> users;
  try {
    host::HostDirectory directory(host.connection);
    accounts = directory.accounts();
    users = directory.users();
  } catch (const Error& e) {
    report.Problem(kName, "the users and grants cannot be read.", Says(e),
                   "check the host directory with the host's tool: quorvane-host user list");
    return;
  }
  if (accounts.empty()) {
    report.Ok(kName, "no account to grant");
    return;
  }
  std::map<std::string, std::vector<std::string>> granted;  // account code -> users
  for (const auto& user : users)
    for (const std::string& code : user.accounts) granted[code].push_back(user.user_id);
  std::vector<std::string> nobody;
  std::vector<std::string> someone;
  for (const auto& [code, account_name] : accounts) {
    auto found = granted.find(code);
    if (found == granted.end())
      nobody.push_back(code + " (" + account_name + ")");
    else
      someone.push_back(code + ": " + Joined(found->second, ", "));
  }
  if (nobody.empty()) {
    report.Ok(kName, "every account has a user granted (账套: 用户) " + Joined(someone, "; "));
    return;
  }
  report.Problem(kName,
                 "no one can log in to the account" + std::string(nobody.size() == 1 ? " " : "s ") +
                     Joined(nobody, ", ") + ": no user is granted " +
                     (nobody.size() == 1 ? "it" : "them") +
                     (users.empty() ? " (the host directory has no user)." : "."),
                 "",
                 (users.empty() ? "add a user: quorvane-host user add USER, then " : "") +
                     std::string("grant a user the account: quorvane-host grant USER CODE"));
}

// Reads a file whole; nothing when it cannot be read, with errno's text in why.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      why = strerror(errno);
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

// The LoginXML a payment system sends, checked as the component reads it and as the stand-in's
// login component would judge it, without logging in: a login may store a new password hash, and
// the doctor changes nothing. The password is checked against the stored hash read-only, and is
// never shown.
void CheckLoginXml(Report& report, const std::string& file, const HostSide& host,
                   const std::string& login_progid) {
  report.Section("LoginXML (" + file + ")");
  std::string why;
  std::optional<std::string> text = ReadWholeFile(file, why);
  if (!text) {
    report.Problem("login-xml:file", file + " cannot be read: " + why + ".", "",
                   "give the file the payment system sends as LoginXML, readable by this user");
    return;
  }
  std::optional<modPub::LoginValues> login;
  try {
    login = modPub::ReadLoginXml(*text);
  } catch (const Error& e) {
    report.Problem("login-xml:file", file + ": a value cannot be read as the component reads it.",
                   Says(e),
                   "write Year as a whole number and LoginDate as a date (年-月-日), as "
                   "quorvane-host login-xml writes them");
    return;
  }
  if (!login) {
    report.Problem(
        "login-xml:file",
        file + " is no XML document: every method answers " + std::string(modPub::kBadArguments),
        "", "write it as quorvane-host login-xml does: <Info><LoginInfo>...");
    return;
  }
  report.Ok("login-xml:file", file + " reads as the component reads it: account " +
                                  login->account_code + ", year " + login->year + ", user " +
                                  login->user_id + ", login date " + login->login_date);
  if (!host.read) return NotCheckedWithoutHostDirectory(report, "login-xml:login", "The login is");
  const std::string kLoginXmlToDo =
      "correct the LoginXML, or write it anew: quorvane-host login-xml --account CODE --user "
      "USER --server NAME";
  try {
    host::HostDirectory directory(host.connection);
    std::string server = directory.server_name();
    if (EqualsIgnoringCase(login->server, server))
      report.Ok("login-xml:server", "server (服务器) \"" + login->server + "\"");
    else
      report.Problem("login-xml:server",
                     "the server \"" + login->server + "\" is not the host's \"" + server + "\".",
                     "", kLoginXmlToDo);
    if (!directory.account_exists(login->account_code))
      report.Problem("login-xml:account",
                     "the account " + login->account_code + " (账套) does not exist.", "",
                     kLoginXmlToDo + " (quorvane-host account list lists the accounts)");
    else if (!directory.account_year_connection(login->account_code, login->year))
      report.Problem(
          "login-xml:account",
          "the account " + login->account_code + " has no year " + login->year + " (会计年度).", "",
          kLoginXmlToDo + " (quorvane-host account list lists the years)");
    else
      report.Ok("login-xml:account",
                "account " + login->account_code + " (账套), year " + login->year + " (会计年度)");
    if (!directory.user_exists(login->user_id)) {
      report.Problem("login-xml:user", "the user " + login->user_id + " (用户) does not exist.", "",
                     kLoginXmlToDo + " (quorvane-host user list lists the users)");
    } else {
      report.Ok("login-xml:user", "user " + login->user_id + " (用户) exists");
      if (directory.has_right(login->user_id, login->account_code))
        report.Ok("login-xml:grant",
                  "user " + login->user_id + " is granted account " + login->account_code);
      else
        report.Problem(
            "login-xml:grant",
            "the user " + login->user_id + " is not granted the account " + login->account_code +
                " (无权使用账套).",
            "", "grant it: quorvane-host grant " + login->user_id + " " + login->account_code);
      if (login_progid != login::kDefaultLoginProgId)
        report.Skipped("login-xml:password",
                       "the password is not checked: login.progid names " + login_progid +
                           ", whose passwords the doctor cannot check without logging in",
                       "a login may change what the host stores; the doctor logs in nowhere");
      else if (directory.check_password(login->user_id, login->password).matches)
        report.Ok("login-xml:password", "the password matches the user's (checked read-only)");
      else
        report.Problem("login-xml:password",
                       "the password is not the user's: the login answers 用户名或密码错误.", "",
                       "set it anew: quorvane-host user password " + login->user_id +
                           ", then write the LoginXML anew");
    }
    if (host::login_date_year(login->login_date) == login->year)
      report.Ok("login-xml:date",
                "the login date " + login->login_date + " lies in year " + login->year);
    else
      report.Problem("login-xml:date",
                     "the login date " + login->login_date + " is not in year " + login->year +
                         " (不在会计年度内).",
                     "", "give a login date in the accounting year, or the year of the date");
  } catch (const Error& e) {
    report.Problem("login-xml:login", "the login cannot be checked.", Says(e),
                   "check the host directory above");
  }
}

// ---------------------------------------------------------------------------------------------
// Display

// The families of the installed fonts that cover Simplified Chinese.
std::vector<std::string> ChineseFonts() {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn")), &FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> family(
      FcObjectSetBuild(FC_FAMILY, nullptr), &FcObjectSetDestroy);
  std::vector<std::string> families;
  // Without a pattern or an object set there is nothing to search with, and the caller reports the
  // empty list as having no Chinese font.
  if (!pattern || !family) return families;
  // The null configuration stands for the current one. Only the family is asked for, so fonts that
  // differ just in style fold into one entry.
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
      FcFontList(nullptr, pattern.get(), family.get()), &FcFontSetDestroy);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    // The name points into memory that belongs to the font set, so it is copied into the list
    // before the set is freed. Index 0 takes the first name of a family that has several.
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      families.emplace_back(reinterpret_cast<const char*>(name));
  }
  // fontconfig promises no order; sorting makes the report the same from run to run and decides
  // which names are shown when the list is cut.
  std::sort(families.begin(), families.end());
  return families;
}

void CheckFonts(Report& report) {
  std::vector<std::string> families = ChineseFonts();
  if (families.empty()) {
    report.Problem("fonts",
                   "no installed font covers Chinese (中文字体): the windows would show boxes "
                   "where their messages should be.",
                   "", "install fonts-wqy-zenhei (or another CJK font, such as fonts-noto-cjk)");
    return;
  }
  if (families.size() > 3) families.resize(3);
  report.Ok("fonts", "fonts for Chinese (中文字体): " + Joined(families, ", "));
}

// What a site without a display does instead of the windows.
constexpr const char* kPresenterAdvice =
    "the payment system must then take the problem reports itself, with "
    "qv_set_problem_presenter (quorvane call --problems-to-stderr); the export methods that "
    "report problems fail without a presenter, and the wait notice (frmWait) is drawn off "
    "screen (QT_QPA_PLATFORM=offscreen)";

void CheckDisplay(Report& report, bool no_display) {
  report.Section("Display (显示)");
  if (no_display) {
    report.Skipped("fonts", "fonts for Chinese not checked (--no-display): no window is shown",
                   "a site whose payment system shows the windows runs the doctor without "
                   "--no-display");
    report.Skipped("display", "display not checked (--no-display): no window will open here",
                   kPresenterAdvice);
    return;
  }
  CheckFonts(report);
  std::string platform;
  try {
    platform = ui::ChoosePlatform();
  } catch (const Error& e) {
    report.Problem(
        "display",
        "no display: the problem report (frmDisplay) and the wait notice (frmWait) cannot open, "
        "so the export methods that report problems and both voucher methods fail.",
        Says(e),
        "run the payment system in the operator's desktop session (DISPLAY or WAYLAND_DISPLAY); "
        "on a machine without a screen set QT_QPA_PLATFORM=offscreen and take problem reports "
        "with qv_set_problem_presenter (quorvane call --problems-to-stderr); a site that "
        "never shows a window runs the doctor with --no-display");
    return;
  }
  if (!ui::ShowsToAPerson(platform)) {
    report.Problem("display",
                   "the Qt platform \"" + platform +
                       "\" has no screen for a person (屏幕): nobody could see or close a problem "
                       "report (frmDisplay), so the export methods that report problems fail "
                       "unless the payment system takes the reports itself; the wait notice "
                       "(frmWait) is drawn off screen.",
                   "",
                   "run the payment system in the operator's desktop session (DISPLAY or "
                   "WAYLAND_DISPLAY, QT_QPA_PLATFORM unset); a payment system without an operator "
                   "takes problem reports with qv_set_problem_presenter (quorvane call "
                   "--problems-to-stderr), and its site runs the doctor with --no-display");
    return;
  }
  report.Ok("display", "the windows open on the Qt platform \"" + platform + "\"");
}

}  // namespace

int RunDoctor(const DoctorOptions& options) {
  Report report(std::cout, options.json);
  if (!options.json)
    std::cout << "quorvane doctor: what a call into " << QV_PROGID_INTERFACE
              << " needs on this machine\n";
  // Components first: their checks fork, and nothing else has started a thread yet.
  std::string login_progid = login::kDefaultLoginProgId;
  if (std::optional<Registry> registry = CheckRegistry(report)) {
    CheckComponents(report, *registry);
    if (std::string named = registry->setting(login::kLoginProgIdSetting).value_or("");
        !named.empty())
      login_progid = named;
  }
  HostSide host = CheckHostDirectory(report);
  CheckDrivers(report, host);
  CheckAccountDatabases(report, host);
  CheckGrants(report, host);
  if (options.login_file) CheckLoginXml(report, *options.login_file, host, login_progid);
  CheckDisplay(report, options.no_display);
  return report.Finish();
}

}  // namespace quorvane::tools
