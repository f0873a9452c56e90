// The registry file: parsing, refusal of lines it cannot read, atomic rewrites.
#include "runtime/registry.hpp"
#include "support/test_support.hpp"

#include <quorvane/error.hpp>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

using runtime::ClassEntry;
using runtime::Registry;

TEST(Registry, ParsesClassesSettingsAndComments) {
  Registry r = Registry::parse(
      "# comment\n\nclass\tA.B\tid-1\t/lib/a.so\r\nsetting\tlogin.progid\tX.Login\n", "t");
  ASSERT_NE(r.find_class("A.B"), nullptr);
  EXPECT_EQ(r.find_class("A.B")->clsid, "id-1");
  EXPECT_EQ(r.find_class("A.B")->library, "/lib/a.so");
  EXPECT_EQ(r.setting("login.progid"), "X.Login");
  EXPECT_EQ(r.find_class("a.b"), nullptr) << "identifiers compare exactly";
  EXPECT_FALSE(r.setting("missing"));
}

TEST(Registry, RefusesLinesItCannotRead) {
  using namespace std::string_literals;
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
  EXPECT_EQ(back.to_text(), r.to_text());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(Registry, RefusesFieldsThatWouldBreakTheFormat) {
  Registry r;
  EXPECT_THROW(r.add_class("A\tB", ClassEntry{"id", "/lib/a.so"}), Error);
  EXPECT_THROW(r.add_class("A.B", ClassEntry{"id", "relative.so"}), Error);
  EXPECT_THROW(r.set_setting("k", "line\nbreak"), Error);
}

TEST(Registry, MissingFileIsEmpty) {
  TempDir dir;
  EXPECT_EQ(Registry::load((dir / "none").string()).find_class("A.B"), nullptr);
}

}  // namespace
}  // namespace quorvane::test
