// A product facade for tests, registered under both facade identifiers. It writes down what it is
// given and whether the component's wait notice is on the screen at that moment, and answers as
// the environment says:
//   QUORVANE_TEST_RECORD          file the record lines are appended to
//   QUORVANE_TEST_FACADE_LOGIN    "1": SetCommandLine answers true, else false
//   QUORVANE_TEST_FACADE_ANSWER   "int:N", "empty", or "text:T" (default "text:完成")
//   QUORVANE_TEST_FACADE_REWRITE  when set, the document is replaced by this text
//   QUORVANE_TEST_FACADE_FLAG     when set, the flag is replaced by this text (else negated)
// Record lines: "facade PROGID", "command-line PROGID TEXT" (tabs written as \t),
// "generate PROGID flag=0|1 document=TEXT", "wait-visible 0|1" after each of the two calls.
#include "wait_notice.hpp"

#include "record_file.hpp"

#include <quorvane/server.hpp>

namespace {

using quorvane::Error;
using quorvane::Variant;
using quorvane::test::env;
using quorvane::test::record;

std::string visible_tabs(std::string text) {
  for (size_t at; (at = text.find('\t')) != std::string::npos;) text.replace(at, 1, "\\t");
  return text;
}

Variant answer() {
  std::string wanted = env("QUORVANE_TEST_FACADE_ANSWER");
  if (wanted == "empty") return Variant();
  if (wanted.rfind("int:", 0) == 0)
    return Variant(static_cast<int64_t>(std::stoll(wanted.substr(4))));
  if (wanted.rfind("text:", 0) == 0) return Variant(wanted.substr(5));
  return Variant("完成");
}

template <const char* ProgId>
class RecordingFacade {
 public:
  RecordingFacade() { record(std::string("facade ") + ProgId); }

  Variant invoke(std::string_view name, std::span<Variant> args) {
    if (name == "SetCommandLine" && args.size() == 1) {
      record(std::string("command-line ") + ProgId + " " + visible_tabs(args[0].to_text()));
      record(std::string("wait-visible ") + (quorvane::test::wait_notice_visible() ? "1" : "0"));
      return Variant(env("QUORVANE_TEST_FACADE_LOGIN") == "1");
    }
    if (name == "GeneratePayReceiptVouch" && args.size() == 2) {
      record(std::string("generate ") + ProgId + " flag=" + (args[1].to_bool() ? "1" : "0") +
             " document=" + args[0].to_text());
      record(std::string("wait-visible ") + (quorvane::test::wait_notice_visible() ? "1" : "0"));
      if (const char* rewrite = std::getenv("QUORVANE_TEST_FACADE_REWRITE"))
        args[0] = Variant(rewrite);
      // The caller must not see what is written into the flag, nor fail on it.
      if (const char* flag = std::getenv("QUORVANE_TEST_FACADE_FLAG"))
        args[1] = Variant(flag);
      else
        args[1] = Variant(!args[1].to_bool());
      return answer();
    }
    throw Error(QV_E_UNKNOWN_NAME, "Quorvane.Test.RecordingFacade", "未知方法");
  }
};

constexpr char kPurchase[] = "TEMO.clsProductFacade";
constexpr char kSales[] = "LIRN.clsProductFacade";

const quorvane::server::ClassInfo kClasses[] = {
    {kPurchase, "d4e6a8b0-3c5e-4a71-9293-a4b5c6d7e8f9",
     &quorvane::server::make<RecordingFacade<kPurchase>>},
    {kSales, "e5f7b9c1-4d6f-4b82-a3a4-b5c6d7e8f90a",
     &quorvane::server::make<RecordingFacade<kSales>>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
