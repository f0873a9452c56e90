// Quorvane.Test.Echo: a component whose methods exercise the runtime's calling conventions.
//   Append(text&, suffix)  appends suffix to its first argument and returns the new text
//   Negate(bool&)          flips its argument and returns the old value
//   Fail()                 fails with code 4242
#include <quorvane/server.hpp>

namespace {

using quorvane::Error;
using quorvane::Variant;

class Echo {
 public:
  static constexpr std::string_view kMembers[] = {"Append", "Negate", "Fail"};

  Variant invoke(std::string_view name, std::span<Variant> args) {
    if (name == "Append" && args.size() == 2) {
      args[0] = Variant(args[0].to_text() + args[1].to_text());
      return args[0];
    }
    if (name == "Negate" && args.size() == 1) {
      bool old = args[0].to_bool();
      args[0] = Variant(!old);
      return Variant(old);
    }
    if (name == "Fail") throw Error(4242, "Quorvane.Test.Echo", "按要求失败");
    throw Error(QV_E_UNKNOWN_NAME, "Quorvane.Test.Echo", "未知方法 " + std::string(name));
  }
};

const quorvane::server::ClassInfo kClasses[] = {
    {"Quorvane.Test.Echo", "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", &quorvane::server::make<Echo>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
