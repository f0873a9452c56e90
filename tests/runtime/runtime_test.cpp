// The component runtime with real shared libraries: registration, creation, late-bound calls,
// refusal of files another user owns or could replace, and the unload answer.
#include "support/test_support.hpp"

#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

// Must equal the identifier in the echo library's class table, since creation goes by this text.
constexpr const char* kEcho = "Quorvane.Test.Echo";

// Returns 0 when nothing is thrown, so a test can expect 0 for success. Exceptions other than
// Error pass through and fail the test.
int32_t failure_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code();
  }
  return 0;
}

TEST(Runtime, RegisterCreateAndCallByName) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);

  std::vector<Variant> args = {Variant("北京"), Variant("华信")};
  Variant result = echo.invoke("Append", args);
  EXPECT_EQ(result.to_text(), "北京华信");
  // Append stores the joined text in its first argument and also returns it, so the change has to
  // travel back to the caller's vector along with the result.
  EXPECT_EQ(args[0].to_text(), "北京华信") << "text passed by reference comes back changed";
  EXPECT_EQ(args[1].to_text(), "华信");

  std::vector<Variant> flag = {Variant(true)};
  // Negate returns the old value, true, and leaves false in the argument. The type is checked too,
  // so a flag that came back as text or a number would fail.
  EXPECT_TRUE(echo.invoke("Negate", flag).to_bool());
  EXPECT_EQ(flag[0].type(), QV_VT_BOOL);
  EXPECT_FALSE(flag[0].to_bool());
}

// A typed call to a component of this platform passes every argument by reference: what the
// component wrote into one meant by value is not seen, as on a platform whose calls carry types.
TEST(Runtime, TypedCallGivesBackOnlyWhatIsMeantByReference) {
  struct Case {
    const char* method;
    std::vector<Variant> args;
    std::vector<Pass> passing;
    std::string result;
    std::vector<std::string> args_after;
  };
  const std::vector<Case> cases = {
      {"Append",
       {"前缀", "后缀"},
       {Pass::text_by_value, Pass::text_by_value},
       "前缀后缀",
       {"前缀", "后缀"}},
      {"Append",
       {"前缀", "后缀"},
       {Pass::text_by_ref, Pass::text_by_value},
       "前缀后缀",
       {"前缀后缀", "后缀"}},
      {"Append",
       {"前缀", "后缀"},
       {Pass::any_by_ref, Pass::any_by_ref},
       "前缀后缀",
       {"前缀后缀", "后缀"}},
      {"Negate", {true}, {Pass::bool_by_ref}, "True", {"False"}},
  };
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  for (const Case& c : cases) {
    std::vector<Variant> args = c.args;
    EXPECT_EQ(echo.invoke(c.method, args, c.passing).to_text(), c.result) << c.method;
    for (size_t i = 0; i < args.size(); ++i)
      EXPECT_EQ(args[i].to_text(), c.args_after[i]) << c.method << " argument " << i + 1;
  }
  std::vector<Variant> args = {Variant("前缀"), Variant("后缀")};
  const Pass one[] = {Pass::text_by_ref};
  EXPECT_EQ(failure_code([&] { echo.invoke("Append", args, one); }), QV_E_INVALID_ARGUMENT)
      << "a kind for every argument";
}

TEST(Runtime, FailureCarriesCodeSourceAndDescription) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  try {
    echo.invoke("Fail");
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 4242);
    EXPECT_EQ(e.source(), "Quorvane.Test.Echo");
    EXPECT_EQ(e.description(), "按要求失败");
  }
  // An unknown method is reported by the component at the time of the call, with a code of its
  // own.
  EXPECT_EQ(failure_code([&] { echo.invoke("NoSuchMethod"); }), QV_E_UNKNOWN_NAME);
}

TEST(Runtime, UnknownIdentifierAndUnregisteredClass) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  EXPECT_EQ(failure_code([] { CreateObject("Quorvane.Test.Missing"); }), QV_E_NOT_REGISTERED);

  qv_error error{};
  // Removes the registration and leaves the library file in place. Creation must then fail as for
  // a class that was never registered.
  ASSERT_EQ(qv_unregister_library(built_library("libquorvane-test-echo.so").c_str(), &error),
            QV_OK);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_NOT_REGISTERED);
}

