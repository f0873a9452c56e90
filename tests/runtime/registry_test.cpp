// The registry file: parsing, refusal of lines it cannot read, atomic rewrites that trust only
// folders root or the writer controls and never follow a link planted beside the file.
#include "runtime/linux/registry.hpp"
#include "support/test_support.hpp"

#include <quorvane/component.h>
#include <quorvane/error.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

using runtime::ClassEntry;
using runtime::Registry;

TEST(Registry, ParsesClassesSettingsAndComments) {
  // The comment and the blank line are skipped. The class line ends in CRLF, and its carriage
  // return must not become part of the library path.
  Registry r = Registry::parse(
      "# comment\n\nclass\tA.B\tid-1\t/lib/a.so\r\nsetting\tlogin.progid\tX.Login\n", "t");
  // ASSERT rather than EXPECT, because the next lines dereference the result.
  ASSERT_NE(r.find_class("A.B"), nullptr);
  EXPECT_EQ(r.find_class("A.B")->clsid, "id-1");
  EXPECT_EQ(r.find_class("A.B")->library, "/lib/a.so");
  EXPECT_EQ(r.setting("login.progid"), "X.Login");
  EXPECT_EQ(r.find_class("a.b"), nullptr) << "identifiers compare exactly";
  EXPECT_FALSE(r.setting("missing"));
}

// A rewrite keeps every line it does not change, comments and blank lines included, in its place;
// a changed entry stays where it stood, a new one goes at the end, a removed one goes. What is
// written reads back to the same text, also for a comment ending in carriage returns.
TEST(Registry, ARewriteKeepsTheLinesItDoesNotChange) {
  using namespace std::string_literals;
  Registry r = Registry::parse(
      "# site notes\r\r\n\nclass\tA.B\tid-1\t/lib/a.so\nsetting\tsite.note\tkept\n"
      "class\tC.D\tid-3\t/lib/c.so\n# end \0\r\n"s,
      "t");
  r.add_class("A.B", ClassEntry{"id-2", "/lib/b.so"});
  r.remove_class("C.D");
  r.set_setting("login.progid", "X.Login");
  const std::string expected =
      "# site notes\n\nclass\tA.B\tid-2\t/lib/b.so\nsetting\tsite.note\tkept\n# end \0\n"
      "setting\tlogin.progid\tX.Login\n"s;
  EXPECT_EQ(r.to_text(), expected);
  EXPECT_EQ(Registry::parse(r.to_text(), "t").to_text(), expected);
}

TEST(Registry, RefusesLinesItCannotRead) {
  using namespace std::string_literals;
  // A class line needs three filled fields after its keyword, separated by tabs. In
  // "/lib/a.s\r\r\n" only the last carriage return belongs to the line end, so the first is left
  // in the field. The final s suffix builds a std::string of the full length; a plain literal
  // would be cut at the NUL.
  const std::vector<std::string> refused = {
      "class\tA.B\tid\n", "class\tA.B\t\t/lib/a.so\n", "klass\tA\tB\tC\n", "setting\t\tv\n",
      "class A.B id /lib/a.so\n",
      // A carriage return or NUL in a field, which the registry could not write back.
      "class\tA\tB\t/lib/a.s\r\r\n", "setting\tk\tv\rw\n", "setting\tk\0j\tv\n"s};
  for (const std::string& text : refused) {
    try {
      Registry::parse(text, "t");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), QV_E_REGISTRY) << text;
    }
  }
}

