// The files of the stand-in host hold password hashes, database passwords and business data:
// quorvane-host makes them, and the folders it needs, for their owner alone whatever the umask.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

// Sets the process's umask, which the tools it runs inherit, for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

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

  ToolRun init = run_tool("quorvane-host", {"init", "--year", "2026", "--server", "s"});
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

}  // namespace
}  // namespace quorvane::test
