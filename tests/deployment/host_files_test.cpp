// The files of the stand-in host hold password hashes, database passwords and business data:
// quorvane-host makes them, and the folders it needs, for their owner alone whatever the umask.
#include "directory/host_directory.hpp"
#include "directory/private_files.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <sys/stat.h>

#include <quorvane/error.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace quorvane::test {
namespace {

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path.string());
  return st.st_mode & 07777;
}

TEST(HostFiles, InitAndAccountAddMakeThemForTheirOwnerAloneWhateverTheUmask) {
  ScopedUmask open_umask(0);
  TempDir dir;
  const fs::path folder = dir / "new" / "host";
  const fs::path directory = folder / "host.db";
  ScopedEnv host("QUORVANE_HOST", directory.string());

  ToolRun init = run_tool("quorvane-host", {"init", "--demo", "--year", "2026", "--server", "s"});
  ASSERT_EQ(init.status, 0) << init.output;
  ToolRun add =
      run_tool("quorvane-host", {"account", "add", "002", "2026", "--sqlite",
                                 (folder / "account-002.db").string(), "--create-tables"});
  ASSERT_EQ(add.status, 0) << add.output;
  // SQLite's side files exist while a connection writes.
  db::Connection writer(host::sqlite_connection_string(directory.string(), false));
  writer.execute("UPDATE host_settings SET value = value");

  const std::vector<std::pair<fs::path, mode_t>> expected = {
      {dir / "new", 0700},
      {folder, 0700},
      {directory, 0600},
      {directory.string() + "-wal", 0600},
      {directory.string() + "-shm", 0600},
      {folder / "account-001-2026.db", 0600},
      {folder / "demo-login.xml", 0600},
      {folder / "account-002.db", 0600},
  };
  for (const auto& [path, mode] : expected)
    EXPECT_EQ(mode_of(path), mode) << path << std::oct << ": " << mode_of(path);
}

TEST(HostFiles, AFolderThatExistsKeepsItsMode) {
  ScopedUmask open_umask(0);
  TempDir dir;
  fs::create_directory(dir / "shared");
  chmod((dir / "shared").c_str(), 0755);
  host::create_private_folders((dir / "shared" / "host").string());
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir / "shared" / "host"), 0700u);
}

// Another user who made or could replace the directory's files would choose who logs in: they are
// trusted only when they and every folder above them belong to root or the caller, and no folder
// lets others write but a sticky one.
TEST(HostFiles, TheDirectoryIsTrustedOnlyWhenNoOtherUserCouldHaveMadeOrReplacedIt) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    std::optional<std::string> theirs;  // the suffix of the file given to another user
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the caller's files in a private folder", 0700, std::nullopt, true},
      {"the caller's files in a sticky folder others may write", 01777, std::nullopt, true},
      {"the caller's files in a folder others may write", 0777, std::nullopt, false},
      {"another user's file in a sticky folder", 01777, "", false},
      {"another user's file in a folder others may write", 0777, "", false},
      {"another user's file", 0700, "", false},
      {"another user's -wal", 0700, "-wal", false},
      {"another user's -journal", 0700, "-journal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && !other_user()) continue;  // the fault tests skip these with the reason
    TempDir dir;
    const fs::path folder = dir / "host";
    const std::string file = (folder / "host.db").string();
    host::create_private_folders(folder.string());
    host::create_private_file(file);
    if (c.theirs) {
      host::create_private_file(file + *c.theirs);
      give_to(*other_user(), file + *c.theirs);
    }
    chmod(folder.c_str(), c.folder_mode);
    try {
      host::require_private_database_file(file);
      EXPECT_TRUE(c.trusted) << "trusted";
    } catch (const Error& e) {
      EXPECT_FALSE(c.trusted) << e.what();
      EXPECT_EQ(e.code(), QV_E_UNSAFE_FILE) << e.what();
      EXPECT_EQ(e.source(), "Quorvane.Host");
      EXPECT_NE(e.description().find(file + c.theirs.value_or("")), std::string::npos)
          << e.description();
    }
  }
}

}  // namespace
}  // namespace quorvane::test
