// quorvane doctor against a stand-in host: a sound deployment passes on both backends, and each
// fault an operator meets is reported, with the exit status saying so.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <quorvane/component.h>
#include <quorvane/error.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace quorvane::test {
namespace {

// Runs the built quorvane doctor command as a child process and judges it by its exit status and
// the text it prints. Deployment sets up the registry, account database, host and display
// variables that the child finds. One test expects status 0 from a deployment given a real X
// display; a table of cases then damages a fresh Deployment and looks for the matching report. The
// last tests hide the system registry inside a mount namespace, or take away read permission on
// the host directory. A fault has to be in place before the child starts, and the fixtures have to
// outlive its run.
const std::vector<std::string> kAllComponents = {"libquorvane.so", "libquorvane-hostlogin.so",
                                                 "libquorvane-facade-purchase.so",
                                                 "libquorvane-facade-sales.so"};

// A deployment: every component registered, a host on the backend, and windows drawn off screen,
// which the doctor reports as a problem of its own; an operator's desktop makes it sound.
class Deployment {
 public:
  // The default is a full set of libraries; a case passes a shorter list to start with one
  // component never registered.
  explicit Deployment(Backend backend, const std::vector<std::string>& libraries = kAllComponents)
      : registry_(libraries), account_(backend), host_(account_) {}

  TestRegistry& registry() { return registry_; }
  const TestHost& host() const { return host_; }
  const AccountDatabase& account() const { return account_; }
  host::HostDirectory directory() const {
    return host::HostDirectory(host_.directory_connection());
  }
  const TempDir& scratch() const { return scratch_; }

  // Writes straight into the host directory instead of going through quorvane-host, so a case can
  // store a connection string that leads nowhere. The cases add year 2027, which keeps their
  // reports distinct from those about year 2026.
  void add_account_year(const std::string& year, const std::string& connection_string) {
    host::HostDirectory(host_.directory_connection())
        .add_account_year({TestHost::kAccount, year, connection_string});
  }

