// The component runtime with real shared libraries: registration, creation, late-bound calls,
// refusal of files others can write, and the unload answer.
#include "support/test_support.hpp"

#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

constexpr const char* kEcho = "Quorvane.Test.Echo";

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
  EXPECT_EQ(args[0].to_text(), "北京华信") << "text passed by reference comes back changed";
  EXPECT_EQ(args[1].to_text(), "华信");

  std::vector<Variant> flag = {Variant(true)};
  EXPECT_TRUE(echo.invoke("Negate", flag).to_bool());
  EXPECT_EQ(flag[0].type(), QV_VT_BOOL);
  EXPECT_FALSE(flag[0].to_bool());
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
  EXPECT_EQ(failure_code([&] { echo.invoke("NoSuchMethod"); }), QV_E_UNKNOWN_NAME);
}

TEST(Runtime, UnknownIdentifierAndUnregisteredClass) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  EXPECT_EQ(failure_code([] { CreateObject("Quorvane.Test.Missing"); }), QV_E_NOT_REGISTERED);

  qv_error error{};
  ASSERT_EQ(qv_unregister_library(built_library("libquorvane-test-echo.so").c_str(), &error),
            QV_OK);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_NOT_REGISTERED);
}

TEST(Runtime, RegistryNamingAMissingLibraryFails) {
  TestRegistry registry(std::vector<std::string>{});
  TempDir dir;
  qv_error error{};
  std::string gone = (dir / "libgone.so").string();
  ASSERT_EQ(
      qv_registry_add_class(kEcho, "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", gone.c_str(), &error),
      QV_OK);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_LOAD_FAILED);
}

// Copies the echo library into folder and registers the copy.
std::string install_copy(const fs::path& folder) {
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
    std::string copy = install_copy(folder);
    chmod(copy.c_str(), c.file_mode);
    chmod(folder.c_str(), c.folder_mode);
    bool sticky_and_ours = (c.folder_mode & S_ISVTX) && !(c.file_mode & 022);
    int32_t code = failure_code([] { CreateObject(kEcho); });
    EXPECT_EQ(code, sticky_and_ours ? 0 : QV_E_UNSAFE_FILE) << c.what;
  }
}

TEST(Runtime, RefusesARegistryOthersCanWrite) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  chmod(registry.path().c_str(), 0666);
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_UNSAFE_FILE);
}

TEST(Runtime, RefusesRelativeLibraryPaths) {
  TestRegistry registry(std::vector<std::string>{});
  std::ofstream(registry.path()) << "class\t" << kEcho << "\tx\tlib/libquorvane-test-echo.so\n";
  EXPECT_EQ(failure_code([] { CreateObject(kEcho); }), QV_E_UNSAFE_FILE);
}

TEST(Runtime, CannotUnloadWhileAnObjectLives) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  // dlopen of a loaded library returns the same instance the runtime uses.
  void* handle = dlopen(built_library("libquorvane-test-echo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto can_unload = reinterpret_cast<qv_can_unload_now_fn>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);

  EXPECT_EQ(can_unload(), QV_S_FALSE);
  Object second = echo;
  echo.reset();
  EXPECT_EQ(can_unload(), QV_S_FALSE) << "a second reference keeps the object alive";
  second.reset();
  EXPECT_EQ(can_unload(), QV_OK);
  dlclose(handle);
}

TEST(Runtime, QueryInterfaceOffersOnlyWhatTheObjectHas) {
  TestRegistry registry({"libquorvane-test-echo.so"});
  Object echo = CreateObject(kEcho);
  EXPECT_EQ(echo.query(QV_IID_OBJECT).get(), echo.get());
  EXPECT_EQ(failure_code([&] { echo.query("Quorvane._Interface"); }), QV_E_NO_INTERFACE);
}

}  // namespace
}  // namespace quorvane::test
