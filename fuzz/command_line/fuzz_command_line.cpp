// The command line a product facade reads, in both directions: arbitrary text given to the facade's
// reader, and the component's command line built from login values made of the input.
//
// Properties: the reader takes a text exactly when it is "-L{", six values separated by five
// tabs, and "}", and writing its values back in that form gives the text again; a command line
// built from six values without a tab reads back as those six values.
#include "fuzz_support.hpp"

#include "facades/product_facade.hpp"
#include "login/mod_pub.hpp"
#include "payment/voucher.hpp"

#include <algorithm>
#include <array>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

std::string Written(const host::CommandLine& values) {
  return "-L{" + values.account_code + "\t" + values.year + "\t" + values.user_id + "\t" +
         values.password + "\t" + values.login_date + "\t" + values.server + "}";
}

bool HasCommandLineShape(std::string_view text) {
  return text.size() >= 4 && text.starts_with("-L{") && text.ends_with("}") &&
         std::count(text.begin(), text.end(), '\t') == 5;
}

void CheckReader(std::string_view text) {
  const std::optional<host::CommandLine> values = host::ParseCommandLine(text);
  Check(
      values.has_value() == HasCommandLineShape(text),
      values ? "a text of another shape was read as a command line" : "a command line was refused",
      text);
  if (values) Check(Written(*values) == text, "a command line does not read back as written", text);
}

// The login values the component's command line is built from, in command-line order.
const std::array<std::string*, 6> kLoginValues = {
    &modPub::sAccountCode, &modPub::sYear,      &modPub::sUserID,
    &modPub::sPassword,    &modPub::sLoginDate, &modPub::sServer,
};

void CheckBuilder(std::string_view text) {
  std::vector<std::string> values = Split(text, '\n');
  values.resize(kLoginValues.size());
  for (std::string& value : values) std::erase(value, '\t');
  for (size_t i = 0; i < kLoginValues.size(); ++i) *kLoginValues[i] = values[i];

  const std::string command_line = modPub::BuildCommandLine();
  const std::optional<host::CommandLine> read = host::ParseCommandLine(command_line);
  Check(read.has_value(), "the facade refuses the component's command line", command_line);
  const std::array<std::string, 6> read_values = {read->account_code, read->year,
                                                  read->user_id,      read->password,
                                                  read->login_date,   read->server};
  for (size_t i = 0; i < read_values.size(); ++i)
    Check(read_values[i] == values[i], "the facade reads another login value than was sent",
          command_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  CheckReader(text);
  CheckBuilder(text);
  return 0;
}