 private:
  // Declared first, so the display variables are set before the other members are built and are
  // released after them.
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  // Cases put their databases, font settings and library copies here, so these last exactly as
  // long as the Deployment.
  TempDir scratch_;
  TestRegistry registry_;
  // Has to stay above host_, which is constructed from it: members are initialised in the order of
  // declaration, whatever the initialiser list says, and destroyed in reverse.
  AccountDatabase account_;
  TestHost host_;
};

// Calls the library's C interface in the test process itself; the doctor started afterwards then
// finds the entry gone.
void unregister(const std::string& library) {
  qv_error error{};
  check(qv_unregister_library(built_library(library).c_str(), &error), error);
}

// Registers a copy of the login component's library in its own folder and returns the copy.
fs::path register_copy_of_login_component(const TempDir& scratch) {
  fs::path folder = scratch / "lib";
  fs::create_directory(folder);
  // The caller loosens the mode of this file, so it works on a copy and the library in the build
  // tree keeps its own mode.
  fs::path copy = folder / "libquorvane-hostlogin.so.0";
  fs::copy_file(fs::canonical(built_library("libquorvane-hostlogin.so")), copy);
  // Sets a mode that denies writing to group and others before registering, so registration sees a
  // sound file and the fault appears only with the caller's later chmod.
  chmod(copy.c_str(), 0755);
  qv_error error{};
  check(qv_register_library(copy.c_str(), &error), error);
  return copy;
}

class DoctorOnBackend : public ::testing::TestWithParam<Backend> {};

TEST_P(DoctorOnBackend, FindsNothingWrongWithASoundDeployment) {
  Deployment deployment(GetParam());
  // Windows drawn off screen could not be read or closed: an operator's desktop is sound.
  XServer desktop;
  // These two override what Deployment set. Being declared after it they are destroyed first,
  // which puts its values back before its own members are released. WAYLAND_DISPLAY stays unset,
  // leaving the X server as the display.
  ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  ScopedEnv display("DISPLAY", desktop.display());
  ToolRun run = run_tool("quorvane", {"doctor"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("No problems found."), std::string::npos) << run.output;
  // Looks for the marker itself as well as the status, so a problem that was printed but not
  // counted would still fail the test.
  EXPECT_EQ(run.output.find("PROBLEM"), std::string::npos) << run.output;
  for (const char* component : {"Quorvane.Interface", "Quorvane.HostLogin", "TEMO.clsProductFacade",
                                "LIRN.clsProductFacade"})
    EXPECT_NE(run.output.find(std::string("ok       ") + component), std::string::npos)
        << component << "\n"
        << run.output;
  EXPECT_NE(run.output.find("account 001 (账套), year 2026 (会计年度)"), std::string::npos)
      << run.output;
}

// The function supplies the suffix of each test name; GoogleTest requires these to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, DoctorOnBackend, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

TEST(Doctor, ReportsEachFaultAndExitsWithStatusOne) {
  struct Case {
    const char* fault;
    std::vector<std::string> libraries;
    std::function<void(Deployment&)> cause;
    std::vector<std::string> reported;
    bool needs_other_user = false;  // the fault gives a file to another user, which needs root
  };
  const std::vector<Case> cases = {
      {"the component is not registered",
       kAllComponents,
       [](Deployment&) { unregister("libquorvane.so"); },
       {"PROBLEM  Quorvane.Interface is not registered", "组件 Quorvane.Interface 未注册"}},
      {"the login component is not registered",
       {"libquorvane.so", "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"},
       [](Deployment&) {},
       {"PROBLEM  Quorvane.HostLogin is not registered"}},
      {"login.progid names a component that is not registered",
       kAllComponents,
       [](Deployment& d) { d.registry().set_setting("login.progid", "Vendor.Login"); },
       {"PROBLEM  Vendor.Login is not registered", "login.progid"}},
      {"a product facade is not registered",
       kAllComponents,
       [](Deployment&) { unregister("libquorvane-facade-sales.so"); },
       {"PROBLEM  LIRN.clsProductFacade is not registered"}},
      {"a world-writable library",
       kAllComponents,
       [](Deployment& d) {
         fs::path copy = register_copy_of_login_component(d.scratch());
         chmod(copy.c_str(), 0666);
       },
       {"PROBLEM  Quorvane.HostLogin: its library", "可被其他用户写入", "chmod go-w"}},
      {"a world-writable registry",
       kAllComponents,
       [](Deployment& d) { chmod(d.registry().path().c_str(), 0666); },
       {"cannot be used.", "可被其他用户写入"}},
      {"a missing ODBC driver",
       kAllComponents,
       [](Deployment& d) { d.add_account_year("2027", "Driver={No Such Driver};Database=x;"); },
       {"PROBLEM  the ODBC driver \"No Such Driver\" is not installed",
        "used by account 001 (账套), year 2027 (会计年度)",
        "the driver manager cannot load the driver: see ODBC drivers above"}},
      {"an SQLite account database that does not exist",
       kAllComponents,
       [](Deployment& d) {
         d.add_account_year(
             "2027", host::sqlite_connection_string((d.scratch() / "gone.db").string(), false));
       },
       {"PROBLEM  account 001 (账套), year 2027 (会计年度) cannot be reached"}},
      {"a PostgreSQL server that does not answer",
       kAllComponents,
       [](Deployment& d) {
         d.add_account_year("2027",
                            "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=acc;"
                            "Uid=payer;Pwd={pass;word};");
       },
       {"PROBLEM  account 001 (账套), year 2027 (会计年度) cannot be reached", "Pwd=***;"}},
      {"an account database without the host's tables",
       kAllComponents,
       [](Deployment& d) {
         std::string empty =
             host::sqlite_connection_string((d.scratch() / "empty.db").string(), true);
         db::Connection{empty}.execute("CREATE TABLE unrelated (x TEXT)");
         d.add_account_year("2027", empty);
       },
       {"PROBLEM  account 001 (账套), year 2027 (会计年度) has no table customer"}},
      {"no display",
       kAllComponents,
       [](Deployment&) { unsetenv("QT_QPA_PLATFORM"); },
       {"PROBLEM  no display", "未设置 DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM"}},
      {"windows drawn off screen",
       kAllComponents,
       [](Deployment&) { setenv("QT_QPA_PLATFORM", "offscreen", 1); },
       {"PROBLEM  the Qt platform \"offscreen\" has no screen for a person",
        "qv_set_problem_presenter"}},
      {"no font for Chinese",
       kAllComponents,
       [](Deployment& d) {
         fs::path config = d.scratch() / "fonts.conf";
         std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
         setenv("FONTCONFIG_FILE", config.c_str(), 1);
       },
       {"PROBLEM  no installed font covers Chinese (中文字体)", "fonts-wqy-zenhei"}},
      {"no host directory",
       kAllComponents,
       [](Deployment& d) { setenv("QUORVANE_HOST", (d.scratch() / "nowhere.db").c_str(), 1); },
       {"PROBLEM  the host directory", "nowhere.db", "不存在"}},
      {"a host directory others can read",
       kAllComponents,
       [](Deployment& d) { chmod(d.host().directory_path().c_str(), 0644); },
       {"PROBLEM  the host directory", "can be read or changed by other users",
        "可被其他用户读取或写入（权限 0644）", "chmod 600"}},
      {"a host directory another user owns",
       kAllComponents,
       [](Deployment& d) { give_to(*other_user(), d.host().directory_path()); },
       {"PROBLEM  the host directory", "不是 root 或当前用户", "chown"},
       true},
      {"a host directory in a folder others can write",
       kAllComponents,
       [](Deployment& d) { chmod(d.host().directory_path().parent_path().c_str(), 0777); },
       {"PROBLEM  the host directory", "路径上的目录", "可被其他用户写入", "chmod go-w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.needs_other_user && !other_user()) continue;  // the fault tests skip it with the reason
    Deployment deployment(Backend::SQLite, c.libraries);
    ScopedEnv fonts("FONTCONFIG_FILE", std::nullopt);
    c.cause(deployment);
    ToolRun run = run_tool("quorvane", {"doctor"});
    EXPECT_EQ(run.status, 1) << run.output;
    for (const std::string& text : c.reported)
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_NE(run.output.find("what to do: "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("pass;word"), std::string::npos) << "a password was shown";
  }
}

// Every spelling of a password that a driver or the driver manager reads, or that is one blank or
// brace away from it: the doctor shows the account's connection string and hides each of them.
const std::vector<std::string> kPasswordSpellings = {
    "Pwd=Se-cr3t",   "PWD=Se-cr3t",    "password=Se-cr3t",   "Pwd\t=Se-cr3t",
    "Pwd =Se-cr3t",  " Pwd=Se-cr3t",   "\tPassword=Se-cr3t", "Pwd= Se-cr3t",
    "Pwd={Se-cr3t}", "Pwd= {Se-cr3t}", "Pwd={Se;cr3t}",      "Pwd={Se}}cr3t}",
    "Pwd=Se-cr3t ",  "Pwd={Se-cr3t",   "Pwd=x;Pwd=Se-cr3t",  "Pwd=Se-cr3t;Password=y",
};

// The parts of a spelling's password that must never be shown.
std::vector<std::string> password_parts(const std::string& spelling) {
  for (const char* secret : {"Se-cr3t", "Se;cr3t", "Se}}cr3t"})
    if (spelling.find(secret) != std::string::npos)
      return secret == std::string("Se}}cr3t") ? std::vector<std::string>{"Se}cr3t", "Se}}cr3t"}
                                               : std::vector<std::string>{secret, "cr3t"};
  return {};
}

TEST(Doctor, HidesThePasswordHoweverItIsSpelled) {
  Deployment deployment(Backend::SQLite);
  ScopedEnv fonts("FONTCONFIG_FILE", std::nullopt);
  for (size_t i = 0; i < kPasswordSpellings.size(); ++i)
    deployment.add_account_year(std::to_string(2030 + i),
                                "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=acc;"
                                "Uid=payer;" +
                                    kPasswordSpellings[i] + ";");
  ToolRun run = run_tool("quorvane", {"doctor"});
  EXPECT_EQ(run.status, 1) << run.output;
  for (size_t i = 0; i < kPasswordSpellings.size(); ++i) {
    SCOPED_TRACE(kPasswordSpellings[i]);
    const size_t line = run.output.find("year " + std::to_string(2030 + i));
    ASSERT_NE(line, std::string::npos) << run.output;
    const std::string shown = run.output.substr(line, run.output.find('\n', line) - line);
    for (const std::string& part : password_parts(kPasswordSpellings[i]))
      EXPECT_EQ(shown.find(part), std::string::npos) << part << "\n" << shown;
  }
  EXPECT_EQ(run.output.find("cr3t"), std::string::npos) << run.output;
}

// Runs quorvane doctor where /etc is an overlay in a mount namespace of its own, so that the system
// registry can be made or hidden without changing this machine: there /etc/quorvane/registry is
// a copy of system_registry, or absent. Returns nothing when no such namespace can be made.
std::optional<ToolRun> run_doctor_with_system_registry(
    const TempDir& scratch, const std::optional<fs::path>& system_registry) {
  return run_with_scratch_etc(scratch.path(), R"(registry=$1
shift
rm -rf /etc/quorvane
if [ -n "$registry" ]; then
  mkdir -p /etc/quorvane && cp "$registry" /etc/quorvane/registry &&
    chmod 644 /etc/quorvane/registry || exit 99
fi
exec "$@")",
                              {system_registry ? system_registry->string() : "",
                               built_tool("quorvane").string(), "doctor"});
}

// A package database that lists these packages as installed, for dpkg-query.
fs::path package_database(const TempDir& scratch, const std::vector<std::string>& installed) {
  fs::path folder = scratch / "dpkg";
  fs::create_directory(folder);
  // Each entry ends with a blank line, which separates packages in this format. With no packages
  // the file exists but is empty, so dpkg-query reads a valid database with nothing installed.
  std::ofstream status(folder / "status");
  for (const std::string& package : installed)
    status << "Package: " << package << "\nStatus: install ok installed\nVersion: 0.1.0\n"
           << "Architecture: all\nMaintainer: nobody\nDescription: installed here\n\n";
  return folder;
}

TEST(Doctor, SaysWhatToDoWhenTheSystemRegistryIsMissing) {
  struct Case {
    const char* situation;
    bool user_registry;  // an empty registry of the user's own exists
    bool system_registry;
    std::vector<std::string> installed;
    std::vector<std::string> reported;
    const char* not_reported;
  };
  const std::vector<Case> cases = {
      {"an empty registry of the user's own, read over the system registry",
       true,
       true,
       {"quorvane", "quorvane-host"},
       {"/etc/quorvane/registry (the system registry) can be read",
        "(the user's own registry, whose entries replace those of the same name in the system "
        "registry) can be read",
        "ok       Quorvane.Interface: "},
       "hides"},
      {"no registry, the packages installed",
       false,
       false,
       {"quorvane", "quorvane-host"},
       {"/etc/quorvane/registry (the system registry) does not exist",
        "run dpkg-reconfigure quorvane quorvane-host (as root)"},
       "install the quorvane package"},
      {"no registry, one package installed",
       false,
       false,
       {"quorvane"},
       {"run dpkg-reconfigure quorvane (as root)"},
       "quorvane-host (as root)"},
      {"no registry, no package installed",
       false,
       false,
       {},
       {"install the quorvane package, or register"},
       "dpkg-reconfigure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Deployment deployment(Backend::SQLite);
    fs::path system = deployment.scratch() / "system-registry";
    fs::copy_file(deployment.registry().path(), system);
    ScopedEnv registry("QUORVANE_REGISTRY", std::nullopt);
    fs::path config = deployment.scratch() / "config";
    fs::create_directories(config / "quorvane");
    if (c.user_registry) std::ofstream(config / "quorvane" / "registry").flush();
    ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    ScopedEnv dpkg("DPKG_ADMINDIR", package_database(deployment.scratch(), c.installed).string());

    std::optional<ToolRun> run = run_doctor_with_system_registry(
        deployment.scratch(), c.system_registry ? std::optional(system) : std::nullopt);
    if (!run) GTEST_SKIP() << "needs a mount namespace of its own with an overlay on /etc (root)";
    EXPECT_EQ(run->status, 1) << run->output;  // each at least for the display: off screen here
    for (const std::string& text : c.reported)
      EXPECT_NE(run->output.find(text), std::string::npos) << text << "\n" << run->output;
    EXPECT_EQ(run->output.find(c.not_reported), std::string::npos) << run->output;
  }
}

TEST(Doctor, SaysWhyTheHostDirectoryCannotBeRead) {
  Deployment deployment(Backend::SQLite);
  fs::path host_file = deployment.host().directory_path();
  chmod(host_file.c_str(), 0600);
  // Permissions do not hold root back: the doctor runs as another user then.
  ToolRun run = geteuid() == 0
                    ? run_program("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              built_tool("quorvane").string(), "doctor"})
                    : (chmod(host_file.c_str(), 0), run_tool("quorvane", {"doctor"}));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("PROBLEM  the host directory " + host_file.string() +
                            " cannot be read: permission denied (权限不足)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("cannot be reached"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("none to check"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("PROBLEM  The account databases are not checked: the host directory "
                            "cannot be read"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("problems found."), std::string::npos) << "the report stopped short";
}

// One check of a --json report, as python3's json module read it.
struct JsonCheck {
  std::string status;
  std::string detail;
  std::string advice;
};

struct JsonReport {
  std::map<std::string, JsonCheck> checks;  // by name
  int problems = -1;
};

// Reads the doctor's JSON with python3's json module, strictly: UTF-8, one object with "checks"
// and "problems" alone, each check an object of exactly four text fields, a known status, and no
// name twice. Fails the test for anything else.
JsonReport read_json_report(const TempDir& scratch, const std::string& text) {
  fs::path file = scratch / "report.json";
  std::ofstream(file, std::ios::binary) << text;
  static const char* const kReader = R"(import json, sys
with open(sys.argv[1], encoding="utf-8", errors="strict") as f:
    report = json.load(f, parse_constant=lambda c: sys.exit("not JSON: " + c))
assert isinstance(report, dict) and set(report) == {"checks", "problems"}, report.keys()
assert isinstance(report["problems"], int)
names = set()
for check in report["checks"]:
    assert set(check) == {"name", "status", "detail", "advice"}, check
    assert all(isinstance(value, str) for value in check.values()), check
    assert check["status"] in ("ok", "problem", "skipped"), check
    assert check["name"] not in names, check["name"]
    names.add(check["name"])
    sys.stdout.buffer.write("\x1f".join(check[k] for k in ("name", "status", "detail", "advice")).encode() + b"\x1e")
assert report["problems"] == sum(c["status"] == "problem" for c in report["checks"])
sys.stdout.buffer.write(str(report["problems"]).encode())
)";
  ToolRun read = run_program("python3", {"-c", kReader, file.string()});
  EXPECT_EQ(read.status, 0) << read.output << "\n" << text;
  JsonReport report;
  std::string rest = read.output;
  for (size_t end; (end = rest.find('\x1e')) != std::string::npos; rest.erase(0, end + 1)) {
    std::vector<std::string> fields;
    std::stringstream record(rest.substr(0, end));
    for (std::string field; std::getline(record, field, '\x1f');) fields.push_back(field);
    fields.resize(4);
    report.checks[fields[0]] = {fields[1], fields[2], fields[3]};
  }
  if (read.status == 0) report.problems = std::stoi(rest);
  return report;
}

// A file in the scratch folder that only its owner reads, as quorvane-host login-xml writes one.
fs::path login_file(const TempDir& scratch, const std::string& text) {
  fs::path file = scratch / "login.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  chmod(file.c_str(), 0600);
  return file;
}

const char* const kWrongPassword = "wrong-密码-7";

TEST(Doctor, JudgesEachSituationByWhatTheCallsUse) {
  struct Expected {
    std::string name;
    std::string status;
    std::string in_detail = "";  // part of the detail, when it matters
  };
  struct Case {
    const char* situation;
    std::function<std::vector<std::string>(Deployment&)> cause;  // returns more arguments
    int status;
    std::vector<Expected> checks;
    std::vector<std::string> absent = {};  // checks that must not be made
  };
  auto no_odbc_drivers = [](Deployment& d) {
    fs::path folder = d.scratch() / "odbc";
    fs::create_directory(folder);
    std::ofstream(folder / "odbcinst.ini").flush();
    std::ofstream(folder / "odbc.ini").flush();
    setenv("ODBCSYSINI", folder.c_str(), 1);
  };
  auto login = [](Deployment& d, const std::map<std::string, std::optional<std::string>>& change) {
    return std::vector<std::string>{"--login",
                                    login_file(d.scratch(), TestHost::login_xml(change)).string()};
  };
  const std::vector<Case> cases = {
      {"a sound headless deployment",
       [](Deployment&) { return std::vector<std::string>{}; },
       0,
       {{"display", "skipped", "--no-display"},
        {"fonts", "skipped"},
        {"host-directory", "ok"},
        {"account-database:001/2026", "ok"},
        {"start-dates:001/2026", "ok", "dSaleStartDate (SA) 2026-01-01"},
        {"grants", "ok", "001: tester"},
        {"odbc-drivers:native", "ok", "account 001 (账套), year 2026 (会计年度)"}},
       {"odbc-driver:SQLite3"}},
      {"no ODBC driver installed, every connection served by SQLite's own library",
       [&](Deployment& d) {
         no_odbc_drivers(d);
         return std::vector<std::string>{};
       },
       0,
       {{"odbc-drivers:native", "ok", "the host directory"}},
       {"odbc-driver:SQLite3"}},
      {"no ODBC driver installed, QUORVANE_DB_CLIENT=odbc",
       [&](Deployment& d) {
         no_odbc_drivers(d);
         setenv("QUORVANE_DB_CLIENT", "odbc", 1);
         return std::vector<std::string>{};
       },
       1,
       {{"odbc-driver:SQLite3", "problem", "used by the host directory"},
        {"host-directory", "problem", "Can't open lib"}},
       {"odbc-drivers:native"}},
      {"the drivers installed, QUORVANE_DB_CLIENT=odbc",
       [](Deployment&) {
         setenv("QUORVANE_DB_CLIENT", "odbc", 1);
         return std::vector<std::string>{};
       },
       0,
       {{"odbc-driver:SQLite3", "ok"}, {"account-database:001/2026", "ok"}}},
      {"an account year that names an unknown database client",
       [](Deployment& d) {
         d.add_account_year("2027", d.account().connection_string() + ";QuorvaneClient=fast;");
         return std::vector<std::string>{};
       },
       1,
       {{"odbc-client:001/2027", "problem", "QuorvaneClient"}, {"odbc-drivers:native", "ok"}}},
      {"a missing sales start date",
       [](Deployment& d) {
         d.account().execute("DELETE FROM Accinformation WHERE cName = 'dSaleStartDate'");
         return std::vector<std::string>{};
       },
       1,
       {{"start-dates:001/2026", "problem", "dSaleStartDate (SA) missing"},
        {"account-database:001/2026", "ok"}}},
      {"a stock start date that is no date",
       [](Deployment& d) {
         d.account().execute(
             "UPDATE Accinformation SET cValue = 'soon' WHERE cName = 'dSTStartDate'");
         return std::vector<std::string>{};
       },
       1,
       {{"start-dates:001/2026", "problem", "dSTStartDate (ST) \"soon\" is no date"}}},
      {"an account no one is granted",
       [](Deployment& d) {
         host::HostDirectory directory = d.directory();
         directory.add_account("002", "第二账套");
         directory.add_user("other", "另一用户", "another-pass", host::HashCost::Minimum);
         directory.grant("other", "002");
         directory.revoke(TestHost::kUser, TestHost::kAccount);
         return std::vector<std::string>{};
       },
       1,
       {{"grants", "problem", "001 (测试账套)"}}},
      {"a host directory that is no database",
       [](Deployment& d) {
         std::ofstream(d.host().directory_path(), std::ios::trunc) << "not a database\n";
         return std::vector<std::string>{};
       },
       1,
       {{"host-directory", "problem", "cannot be read"},
        {"odbc-drivers", "problem", "not checked"},
        {"account-databases", "problem", "not checked"},
        {"grants", "problem", "not checked"}}},
      {"the windows drawn off screen without --no-display",
       [](Deployment&) { return std::vector<std::string>{"--display-check"}; },
       1,
       {{"display", "problem", "offscreen"}, {"fonts", "ok"}}},
      {"a LoginXML that logs in",
       [&](Deployment& d) { return login(d, {}); },
       0,
       {{"login-xml:file", "ok", "user tester"},
        {"login-xml:server", "ok"},
        {"login-xml:account", "ok"},
        {"login-xml:user", "ok"},
        {"login-xml:grant", "ok"},
        {"login-xml:password", "ok"},
        {"login-xml:date", "ok"}}},
      {"a LoginXML with a wrong password",
       [&](Deployment& d) {
         return login(d, {{"Password", kWrongPassword}});
       },
       1,
       {{"login-xml:password", "problem", "用户名或密码错误"}, {"login-xml:user", "ok"}}},
      {"a LoginXML of an unknown user",
       [&](Deployment& d) {
         return login(d, {{"UserID", "nobody"}});
       },
       1,
       {{"login-xml:user", "problem", "nobody"}},
       {"login-xml:password", "login-xml:grant"}},
      {"a LoginXML of a user not granted the account",
       [&](Deployment& d) {
         d.directory().add_user("other", "另一用户", kWrongPassword, host::HashCost::Minimum);
         return login(d, {{"UserID", "other"}, {"Password", kWrongPassword}});
       },
       1,
       {{"login-xml:grant", "problem", "other"}, {"login-xml:password", "ok"}}},
      {"a LoginXML whose date is in another year",
       [&](Deployment& d) {
         return login(d, {{"LoginDate", "2025-12-31"}});
       },
       1,
       {{"login-xml:date", "problem", "2025-12-31"}, {"login-xml:grant", "ok"}}},
      {"a LoginXML of a year the account lacks",
       [&](Deployment& d) {
         return login(d, {{"Year", "2030"}, {"LoginDate", "2030-1-1"}});
       },
       1,
       {{"login-xml:account", "problem", "no year 2030"}, {"login-xml:date", "ok"}}},
      {"a LoginXML of another server",
       [&](Deployment& d) {
         return login(d, {{"Server", "elsewhere"}});
       },
       1,
       {{"login-xml:server", "problem", "elsewhere"}}},
      {"a LoginXML whose year is no number",
       [&](Deployment& d) {
         return login(d, {{"Year", "twenty"}});
       },
       1,
       {{"login-xml:file", "problem"}},
       {"login-xml:user"}},
      {"a LoginXML that is no XML",
       [](Deployment& d) {
         return std::vector<std::string>{
             "--login", login_file(d.scratch(), "<Info><LoginInfo><Password>" +
                                                    std::string(kWrongPassword) + "</Password>")
                            .string()};
       },
       1,
       {{"login-xml:file", "problem", "未能正确读入传入参数!"}},
       {"login-xml:user"}},
      {"a LoginXML file that is not there",
       [](Deployment& d) {
         return std::vector<std::string>{"--login", (d.scratch() / "absent.xml").string()};
       },
       1,
       {{"login-xml:file", "problem", "absent.xml"}}},
      {"a driver name with quotes, a backslash, a control character and a stray byte",
       [](Deployment& d) {
         d.add_account_year("2027", "Driver={Bad \"Drv\\\x01\xff};Database=x;");
         return std::vector<std::string>{};
       },
       1,
       {{"odbc-driver:Bad \"Drv\\\x01\xef\xbf\xbd", "problem", "year 2027"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Deployment deployment(Backend::SQLite);
    ScopedEnv fonts("FONTCONFIG_FILE", std::nullopt);
    ScopedEnv odbc("ODBCSYSINI", std::getenv("ODBCSYSINI")
                                     ? std::optional<std::string>(std::getenv("ODBCSYSINI"))
                                     : std::nullopt);
    ScopedEnv client("QUORVANE_DB_CLIENT", std::nullopt);
    std::vector<std::string> args = c.cause(deployment);
    // --display-check: this case wants the display checked, as a site with windows has it.
    bool display = !args.empty() && args.front() == "--display-check";
    if (display) args.erase(args.begin());
    std::vector<std::string> json = {"doctor", "--json"};
    if (!display) json.push_back("--no-display");
    json.insert(json.end(), args.begin(), args.end());
    ToolRun run = run_tool("quorvane", json);
    EXPECT_EQ(run.status, c.status) << run.output;
    JsonReport report = read_json_report(deployment.scratch(), run.output);
    EXPECT_EQ(report.problems == 0, c.status == 0) << run.output;
    for (const Expected& expected : c.checks) {
      SCOPED_TRACE(expected.name);
      auto found = report.checks.find(expected.name);
      if (found == report.checks.end()) {
        ADD_FAILURE() << "no such check\n" << run.output;
        continue;
      }
      EXPECT_EQ(found->second.status, expected.status) << found->second.detail;
      EXPECT_NE(found->second.detail.find(expected.in_detail), std::string::npos)
          << found->second.detail;
      EXPECT_EQ(found->second.advice.empty(), expected.status == "ok") << found->second.advice;
    }
    for (const std::string& name : c.absent)
      EXPECT_EQ(report.checks.count(name), 0u) << name << "\n" << run.output;
    // The same in text, where no password shows either.
    json.erase(json.begin() + 1);
    ToolRun text = run_tool("quorvane", json);
    EXPECT_EQ(text.status, c.status) << text.output;
    for (const ToolRun* output : {&run, &text})
      for (const char* secret : {TestHost::kPassword, kWrongPassword})
        EXPECT_EQ(output->output.find(secret), std::string::npos) << "a password was shown";
  }
}

TEST(Doctor, ChecksTheLoginXmlPasswordWithoutChangingTheStoredHash) {
  Deployment deployment(Backend::SQLite);
  // A login re-hashes a password stored at another cost than the directory's.
  deployment.directory().set_password_cost(host::HashCost::Interactive);
  auto stored = [&] {
    return db::Connection(deployment.host().directory_connection())
        .query("SELECT password_hash FROM users WHERE user_id = ?",
               std::vector<std::string>{TestHost::kUser})
        .value(0)
        .value_or("");
  };
  const std::string before = stored();
  ToolRun run =
      run_tool("quorvane", {"doctor", "--no-display", "--login",
                            login_file(deployment.scratch(), TestHost::login_xml()).string()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("ok       the password matches"), std::string::npos) << run.output;
  EXPECT_EQ(stored(), before) << "the doctor changed the stored hash";
}

TEST(Doctor, DoesNotCheckAPasswordOfAnotherLoginComponent) {
  Deployment deployment(Backend::SQLite);
  deployment.registry().set_setting("login.progid", "Vendor.Login");
  ToolRun run =
      run_tool("quorvane", {"doctor", "--no-display", "--login",
                            login_file(deployment.scratch(), TestHost::login_xml()).string()});
  EXPECT_EQ(run.status, 1) << run.output;  // Vendor.Login is not registered
  EXPECT_NE(
      run.output.find("skipped  the password is not checked: login.progid names Vendor.Login"),
      std::string::npos)
      << run.output;
}

TEST(Doctor, RefusesAMistakenCommandLineWithStatusTwo) {
  Deployment deployment(Backend::SQLite);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"doctor", "--login"},
                                             {"doctor", "--login="},
                                             {"doctor", "--json=yes"},
                                             {"doctor", "--headless"}}) {
    ToolRun run = run_tool("quorvane", args);
    EXPECT_EQ(run.status, 2) << args.back() << "\n" << run.output;
  }
}

}  // namespace
}  // namespace quorvane::test