TEST(Runtime, RegistryNamingAMissingLibraryFails) {
  TestRegistry registry(std::vector<std::string>{});
  TempDir dir;
  qv_error error{};
  std::string gone = (dir / "libgone.so").string();
  // Registration accepts a path where no file exists. The failure comes only when an object is
  // created, and as a load failure, not as an unsafe file.
  ASSERT_EQ(
      qv_registry_add_class(kEcho, "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", gone.c_str(), &error),
      QV_OK);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_LOAD_FAILED);
}

// Copies the echo library into folder and registers the copy.
std::string install_copy(const fs::path& folder) {
  // Tests change the modes of this copy, so the built library that other tests load stays as it
  // is.
  fs::path copy = folder / "libquorvane-test-echo-copy.so";
  fs::copy_file(built_library("libquorvane-test-echo.so"), copy,
                fs::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  qv_error error{};
  check(qv_registry_add_class(kEcho, "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", copy.c_str(), &error),
        error);
  return copy.string();
}

TEST(Runtime, RefusesLibrariesOthersCanWrite) {
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
  };
  // The first two cases open the file and the last two the folder. Writing to the folder is enough
  // to replace a library whose own mode is sound.
  const std::vector<Case> cases = {
      {"world-writable file", 0755, 0757},
      {"group-writable file", 0755, 0775},
      {"world-writable folder", 0777, 0755},
      {"world-writable folder with the sticky bit, file ours", 01777, 0755},
  };
  for (const Case& c : cases) {
    TestRegistry registry(std::vector<std::string>{});
    TempDir dir;
    fs::path folder = dir / "lib";
    fs::create_directory(folder);
    // The copy is registered while its modes are still sound and opened up afterwards, so the
    // refusal has to come from a check made at creation.
    std::string copy = install_copy(folder);
    chmod(copy.c_str(), c.file_mode);
    chmod(folder.c_str(), c.folder_mode);
    // Sticky folder 01777 with file 0755 gives true, because others cannot remove or rename our
    // file there, and code 0 is expected. Folder 0777 lacks the bit, so the same file is refused.
    bool sticky_and_ours = (c.folder_mode & S_ISVTX) && !(c.file_mode & 022);
    int32_t code = failure_code([] { CreateObject(kEcho); });
    EXPECT_EQ(code, sticky_and_ours ? 0 : QV_E_UNSAFE_FILE) << c.what;
  }
}

TEST(Runtime, RefusesARegistryOthersCanWrite) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  // The library remains sound, so the refusal can only come from the registry's own mode.
  chmod(registry.path().c_str(), 0666);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_UNSAFE_FILE);
}

// A scratch tree for the trust cases, reachable by the other user: "lib" holds a sound copy of
// the echo library.
class TrustTree {
 public:
  // folder() uses dir_, and put_library() needs the finished lib_, so the members must stay
  // declared in the order dir_, lib_, library_.
  TrustTree() : lib_(folder("lib", 0755)), library_(put_library(lib_)) {
    chmod(dir_.path().c_str(), 0755);
  }

  fs::path folder(const std::string& name, mode_t mode) {
    fs::path path = dir_ / name;
    fs::create_directories(path);
    // Set after creation so that the umask cannot take away the write bits a case asks for.
    chmod(path.c_str(), mode);
    return path;
  }
  static fs::path put_library(const fs::path& folder) {
    fs::path copy = folder / "libquorvane-test-echo-copy.so";
    // Without an overwrite option copy_file throws if the name is taken, so a folder can receive
    // one copy only.
    fs::copy_file(built_library("libquorvane-test-echo.so"), copy);
    chmod(copy.c_str(), 0755);
    return copy;
  }
  static fs::path link(const fs::path& at, const std::string& target) {
    // create_symlink takes the target first, the reverse of this helper. The target is stored as
    // given, and a relative one is resolved from the folder that holds the link.
    fs::create_symlink(target, at);
    return at;
  }
  const fs::path& lib() const noexcept { return lib_; }
  const fs::path& library() const noexcept { return library_; }

 private:
  TempDir dir_;
  fs::path lib_;
  fs::path library_;
};

// What a case registers, and the entry the refusal names (empty: the library is sound).
struct Arranged {
  fs::path registered;
  fs::path refused_for;
};

// Linux lists each mapped file here by its resolved path, so callers should pass a canonical path;
// the path of a link would not be found.
bool mapped_in_this_process(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(file.string()) != std::string::npos) return true;
  return false;
}

struct LibraryCase {
  const char* what;
  // Gets a fresh tree, arranges it and returns what to register. Ownership is handed over last,
  // once everything inside is in place.
  std::function<Arranged(TrustTree&, const OtherUser&)> arrange;
};

