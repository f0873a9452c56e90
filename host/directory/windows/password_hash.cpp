// Password hashes through libgcrypt's Argon2, which gives the bytes libsodium gives for the same
// password, salt and limits; the text form is read and written here.
#include "directory/password_hash.hpp"

#include <quorvane/error.hpp>

#include <windows.h>
// After windows.h, which declares the types they use.
#include <bcrypt.h>
#include <gcrypt.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::host::password {
namespace {

constexpr const char* kSource = "Quorvane.Host";

// Argon2's own bounds on a hash it verifies.
constexpr unsigned long kMinSaltBytes = 8;
constexpr unsigned long kMinHashBytes = 16;
constexpr unsigned long kMaxLanes = 0xFFFFFF;

void require_gcrypt() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    // Only the KDF is used: no keys to keep in locked memory.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  if (!ready) throw Error(QV_E_FAIL, kSource, "无法初始化密码库");
}

// The Argon2 hash of password: passes, memory in KiB, lanes; as many bytes as out holds. False
// when it cannot be computed, as for the empty password, which libgcrypt does not take.
bool argon2(Algorithm algorithm, std::string_view password, std::span<const unsigned char> salt,
            unsigned long passes, unsigned long kib, unsigned long lanes,
            std::span<unsigned char> out) {
  require_gcrypt();
  const unsigned long params[4] = {static_cast<unsigned long>(out.size()), passes, kib, lanes};
  gcry_kdf_hd_t handle = nullptr;
  int sub = algorithm == Algorithm::Argon2i ? GCRY_KDF_ARGON2I : GCRY_KDF_ARGON2ID;
  if (gcry_kdf_open(&handle, GCRY_KDF_ARGON2, sub, params, 4, password.data(), password.size(),
                    salt.data(), salt.size(), nullptr, 0, nullptr, 0) != 0)
    return false;
  bool ok =
      gcry_kdf_compute(handle, nullptr) == 0 && gcry_kdf_final(handle, out.size(), out.data()) == 0;
  gcry_kdf_close(handle);
  return ok;
}

// A hash text taken apart: algorithm, version, limits, salt and hash.
struct HashParts {
  Algorithm algorithm = Algorithm::Argon2id;
  unsigned long passes = 0;
  unsigned long kib = 0;
  unsigned long lanes = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A decimal number of at most 32 bits, without leading zeros.
  std::optional<unsigned long> number() {
    uint64_t value = 0;
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[at_++] - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    if (at_ == start || (text_[start] == '0' && at_ > start + 1)) return std::nullopt;
    return static_cast<unsigned long>(value);
  }

  // Standard base64 without padding, up to the next character outside its alphabet; the bits
  // left over must be fewer than a byte and zero.
  std::optional<std::vector<unsigned char>> base64() {
    std::vector<unsigned char> bytes;
    unsigned accumulated = 0;
    int bits = 0;
    for (; at_ < text_.size(); ++at_) {
      int value = sextet(text_[at_]);
      if (value < 0) break;
      accumulated = (accumulated << 6) | static_cast<unsigned>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push_back(static_cast<unsigned char>(accumulated >> bits));
        accumulated &= (1u << bits) - 1;
      }
    }
    if (bits > 4 || accumulated != 0) return std::nullopt;
    return bytes;
  }

  bool at_end() const { return at_ == text_.size(); }

 private:
  static int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::optional<HashParts> parse(std::string_view text) {
  Reader in(text);
  HashParts parts;
  if (in.literal("$argon2id$"))
    parts.algorithm = Algorithm::Argon2id;
  else if (in.literal("$argon2i$"))
    parts.algorithm = Algorithm::Argon2i;
  else
    return std::nullopt;
  std::optional<unsigned long> version, kib, passes, lanes;
  if (!in.literal("v=") || !(version = in.number()) || *version != 0x13) return std::nullopt;
  if (!in.literal("$m=") || !(kib = in.number())) return std::nullopt;
  if (!in.literal(",t=") || !(passes = in.number())) return std::nullopt;
  if (!in.literal(",p=") || !(lanes = in.number())) return std::nullopt;
  auto salt = in.literal("$") ? in.base64() : std::nullopt;
  if (!salt) return std::nullopt;
  auto hash = in.literal("$") ? in.base64() : std::nullopt;
  if (!hash || !in.at_end()) return std::nullopt;
  if (*passes < 1 || *lanes < 1 || *lanes > kMaxLanes || *kib < 8 * *lanes ||
      salt->size() < kMinSaltBytes || hash->size() < kMinHashBytes)
    return std::nullopt;
  parts.kib = *kib;
  parts.passes = *passes;
  parts.lanes = *lanes;
  parts.salt = std::move(*salt);
  parts.hash = std::move(*hash);
  return parts;
}

// Equal bytes, looked at in full whatever the first difference.
bool same_bytes(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::string hash_with_salt(std::string_view password, std::span<const unsigned char> salt,
                           const Limits& limits) {
  if (salt.size() != kSaltBytes) throw Error(QV_E_INVALID_ARGUMENT, kSource, "盐的长度不对");
  if (password.empty()) throw Error(QV_E_INVALID_ARGUMENT, kSource, "无法计算空密码的散列");
  if (limits.ops < kOpsMin || limits.ops > kOpsMax || limits.mem < kMemMin ||
      limits.mem / 1024 > UINT32_MAX)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "密码散列的计算强度超出范围");
  unsigned char out[kHashBytes];
  if (!argon2(limits.algorithm, password, salt, static_cast<unsigned long>(limits.ops),
              static_cast<unsigned long>(limits.mem / 1024), 1, out))
    throw Error(QV_E_OUT_OF_MEMORY, kSource, "无法计算密码散列：内存不足");
  std::string text = hash_text(limits, salt, out);
  SecureZeroMemory(out, sizeof out);
  return text;
}

std::string hash(std::string_view password, unsigned long long ops, size_t mem) {
  unsigned char salt[kSaltBytes];
  random_bytes(salt);
  return hash_with_salt(password, salt, {Algorithm::Argon2id, ops, mem});
}

bool verify(const std::string& hash_text, std::string_view password) {
  std::optional<HashParts> parts = parse(hash_text);
  if (!parts) return false;
  std::vector<unsigned char> computed(parts->hash.size());
  bool match = argon2(parts->algorithm, password, parts->salt, parts->passes, parts->kib,
                      parts->lanes, computed) &&
               same_bytes(computed, parts->hash);
  SecureZeroMemory(computed.data(), computed.size());
  return match;
}

void random_bytes(std::span<unsigned char> bytes) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw Error(QV_E_FAIL, kSource, "无法取得随机数");
}

}  // namespace quorvane::host::password
