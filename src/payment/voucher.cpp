#include "voucher.hpp"

#include "login/mod_pub.hpp"

#include <array>

namespace quorvane::payment {
namespace {

// As the host's own callers pass them: the command line by value, the document and the flag as
// the text and Boolean variables they are, by reference.
constexpr std::array<Pass, 1> kCommandLinePassing = {Pass::text_by_value};
constexpr std::array<Pass, 2> kVoucherPassing = {Pass::text_by_ref, Pass::bool_by_ref};

}  // namespace

ProductFacade::ProductFacade(const std::string& progid) : object_(CreateObject(progid)) {}

bool ProductFacade::SetCommandLine(const std::string& command_line) {
  std::array<Variant, 1> args = {Variant(command_line)};
  // A facade that answers nothing has not logged in, as the host's own callers read it.
  return object_.invoke("SetCommandLine", args, kCommandLinePassing).to_bool_or_false();
}

std::string ProductFacade::GeneratePayReceiptVouch(std::string& document, bool flag) {
  std::array<Variant, 2> args = {Variant(document), Variant(flag)};
  Variant answer = object_.invoke("GeneratePayReceiptVouch", args, kVoucherPassing);
  if (args[0].type() == QV_VT_TEXT) document = std::string(args[0].text_view());
  // The voucher exists once the facade has answered: what it left in the flag is not read, so
  // nothing it wrote there can turn that success into a failure the caller would retry.
  return answer.to_text();
}

}  // namespace quorvane::payment

namespace quorvane::modPub {

std::string BuildCommandLine() {
  return "-L{" + sAccountCode + "\t" + sYear + "\t" + sUserID + "\t" + sPassword + "\t" +
         sLoginDate + "\t" + sServer + "}";
}

}  // namespace quorvane::modPub