// Registers what each case arranges and creates the object: a sound library loads, any other is
// refused before it is mapped, with a description that names the entry at fault.
void expect_library_trust(const std::vector<LibraryCase>& cases, const OtherUser& other) {
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a registry and a tree of its own, so modes and owners changed by one cannot
    // affect the next.
    TestRegistry registry(std::vector<std::string>{});
    TrustTree tree;
    Arranged arranged = c.arrange(tree, other);
    qv_error error{};
    check(qv_registry_add_class(kEcho, "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9",
                                arranged.registered.c_str(), &error),
          error);
    // An empty refused_for marks a case that must load. These cases guard against checks so strict
    // that they turn away sound links.
    if (arranged.refused_for.empty()) {
      EXPECT_TRUE(CreateObject(kEcho));
      continue;
    }
    try {
      CreateObject(kEcho);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), QV_E_UNSAFE_FILE) << e.what();
      // The code alone would also fit a refusal for the wrong reason, so the description has to
      // contain the path of the entry at fault.
      EXPECT_NE(e.description().find(arranged.refused_for.string()), std::string::npos)
          << e.description();
    }
    // canonical() follows the links to the real library, the path under which it would be mapped.
    // Loading runs constructors, so a check made after the load would come too late.
    EXPECT_FALSE(mapped_in_this_process(fs::canonical(arranged.registered)))
        << "the library's constructors ran before the refusal";
  }
}

TEST(Runtime, FollowsLinksOnlyThroughFoldersOthersCannotWrite) {
  const std::vector<LibraryCase> cases = {
      {"a link in a folder others can write, to a sound library",
       [](TrustTree& t, const OtherUser&) {
         fs::path open = t.folder("open", 0777);
         // The library and its folder are sound; the folder holding the link is at fault, because
         // others could point the link elsewhere.
         return Arranged{TrustTree::link(open / "link.so", t.library().string()), open};
       }},
      {"a chain whose middle link lies in a folder others can write",
       [](TrustTree& t, const OtherUser&) {
         fs::path open = t.folder("open", 0777);
         fs::path links = t.folder("links", 0755);
         TrustTree::link(open / "b.so", t.library().string());
         // links/a.so leads to open/b.so and from there to the library. Both ends lie in sound
         // folders, so checking only the registered path and the final file would miss the middle
         // one.
         return Arranged{TrustTree::link(links / "a.so", "../open/b.so"), open};
       }},
      {"a chain of relative links through sound folders",
       [](TrustTree& t, const OtherUser&) {
         fs::path links = t.folder("links", 0755);
         TrustTree::link(links / "b.so", "../lib/" + t.library().filename().string());
         // a.so leads to b.so beside it, and b.so to ../lib, each read from the folder "links".
         // The empty second member says that the chain must load.
         return Arranged{TrustTree::link(links / "a.so", "b.so"), {}};
       }},
      {"a sticky folder holding our link to a sound library",
       [](TrustTree& t, const OtherUser&) {
         fs::path sticky = t.folder("sticky", 01777);
         // Others can add entries here but cannot replace our link, so it is accepted.
         return Arranged{TrustTree::link(sticky / "link.so", t.library().string()), {}};
       }},
  };
  // None of these cases uses the other user, so our own ids fill the parameter and the test runs
  // without a second account.
  expect_library_trust(cases, OtherUser{geteuid(), getegid()});
}

