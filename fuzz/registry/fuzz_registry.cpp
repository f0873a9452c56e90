// The registry file: arbitrary text given to the registry reader.
//
// Properties: the reader either reads the text or fails with a registry error; what it reads is
// written out as text that reads back to the same entries, and that text is again the same.
#include "fuzz_support.hpp"

#include "runtime/linux/registry.hpp"

#include <quorvane/error.hpp>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string written;
  try {
    written = runtime::Registry::parse(std::string(AsText(data, size)), "fuzz").to_text();
  } catch (const Error& e) {
    Check(e.code() == QV_E_REGISTRY, "the registry reader failed with another error", e.what());
    return 0;
  }
  std::string rewritten;
  try {
    rewritten = runtime::Registry::parse(written, "fuzz").to_text();
  } catch (const Error& e) {
    Fail("the registry reader refuses what the registry wrote", e.what());
  }
  Check(rewritten == written, "a written registry reads back to other entries", written);
  return 0;
}
