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
#include <optional>

namespace quorvane::test {
namespace {

const std::vector<std::string> kAllComponents = {"libquorvane.so", "libquorvane-hostlogin.so",
                                                 "libquorvane-facade-purchase.so",
                                                 "libquorvane-facade-sales.so"};

// A deployment: every component registered, a host on the backend, and windows drawn off screen,
// which the doctor reports as a problem of its own; an operator's desktop makes it sound.
class Deployment {
 public:
  explicit Deployment(Backend backend, const std::vector<std::string>& libraries = kAllComponents)
      : registry_(libraries), account_(backend), host_(account_) {}

  TestRegistry& registry() { return registry_; }
  const TestHost& host() const { return host_; }
  const TempDir& scratch() const { return scratch_; }

  void add_account_year(const std::string& year, const std::string& connection_string) {
    host::HostDirectory(host_.directory_connection())
        .add_account_year({TestHost::kAccount, year, connection_string});
  }

 private:
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  TempDir scratch_;
  TestRegistry registry_;
  AccountDatabase account_;
  TestHost host_;
};

void unregister(const std::string& library) {
  qv_error error{};
  check(qv_unregister_library(built_library(library).c_str(), &error), error);
}

// Registers a copy of the login component's library in its own folder and returns the copy.
fs::path register_copy_of_login_component(const TempDir& scratch) {
  fs::path folder = scratch / "lib";
  fs::create_directory(folder);
  fs::path copy = folder / "libquorvane-hostlogin.so.0";
  fs::copy_file(fs::canonical(built_library("libquorvane-hostlogin.so")), copy);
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
  ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  ScopedEnv display("DISPLAY", desktop.display());
  ToolRun run = run_tool("quorvane", {"doctor"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("No problems found."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("PROBLEM"), std::string::npos) << run.output;
  for (const char* component : {"Quorvane.Interface", "Quorvane.HostLogin", "TEMO.clsProductFacade",
                                "LIRN.clsProductFacade"})
    EXPECT_NE(run.output.find(std::string("ok       ") + component), std::string::npos)
        << component << "\n"
        << run.output;
  EXPECT_NE(run.output.find("account 001 (账套), year 2026 (会计年度)"), std::string::npos)
      << run.output;
}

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
  EXPECT_NE(run.output.find("problems found."), std::string::npos) << "the report stopped short";
}

}  // namespace
}  // namespace quorvane::test
