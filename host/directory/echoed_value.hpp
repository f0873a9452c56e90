// A caller's value as the stand-in host's refusal texts repeat it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::host {

// The most characters of a caller's value a refusal text repeats.
inline constexpr size_t kEchoedCharacters = 64;

// value as valid UTF-8, each maximal ill-formed subsequence replaced by U+FFFD, cut after
// kEchoedCharacters characters with "…" added when it is longer. A refusal text built from it
// is valid UTF-8 and short, whatever the caller sent.
std::string echoed_value(std::string_view value);

}  // namespace quorvane::host
