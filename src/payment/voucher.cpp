#include "voucher.hpp"

#include "login/mod_pub.hpp"

#include <array>

namespace quorvane::payment {

ProductFacade::ProductFacade(const std::string& progid) : object_(CreateObject(progid)) {}

bool ProductFacade::SetCommandLine(const std::string& command_line) {
  std::array<Variant, 1> args = {Variant(command_line)};
  return object_.invoke("SetCommandLine", args).to_bool();
}

std::string ProductFacade::GeneratePayReceiptVouch(std::string& document, bool& flag) {
  std::array<Variant, 2> args = {Variant(document), Variant(flag)};
  Variant answer = object_.invoke("GeneratePayReceiptVouch", args);
  if (args[0].type() == QV_VT_TEXT) document = std::string(args[0].text_view());
  if (args[1].type() != QV_VT_EMPTY) flag = args[1].to_bool();
  return answer.to_text();
}

}  // namespace quorvane::payment

namespace quorvane::modPub {

std::string BuildCommandLine() {
  return "-L{" + sAccountCode + "\t" + sYear + "\t" + sUserID + "\t" + sPassword + "\t" +
         sLoginDate + "\t" + sServer + "}";
}

}  // namespace quorvane::modPub
