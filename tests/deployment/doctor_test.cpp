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

// A deployment the doctor finds sound: every component registered, a host on the backend, and
// windows drawn off screen.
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
        "used by account 001 (账套), year 2027 (会计年度)"}},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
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

}  // namespace
}  // namespace quorvane::test
