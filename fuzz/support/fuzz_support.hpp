// What the fuzz targets share: checks that end the run with a report, and a strict XML reader that
// shares no code with the component.
//
// Thread-safety: a fuzz target runs its inputs one after the other on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::fuzz {

// Prints what was broken and aborts, so that libFuzzer records the input as a finding.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

inline void Check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Fail(what, detail);
}

// The input as text, bytes unchanged.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every occurrence of separator.
std::vector<std::string> Split(std::string_view text, char separator);

// An element as libxml2 reads it: a reader that refuses what XML 1.0 refuses (ill-formed UTF-8,
// characters XML cannot carry, unbalanced markup) and expands no entity it was not told of.
struct ReadElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::string text;                                             // of its text children only
  std::vector<ReadElement> children;                            // its child elements
};

// Reads text as one XML document; false, with the reader's complaint in why, when libxml2 refuses
// it.
bool ReadStrictly(std::string_view text, ReadElement& root, std::string& why);

}  // namespace quorvane::fuzz
