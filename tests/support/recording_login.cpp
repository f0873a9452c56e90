// Quorvane.Test.RecordingLogin: a login component that writes down what it is given.
//
// Every object appends "create N" when made and "destroy N" when released to the file named by
// $QUORVANE_TEST_RECORD, and each Authenticate call one line with its seven arguments separated by
// tabs. It accepts when $QUORVANE_TEST_ACCEPT is "1", otherwise refuses with the text of
// $QUORVANE_TEST_REFUSAL; DbConnectionString answers $QUORVANE_TEST_DB. With
// $QUORVANE_TEST_REWRITE_YEAR set, Authenticate writes that value back into its year argument.
#include "record_file.hpp"

#include <quorvane/server.hpp>

#include <atomic>

namespace {

using quorvane::Error;
using quorvane::Variant;
using quorvane::test::env;
using quorvane::test::record;

class RecordingLogin {
 public:
  RecordingLogin() : id_(++next_id()) { record("create " + std::to_string(id_)); }
  ~RecordingLogin() { record("destroy " + std::to_string(id_)); }

  Variant invoke(std::string_view name, std::span<Variant> args) {
    if (name == "Authenticate") {
      std::string line = "authenticate " + std::to_string(id_);
      for (const Variant& a : args) line += "\t" + a.to_text();
      record(line);
      if (!env("QUORVANE_TEST_REWRITE_YEAR").empty() && args.size() == 7)
        args[2] = Variant(env("QUORVANE_TEST_REWRITE_YEAR"));
      return Variant(env("QUORVANE_TEST_ACCEPT") == "1");
    }
    if (name == "ErrorText") return Variant(env("QUORVANE_TEST_REFUSAL"));
    if (name == "DbConnectionString") return Variant(env("QUORVANE_TEST_DB"));
    throw Error(QV_E_UNKNOWN_NAME, "Quorvane.Test.RecordingLogin", "未知方法");
  }

 private:
  static std::atomic<int>& next_id() {
    static std::atomic<int> id{0};
    return id;
  }
  int id_;
};

const quorvane::server::ClassInfo kClasses[] = {
    {"Quorvane.Test.RecordingLogin", "0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e",
     &quorvane::server::make<RecordingLogin>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
