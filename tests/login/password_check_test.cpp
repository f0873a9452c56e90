// The stand-in host's password check costs the same for an unknown user as for a known one: an
// unknown user is checked against a dummy hash made with the limits the directory's users have.
#include "directory/host_directory.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::test {
namespace {

std::string hash_of(const std::string& password, unsigned long long ops, size_t mem,
                    int algorithm) {
  // The library writes a zero-terminated string of at most this size, so the return value can be
  // built from the array. Each call draws a new salt, so hashing the same password twice gives
  // different strings.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), ops, mem, algorithm) != 0)
    throw std::runtime_error("crypto_pwhash_str_alg failed");
  return hash;
}

TEST(DummyPasswordHash, HasTheLimitsOfTheStoredHashAndIsMadeOnce) {
  // sodium_init returns 1 if it has already run and a negative number only on failure, so 0 and 1
  // both pass.
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    const char* what;
    unsigned long long ops;
    size_t mem;
    int algorithm;
    const char* prefix;
  };
  // The Argon2i case uses 3 passes, the fewest libsodium accepts for that algorithm, and 1 MiB of
  // memory.
  const std::vector<Case> cases = {
      {"the cheapest limits", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
       crypto_pwhash_ALG_ARGON2ID13, "$argon2id$"},
      {"the interactive limits", crypto_pwhash_OPSLIMIT_INTERACTIVE,
       crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13, "$argon2id$"},
      {"Argon2i", 3, 1 << 20, crypto_pwhash_ALG_ARGON2I13, "$argon2i$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = hash_of("口令", c.ops, c.mem, c.algorithm);
    const std::string& dummy = host::dummy_password_hash(stored);
    EXPECT_EQ(dummy.rfind(c.prefix, 0), 0u) << dummy;
    // 0 means that the dummy carries exactly these limits, so checking a password against it takes
    // the same work as against the stored hash.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(dummy.c_str(), c.ops, c.mem), 0) << dummy;
    EXPECT_NE(dummy, stored);
    EXPECT_NE(crypto_pwhash_str_verify(dummy.c_str(), "口令", std::string("口令").size()), 0);
    // Compares addresses: a stored hash of another password with equal limits must lead to the
    // same dummy object, not to a new one.
    EXPECT_EQ(&host::dummy_password_hash(hash_of("other", c.ops, c.mem, c.algorithm)), &dummy)
        << "one dummy for each set of limits";
  }
}

TEST(DummyPasswordHash, TakesTheInteractiveLimitsWithoutAStoredHash) {
  ASSERT_GE(sodium_init(), 0);
  // None of these texts yields usable limits; in the second, the memory figure is not a number.
  for (const std::string& stored :
       {std::string(), std::string("$argon2id$v=19$m=x,t=2,p=1$"), std::string("plain text")}) {
    SCOPED_TRACE(stored);
    const std::string& dummy = host::dummy_password_hash(stored);
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(dummy.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0)
        << dummy;
  }
}

}  // namespace
}  // namespace quorvane::test
