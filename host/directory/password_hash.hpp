// Password hashes in crypto_pwhash_str's text form,
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt, base64>$<hash, base64>", whichever library
// computes them on the platform: one host directory serves both builds.
#pragma once

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::host::password {

enum class Algorithm { Argon2id, Argon2i };

// How hard a hash is to compute: passes over memory, and memory in bytes (written in KiB).
struct Limits {
  Algorithm algorithm = Algorithm::Argon2id;
  unsigned long long ops = 0;
  size_t mem = 0;
  auto operator<=>(const Limits&) const = default;
};

// libsodium's limits for crypto_pwhash_str (its generic, Argon2id ones).
inline constexpr unsigned long long kOpsInteractive = 2;
inline constexpr size_t kMemInteractive = 67108864;
inline constexpr unsigned long long kOpsModerate = 3;
inline constexpr size_t kMemModerate = 268435456;
inline constexpr unsigned long long kOpsMin = 1;
inline constexpr size_t kMemMin = 8192;
inline constexpr unsigned long long kOpsMax = 4294967295ULL;
inline constexpr unsigned long long kMemMax = 4398046510080ULL;

inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kHashBytes = 32;

// A new Argon2id hash of password with a random salt. Throws Error when it cannot be computed;
// on Windows that is also so for the empty password, which libgcrypt does not take (so there an
// empty password never verifies either).
std::string hash(std::string_view password, unsigned long long ops, size_t mem);

// The hash text of password with this salt of kSaltBytes bytes and these limits.
std::string hash_with_salt(std::string_view password, std::span<const unsigned char> salt,
                           const Limits& limits);

// True when hash_text is a hash of password; false for any other password and for a text that is
// no hash. The comparison takes the same time wherever the bytes differ.
bool verify(const std::string& hash_text, std::string_view password);

// Fills bytes from the system's source of cryptographic randomness. Throws Error when it fails.
void random_bytes(std::span<unsigned char> bytes);

// A uniformly chosen number below bound (> 0), from random_bytes.
unsigned random_below(unsigned bound);

// Standard base64 without padding, as the hash text writes salt and hash.
std::string base64(std::span<const unsigned char> bytes);

// The hash text of these limits, salt and hash; the algorithm's name, version 19 and p=1.
std::string hash_text(const Limits& limits, std::span<const unsigned char> salt,
                      std::span<const unsigned char> hash);

}  // namespace quorvane::host::password
