// The parts of the password hashes' text form that do not depend on the library computing them.
#include "password_hash.hpp"

#include <limits>
#include <vector>

namespace quorvane::host::password {

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    unsigned group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  size_t rest = bytes.size() - at;
  if (rest > 0) {
    unsigned group = (bytes[at] << 16) | (rest == 2 ? bytes[at + 1] << 8 : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    if (rest == 2) text += kAlphabet[(group >> 6) & 63];
  }
  return text;
}

std::string hash_text(const Limits& limits, std::span<const unsigned char> salt,
                      std::span<const unsigned char> hash) {
  return std::string(limits.algorithm == Algorithm::Argon2i ? "$argon2i" : "$argon2id") +
         "$v=19$m=" + std::to_string(limits.mem / 1024) + ",t=" + std::to_string(limits.ops) +
         ",p=1$" + base64(salt) + "$" + base64(hash);
}

unsigned random_below(unsigned bound) {
  // Rejecting the values above the last whole multiple of bound keeps every result equally likely.
  const unsigned limit =
      std::numeric_limits<unsigned>::max() - std::numeric_limits<unsigned>::max() % bound;
  for (;;) {
    unsigned char bytes[sizeof(unsigned)];
    random_bytes(bytes);
    unsigned value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    if (value < limit) return value % bound;
  }
}

}  // namespace quorvane::host::password