TEST(Registry, RoundTripsThroughItsFile) {
  TempDir dir;
  std::string path = (dir / "registry").string();
  Registry r;
  r.add_class("A.B", ClassEntry{"id-1", "/lib/a.so"});
  r.set_setting("login.progid", "X.Login");
  r.save(path);
  Registry back = Registry::load(path);
  // Comparing the written form covers the classes and the settings at once.
  EXPECT_EQ(back.to_text(), r.to_text());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(Registry, RefusesFieldsThatWouldBreakTheFormat) {
  Registry r;
  // A tab would split the identifier into two fields, and the line break below would start a new
  // line, so neither could be read back as it was set.
  EXPECT_THROW(r.add_class("A\tB", ClassEntry{"id", "/lib/a.so"}), Error);
  EXPECT_THROW(r.add_class("A.B", ClassEntry{"id", "relative.so"}), Error);
  EXPECT_THROW(r.set_setting("k", "line\nbreak"), Error);
}

TEST(Registry, MissingFileIsEmpty) {
  TempDir dir;
  // A missing file is not an error, which lets the first writer start from an empty registry.
  EXPECT_EQ(Registry::load((dir / "none").string()).find_class("A.B"), nullptr);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts files, folders and links alike, so a lock or temporary file left behind shows up as well.
size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Sets a setting in the registry at path through the runtime, as a registering library writes its
// classes; returns the failure, if any.
std::optional<Error> write_setting(const fs::path& path) {
  // The C function takes no path; it finds the registry through this variable, which is set only
  // for the length of the call.
  ScopedEnv env("QUORVANE_REGISTRY", path.string());
  qv_error error{};
  if (qv_registry_set_setting("login.progid", "X.Login", &error) == QV_OK) return std::nullopt;
  return Error::take(error);
}

// refused_for is the entry that has to be named as the cause. It may be a folder or the lock file
// instead of the registry itself.
void expect_refused(const fs::path& path, const fs::path& refused_for) {
  std::optional<Error> failure = write_setting(path);
  // Leaves only this helper on failure, before the empty optional would be dereferenced; the
  // calling test goes on.
  ASSERT_TRUE(failure) << "written";
  EXPECT_EQ(failure->code(), QV_E_UNSAFE_FILE) << failure->what();
  EXPECT_NE(failure->description().find(refused_for.string()), std::string::npos)
      << failure->description();
}

TEST(RegistryWriting, RefusesAFolderOthersCanWriteEvenBeforeTheFileExists) {
  TempDir dir;
  fs::path open = dir / "open";
  fs::create_directory(open);
  // The mode is set separately because the umask would normally remove write bits from a folder as
  // it is created.
  chmod(open.c_str(), 0777);
  expect_refused(open / "registry", open);
  // The folder "quorvane" does not exist yet, so the existing folder above it decides, and the
  // refusal names that one.
  expect_refused(open / "quorvane" / "registry", open);
  EXPECT_EQ(entries_in(open), 0u) << "nothing is created in a folder others can write";
}

TEST(RegistryWriting, RefusesWhatAnotherUserOwns) {
  const std::optional<OtherUser> other = other_user();
  if (!other) GTEST_SKIP() << kNeedsOtherUser;
  {
    SCOPED_TRACE("a folder another user owns, the registry not there yet");
    TempDir dir;
    give_to(*other, dir.path());
    expect_refused(dir / "registry", dir.path());
    EXPECT_EQ(entries_in(dir.path()), 0u);
  }
  {
    SCOPED_TRACE("a registry another user owns");
    TempDir dir;
    // Here the folder is still ours and only the file belongs to the other user, so the file's own
    // owner has to be checked.
    std::ofstream(dir / "registry") << "setting\tlogin.progid\tTheirs.Login\n";
    give_to(*other, dir / "registry");
    expect_refused(dir / "registry", dir / "registry");
    EXPECT_EQ(read_text(dir / "registry"), "setting\tlogin.progid\tTheirs.Login\n");
  }
}

// The user who can write the registry's folder prepares links where a writer would put its lock
// and its temporary file, hoping that root's writer follows them.
TEST(RegistryWriting, LinksAnotherUserPlantedChangeNothing) {
  const std::optional<OtherUser> other = other_user();
  if (!other) GTEST_SKIP() << kNeedsOtherUser;
  TempDir dir;
  // Lets the other user pass through to the folder prepared below.
  chmod(dir.path().c_str(), 0755);
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "untouched";
  // Only the writer's own user can change the file, so altered content would mean that the writer
  // went through the link.
  chmod(victim.c_str(), 0600);
  fs::path theirs = dir / "theirs";
  fs::create_directory(theirs);
  give_to(*other, theirs);
  fs::path registry = theirs / "registry";
  // The writer runs in this process, so getpid() gives the number that a name built from the
  // process id would carry.
  run_as(*other,
         {"ln", "-s", victim.string(), registry.string() + ".tmp." + std::to_string(getpid())});
  // Points at a name that does not exist: opening the lock through the link with permission to
  // create would make the file "created".
  run_as(*other, {"ln", "-s", (dir / "created").string(), registry.string() + ".lock"});

  expect_refused(registry, theirs);
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_FALSE(fs::exists(dir / "created"));
  EXPECT_FALSE(fs::exists(registry));
}

// A sticky folder such as /tmp may hold the registry, but another user may leave files in it: a
// lock file of theirs is not one the writer waits on.
TEST(RegistryWriting, RefusesALockFileAnotherUserLeftInAStickyFolder) {
  const std::optional<OtherUser> other = other_user();
  if (!other) GTEST_SKIP() << kNeedsOtherUser;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  fs::path sticky = dir / "sticky";
  fs::create_directory(sticky);
  // With the sticky bit anyone may add a file, but other users cannot remove or rename ours. The
  // folder passes, and the refusal must name the lock.
  chmod(sticky.c_str(), 01777);
  fs::path lock = sticky / "registry.lock";
  run_as(*other, {"touch", lock.string()});

  expect_refused(sticky / "registry", lock);
  EXPECT_FALSE(fs::exists(sticky / "registry"));
}

TEST(RegistryWriting, NeverFollowsALinkBesideTheFile) {
  TempDir dir;
  fs::path registry = dir / "registry";
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "untouched";
  {
    SCOPED_TRACE("a link where a predictable temporary file would go");
    // This write has to succeed in spite of the link: the temporary file must go elsewhere or be
    // made without following it.
    fs::create_symlink(victim, registry.string() + ".tmp." + std::to_string(getpid()));
    std::optional<Error> failure = write_setting(registry);
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(read_text(victim), "untouched");
    // symlink_status looks at the entry itself, so a registry that had become a link would fail
    // here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(registry)));
    EXPECT_EQ(Registry::load(registry.string()).setting("login.progid"), "X.Login");
  }
  {
    SCOPED_TRACE("a link at the lock file's name");
    fs::path lock = registry.string() + ".lock";
    // Clears a lock the first part may have left, since create_symlink fails on a name already
    // taken. Nothing happens when there is none.
    fs::remove(lock);
    fs::create_symlink(dir / "created", lock);
    // The link is our own and is still refused: ownership does not make a link acceptable as the
    // lock.
    expect_refused(registry, lock);
    EXPECT_FALSE(fs::exists(dir / "created"));
  }
}

TEST(RegistryWriting, CreatesMissingFoldersNoOneElseCanWrite) {
  TempDir dir;
  fs::path registry = dir / "config" / "quorvane" / "registry";
  {
    // With no umask to remove write bits, the modes checked below come from the writer's own
    // choice.
    ScopedUmask open_mask(0);
    std::optional<Error> failure = write_setting(registry);
    ASSERT_FALSE(failure) << failure->what();
  }
  for (const fs::path& made : {dir / "config", dir / "config" / "quorvane", registry}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    // 022 covers writing by the group and by others: 0755 & 022 is 0, while 0775 & 022 leaves 020.
    EXPECT_EQ(st.st_mode & 022, 0u) << made << " can be written by others";
  }
  EXPECT_EQ(Registry::load(registry.string()).setting("login.progid"), "X.Login")
      << "the runtime reads what it wrote";
}

}  // namespace
}  // namespace quorvane::test
