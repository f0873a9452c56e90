// A login component and two product facades that fail on demand, for the failures the stand-in
// host's own components cannot be made to show. Registered as Quorvane.Test.FaultyLogin,
// TEMO.clsProductFacade and LIRN.clsProductFacade.
//
// $QUORVANE_TEST_FAULT lists, separated by commas, operations that fail ("create",
// "Authenticate", "ErrorText", "DbConnectionString", "SetCommandLine" or
// "GeneratePayReceiptVouch"): each then throws an Error with code kFaultCode, source
// "Quorvane.Test.Faulty" and a description naming the operation. An entry "NAME=TEXT" makes the
// operation answer TEXT instead, and "NAME?" answer nothing (an empty value, as a function that
// never sets its result). Every other operation succeeds:
// Authenticate answers true, DbConnectionString $QUORVANE_TEST_DB, SetCommandLine true and
// GeneratePayReceiptVouch "完成".
#include <quorvane/server.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

using quorvane::Error;
using quorvane::Variant;

constexpr int32_t kFaultCode = -7001;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Throws when the fault list names operation; answers the text it gives when it gives one.
std::optional<Variant> fault(std::string_view operation) {
  const std::string list = env("QUORVANE_TEST_FAULT");
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string_view entry = std::string_view(list).substr(start, end - start);
    start = end + 1;
    if (entry == std::string(operation) + "?") return Variant();
    const size_t equals = entry.find('=');
    if (entry.substr(0, equals) != operation) continue;
    if (equals != std::string_view::npos) return Variant(entry.substr(equals + 1));
    throw Error(kFaultCode, "Quorvane.Test.Faulty", "模拟的组件故障：" + std::string(operation));
  }
  return std::nullopt;
}

class Faulty {
 public:
  Faulty() { fault("create"); }

  Variant invoke(std::string_view name, std::span<Variant>) {
    if (auto answer = fault(name)) return *answer;
    if (name == "Authenticate" || name == "SetCommandLine") return Variant(true);
    if (name == "ErrorText") return Variant("");
    if (name == "DbConnectionString") return Variant(env("QUORVANE_TEST_DB"));
    if (name == "GeneratePayReceiptVouch") return Variant("完成");
    throw Error(QV_E_UNKNOWN_NAME, "Quorvane.Test.Faulty", "未知方法");
  }
};

const quorvane::server::ClassInfo kClasses[] = {
    {"Quorvane.Test.FaultyLogin", "6b0f3c1e-2d4a-4e8b-9c7d-5a1e2f3b4c01",
     &quorvane::server::make<Faulty>},
    {"TEMO.clsProductFacade", "6b0f3c1e-2d4a-4e8b-9c7d-5a1e2f3b4c02",
     &quorvane::server::make<Faulty>},
    {"LIRN.clsProductFacade", "6b0f3c1e-2d4a-4e8b-9c7d-5a1e2f3b4c03",
     &quorvane::server::make<Faulty>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
