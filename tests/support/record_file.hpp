// What the recording test components share: their settings come from the environment, and what
// they see goes, a line at a time, to the file $QUORVANE_TEST_RECORD names.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvane::test {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline void record(const std::string& line) {
  std::ofstream(env("QUORVANE_TEST_RECORD"), std::ios::app) << line << "\n";
}

}  // namespace quorvane::test
