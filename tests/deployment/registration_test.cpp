// A versioned component library registers under the link its SONAME names, so that its registry
// entry still holds once an upgrade has replaced the file behind the link; quorvane register and
// unregister refuse a registry folder that others can write; and a registry the caller may not
// reach is a coded failure.
#include "runtime/linux/registry.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <quorvane/component.h>
#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::test {
namespace {

constexpr const char* kLogin = "Quorvane.HostLogin";
constexpr const char* kSoname = "libquorvane-hostlogin.so.0";

// The login component's library installed into a folder of its own, as a package lays it out:
// the file, the SONAME link to it, and the development link to that.
class InstalledLibrary {
 public:
  InstalledLibrary() : folder_(dir_ / "lib") {
    fs::create_directory(folder_);
    install("0.1.0");
    fs::create_symlink(kSoname, folder_ / "libquorvane-hostlogin.so");
  }

  // Puts version's file in place and points the SONAME link at it, as an upgrade does.
  void install(const std::string& version) {
    std::string file = std::string(kSoname) + version.substr(version.find('.'));
    fs::copy_file(fs::canonical(built_library("libquorvane-hostlogin.so")), folder_ / file);
    fs::path link = folder_ / (std::string(kSoname) + ".new");
    fs::create_symlink(file, link);
    fs::rename(link, folder_ / kSoname);
  }

  fs::path operator/(const std::string& name) const { return folder_ / name; }

 private:
  TempDir dir_;
  fs::path folder_;
};

std::string registered_library(const TestRegistry& registry) {
  runtime::Registry entries = runtime::Registry::load(registry.path().string());
  const runtime::ClassEntry* entry = entries.find_class(kLogin);
  return entry ? entry->library : "<not registered>";
}

void register_library(const fs::path& path) {
  qv_error error{};
  check(qv_register_library(path.c_str(), &error), error);
}

TEST(VersionedRegistration, NamesTheSonameLinkWhicheverNameWasGiven) {
  InstalledLibrary installed;
  for (const char* name : {"libquorvane-hostlogin.so.0.1.0", "libquorvane-hostlogin.so.0",
                           "libquorvane-hostlogin.so"}) {
    SCOPED_TRACE(name);
    TestRegistry registry(std::vector<std::string>{});
    register_library(installed / name);
    EXPECT_EQ(registered_library(registry), (installed / kSoname).string());
  }
}

TEST(VersionedRegistration, TheEntryHoldsAfterAnUpgradeReplacedTheFile) {
  InstalledLibrary installed;
  TestRegistry registry(std::vector<std::string>{});
  register_library(installed / "libquorvane-hostlogin.so.0.1.0");

  installed.install("0.2.0");
  fs::remove(installed / "libquorvane-hostlogin.so.0.1.0");
  EXPECT_TRUE(CreateObject(kLogin)) << "the registry names a file the upgrade removed";
}

TEST(VersionedRegistration, NamesTheFileItselfWhenNoSonameLinkLeadsToIt) {
  InstalledLibrary installed;
  // The SONAME link beside this file leads to another one: registering it must not name the link.
  installed.install("0.2.0");
  TestRegistry registry(std::vector<std::string>{});
  register_library(installed / "libquorvane-hostlogin.so.0.1.0");
  EXPECT_EQ(registered_library(registry),
            fs::canonical(installed / "libquorvane-hostlogin.so.0.1.0").string());

  // A library without a SONAME registers its own file.
  TestRegistry unversioned({"libquorvane-test-echo.so"});
  runtime::Registry entries = runtime::Registry::load(unversioned.path().string());
  ASSERT_EQ(entries.classes().size(), 1u);
  EXPECT_EQ(entries.classes().begin()->second.library,
            fs::canonical(built_library("libquorvane-test-echo.so")).string());
}

TEST(Registration, TheToolRefusesARegistryFolderOthersCanWrite) {
  TempDir dir;
  fs::path open = dir / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  ScopedEnv registry("QUORVANE_REGISTRY", (open / "registry").string());
  for (const char* command : {"register", "unregister"}) {
    SCOPED_TRACE(command);
    ToolRun run = run_tool("quorvane", {command, built_library("libquorvane-test-echo.so")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("路径上的目录 " + open.string() + " 可被其他用户写入"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_empty(open)) << "the tool wrote into the folder";
  }
}

// A payment system's user who may not enter the registry's folder gets the runtime's coded failure
// naming the registry, not a stray error of the file system.
TEST(Registration, ARegistryTheCallerMayNotReachIsACodedFailure) {
  const std::optional<OtherUser> nobody = other_user();
  if (!nobody) GTEST_SKIP() << kNeedsOtherUser;
  TempDir dir;  // mode 0700, the suite's own
  const std::string registry = (dir / "registry").string();
  ToolRun run =
      run_program("setpriv", {"--reuid=" + std::to_string(nobody->uid),
                              "--regid=" + std::to_string(nobody->gid), "--clear-groups", "env",
                              "QUORVANE_REGISTRY=" + registry, built_tool("quorvane").string(),
                              "call", "LogOff", "not-a-document"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(
      run.output.find("failure from Quorvane.Registry, code " + std::to_string(QV_E_LOAD_FAILED)),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("无法访问注册表文件 " + registry), std::string::npos) << run.output;
}

}  // namespace
}  // namespace quorvane::test
