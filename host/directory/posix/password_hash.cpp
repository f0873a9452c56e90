// Password hashes through libsodium.
#include "directory/password_hash.hpp"

#include <quorvane/error.hpp>

#include <sodium.h>

namespace quorvane::host::password {
namespace {

// The header repeats these numbers so that it needs no sodium.h; the build stops here if one of
// them differs from the library's.
static_assert(kOpsInteractive == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(kMemInteractive == crypto_pwhash_MEMLIMIT_INTERACTIVE);
static_assert(kOpsModerate == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(kMemModerate == crypto_pwhash_MEMLIMIT_MODERATE);
static_assert(kOpsMin == crypto_pwhash_OPSLIMIT_MIN);
static_assert(kMemMin == crypto_pwhash_MEMLIMIT_MIN);
static_assert(kOpsMax == crypto_pwhash_OPSLIMIT_MAX);
static_assert(kMemMax == crypto_pwhash_MEMLIMIT_MAX);
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);

constexpr const char* kSource = "Quorvane.Host";

// sodium_init returns 1 when the library is already set up, so every function below can call this
// first at little cost.
void require_sodium() {
  if (sodium_init() < 0) throw Error(QV_E_FAIL, kSource, "无法初始化密码库");
}

}  // namespace

std::string hash(std::string_view password, unsigned long long ops, size_t mem) {
  require_sodium();
  char text[crypto_pwhash_STRBYTES];
  // Picks the random salt itself and writes a zero-terminated text holding salt, limits and hash,
  // so nothing else need be stored to verify it.
  if (crypto_pwhash_str(text, password.data(), password.size(), ops, mem) != 0)
    throw Error(QV_E_OUT_OF_MEMORY, kSource, "无法计算密码散列：内存不足");
  return text;
}

std::string hash_with_salt(std::string_view password, std::span<const unsigned char> salt,
                           const Limits& limits) {
  require_sodium();
  // crypto_pwhash takes the salt as a bare pointer and reads kSaltBytes from it, so a shorter one
  // would be read past its end.
  if (salt.size() != kSaltBytes) throw Error(QV_E_INVALID_ARGUMENT, kSource, "盐的长度不对");
  unsigned char out[kHashBytes];
  int algorithm = limits.algorithm == Algorithm::Argon2i ? crypto_pwhash_ALG_ARGON2I13
                                                         : crypto_pwhash_ALG_ARGON2ID13;
  if (crypto_pwhash(out, sizeof out, password.data(), password.size(), salt.data(), limits.ops,
                    limits.mem, algorithm) != 0)
    throw Error(QV_E_OUT_OF_MEMORY, kSource, "无法计算密码散列：内存不足");
  return hash_text(limits, salt, out);
}

bool verify(const std::string& hash_text, std::string_view password) {
  require_sodium();
  // Algorithm and limits are read from the text itself, so hashes made at different costs verify
  // side by side.
  return crypto_pwhash_str_verify(hash_text.c_str(), password.data(), password.size()) == 0;
}

void random_bytes(std::span<unsigned char> bytes) {
  require_sodium();
  randombytes_buf(bytes.data(), bytes.size());
}

}  // namespace quorvane::host::password
