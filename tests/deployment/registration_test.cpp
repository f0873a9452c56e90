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

// quorvane register and unregister as root and as another user, each in a system registry of its
// own (a scratch /etc and /run): which registry each writes by default and when told, what it says
// it changed, a user's registry read over the system's, and the system registry's file, folder,
// comments and lock as an operator leaves and finds them.
TEST(Registration, WritesTheRegistryItNamesAndReadsTheUsersOverTheSystems) {
  const std::optional<OtherUser> nobody = other_user();
  if (!nobody) GTEST_SKIP() << kNeedsOtherUser;
  struct Case {
    const char* situation;
    const char* script;  // $Q the tool, $ECHO and $LOGIN libraries, $AS_NOBODY runs as nobody
    int status;
    std::vector<std::string> said;  // in the output, in this order; $ECHO, $LOGIN stand for paths
  };
  const std::vector<Case> cases = {
      {"root registers in the system registry, even with HOME set",
       R"($Q register "$ECHO" && ls "$HOME/.config/quorvane" 2>&1; grep -c Quorvane.Test.Echo /etc/quorvane/registry)",
       0,
       {"registered $ECHO in /etc/quorvane/registry\n", "No such file or directory", "\n1\n"}},
      {"root unregisters from the system registry, and later calls find nothing hidden",
       R"($Q register "$ECHO" "$LOGIN" && $Q register --user "$ECHO" && $Q unregister "$ECHO" &&
grep -c Quorvane.Test.Echo /etc/quorvane/registry "$HOME/.config/quorvane/registry"
grep -c Quorvane.HostLogin /etc/quorvane/registry)",
       0,
       {"unregistered $ECHO in /etc/quorvane/registry\n", "/etc/quorvane/registry:0\n",
        "/.config/quorvane/registry:1\n1\n"}},
      {"another user writes their own registry by default, and the system's only when they can",
       R"($AS_NOBODY $Q register "$ECHO"; echo "status $?"; $AS_NOBODY $Q register --system "$ECHO"; echo "status $?"; test -e /etc/quorvane/registry || echo "no system registry")",
       0,
       {"registered $ECHO in /tmp/", "/.config/quorvane/registry\nstatus 0\n",
        "注册表文件 /etc/quorvane/registry", "Permission denied", "status 1\n",
        "no system registry\n"}},
      {"a class in the user's registry replaces the system's of that name; other names fall "
       "through",
       R"($Q register "$ECHO" "$LOGIN" && mkdir -p "$HOME/.config/quorvane" && printf 'class\tQuorvane.Test.Echo\t{0}\t/nonexistent.so\n' > "$HOME/.config/quorvane/registry" && $Q doctor 2>&1 | grep -E 'Quorvane.(Test.Echo|HostLogin):')",
       0,
       {"ok       Quorvane.HostLogin: ", "Quorvane.Test.Echo: its library /nonexistent.so"}},
      {"--system and --user at once",
       R"($Q register --system --user "$ECHO")",
       2,
       {"--system and --user exclude each other"}},
      {"QUORVANE_REGISTRY names the only registry: neither option applies",
       R"(QUORVANE_REGISTRY=/etc/quorvane/other $Q register --user "$ECHO")",
       1,
       {"QUORVANE_REGISTRY 已指定唯一的注册表文件 /etc/quorvane/other"}},
      {"comments and the operator's lines survive a registration; modes do not follow the umask; "
       "the lock lives under /run",
       R"(mkdir /etc/quorvane && printf '# site notes\nsetting\tlogin.progid\tSite.Login\n\n# end\n' > /etc/quorvane/registry &&
umask 077 && $Q register "$ECHO" >/dev/null && cat /etc/quorvane/registry &&
rm -rf /etc/quorvane && $Q register "$ECHO" >/dev/null &&
stat -c '%a %n' /etc/quorvane /etc/quorvane/registry /run/quorvane/registry.lock; ls /etc/quorvane)",
       0,
       {"# site notes\nsetting\tlogin.progid\tSite.Login\n\n# end\nclass\tQuorvane.Test.Echo\t",
        "755 /etc/quorvane\n644 /etc/quorvane/registry\n600 "
        "/run/quorvane/registry.lock\nregistry\n"}},
  };
  const std::string echo = fs::canonical(built_library("libquorvane-test-echo.so")).string();
  const std::string login = fs::canonical(built_library("libquorvane-hostlogin.so")).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    TempDir scratch;
    // Homes the suite's other users can enter: nobody's own, in /tmp.
    TempDir nobody_home;
    chmod(nobody_home.path().c_str(), 0755);
    give_to(*nobody, nobody_home.path());
    const std::string preamble = R"(Q=$1 ECHO=$2 LOGIN=$3 HOME=$4 NOBODY_HOME=$5
export HOME
unset QUORVANE_REGISTRY XDG_CONFIG_HOME
rm -rf /etc/quorvane
AS_NOBODY="setpriv --reuid=$6 --regid=$7 --clear-groups env HOME=$NOBODY_HOME"
mkdir -p "$HOME/.config/quorvane"; rmdir "$HOME/.config/quorvane"
)";
    std::optional<ToolRun> run = run_with_scratch_etc(
        scratch.path(), preamble + c.script,
        {built_tool("quorvane").string(), echo, login, (scratch / "home").string(),
         nobody_home.path().string(), std::to_string(nobody->uid), std::to_string(nobody->gid)});
    if (!run) GTEST_SKIP() << "needs a mount namespace of its own with an overlay on /etc (root)";
    EXPECT_EQ(run->status, c.status) << run->output;
    std::string::size_type from = 0;
    for (std::string said : c.said) {
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"$ECHO", echo},
                                        std::pair<std::string, std::string>{"$LOGIN", login}})
        if (auto at = said.find(name); at != std::string::npos)
          said.replace(at, name.size(), value);
      std::string::size_type at = run->output.find(said, from);
      EXPECT_NE(at, std::string::npos) << "[" << said << "] not in\n" << run->output;
      if (at != std::string::npos) from = at + said.size();
    }
  }
}

}  // namespace
}  // namespace quorvane::test