TEST(Runtime, LoadsNoLibraryAnotherUserCouldReplace) {
  const std::optional<OtherUser> other = other_user();
  if (!other) GTEST_SKIP() << kNeedsOtherUser;
  const std::vector<LibraryCase> cases = {
      {"a library another user owns",
       [](TrustTree& t, const OtherUser& other) {
         give_to(other, t.library());
         return Arranged{t.library(), t.library()};
       }},
      {"its folder another user owns",
       [](TrustTree& t, const OtherUser& other) {
         give_to(other, t.lib());
         return Arranged{t.library(), t.lib()};
       }},
      {"a folder further up another user owns",
       [](TrustTree& t, const OtherUser& other) {
         // The library and the folder "lib" are ours and only the folder above them changes hands.
         // Its owner could rename "lib" and put another in its place, so every folder on the way
         // up counts.
         fs::path upper = t.folder("upper", 0755);
         fs::path library = TrustTree::put_library(t.folder("upper/lib", 0755));
         give_to(other, upper);
         return Arranged{library, upper};
       }},
      {"a link in a folder another user owns, to a sound library",
       [](TrustTree& t, const OtherUser& other) {
         fs::path theirs = t.folder("theirs", 0755);
         TrustTree::link(theirs / "link.so", "../lib/" + t.library().filename().string());
         give_to(other, theirs);
         return Arranged{theirs / "link.so", theirs};
       }},
      {"a sticky folder holding another user's link to a sound library",
       [](TrustTree& t, const OtherUser& other) {
         fs::path link =
             TrustTree::link(t.folder("sticky", 01777) / "link.so", t.library().string());
         // Changes the owner of the link, not of the library it points to. The owner of a link in
         // a sticky folder can replace it, so the refusal names the link.
         give_to(other, link);
         return Arranged{link, link};
       }},
      {"a sticky folder holding another user's library",
       [](TrustTree& t, const OtherUser& other) {
         fs::path library = TrustTree::put_library(t.folder("sticky", 01777));
         give_to(other, library);
         return Arranged{library, library};
       }},
  };
  expect_library_trust(cases, *other);
}

// Reads the registry at path and expects a refusal that names refused_for.
void expect_registry_refused(const fs::path& path, const fs::path& refused_for) {
  // Creating an object makes the runtime read the registry, here through the path under test
  // instead of the one TestRegistry set up.
  ScopedEnv env("QUORVANE_REGISTRY", path.string());
  try {
    CreateObject(kEcho);
    ADD_FAILURE() << "the registry was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_UNSAFE_FILE) << e.what();
    EXPECT_NE(e.description().find(refused_for.string()), std::string::npos) << e.description();
  }
}

TEST(Runtime, RefusesARegistryReadThroughALinkOthersCanReplace) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  TrustTree tree;
  fs::path open = tree.folder("open", 0777);
  // The registry behind the link is sound and lists the class, so without a check of the link's
  // folder the object would be created.
  expect_registry_refused(TrustTree::link(open / "registry", registry.path().string()), open);
}

TEST(Runtime, RefusesARegistryAnotherUserCouldReplace) {
  const std::optional<OtherUser> other = other_user();
  if (!other) GTEST_SKIP() << kNeedsOtherUser;
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "its folder another user owns" : "a registry another user owns");
    // Set up anew in each round, because the previous round gave away its file or folder.
    TestRegistry registry({"libquorvane-test-echo.so"});
    fs::path given = folder ? registry.path().parent_path() : registry.path();
    give_to(*other, given);
    expect_registry_refused(registry.path(), given);
  }
}

TEST(Runtime, RefusesRelativeLibraryPaths) {
  TestRegistry registry(std::vector<std::string>{});
  // Written straight into the file because Registry::add_class refuses a relative path. The
  // runtime has to check again when it reads a line that did not come through it.
  std::ofstream(registry.path()) << "class\t" << kEcho << "\tx\tlib/libquorvane-test-echo.so\n";
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_UNSAFE_FILE);
}

TEST(Runtime, CannotUnloadWhileAnObjectLives) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  // dlopen of a loaded library returns the same instance the runtime uses.
  void* handle = dlopen(built_library("libquorvane-test-echo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a null handle for a library that is not loaded, so this also shows that the
  // runtime has it in memory already.
  ASSERT_NE(handle, nullptr);
  auto can_unload = reinterpret_cast<qv_can_unload_now_fn>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);

  EXPECT_EQ(can_unload(), QV_S_FALSE);
  // Copying an Object adds a reference to the same instance and creates no second one. The library
  // may answer QV_OK only after the last reference is gone.
  Object second = echo;
  echo.reset();
  EXPECT_EQ(can_unload(), QV_S_FALSE) << "a second reference keeps the object alive";
  second.reset();
  EXPECT_EQ(can_unload(), QV_OK);
  // Gives back the reference that dlopen added, which counts even with RTLD_NOLOAD.
  dlclose(handle);
}

TEST(Runtime, QueryInterfaceOffersOnlyWhatTheObjectHas) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  // Asking for the object's basic interface must return the same pointer. An interface it lacks is
  // an error, not an empty result.
  EXPECT_EQ(echo.query(QV_IID_OBJECT).get(), echo.get());
  EXPECT_EQ(failure_code([&] { echo.query("Quorvane._Interface"); }), QV_E_NO_INTERFACE);
}

}  // namespace
}  // namespace quorvane::test
