// Voucher generation: the host's product facades, reached through the component runtime and
// called by name, and the command line that logs them in.
#pragma once

#include <quorvane/client.hpp>

#include <string>

namespace quorvane::payment {

// The two facades and what each public generation method hands them.
inline constexpr const char* kPurchaseFacade = "TEMO.clsProductFacade";
inline constexpr const char* kSalesFacade = "LIRN.clsProductFacade";

inline constexpr const char* kTradeNotEnabled = "购销存系统未启用！";
inline constexpr const char* kSubsystemLoginFailed = "子系统登录失败！";

// A facade object for one generation.
class ProductFacade {
 public:
  // Creates the facade registered under progid. Throws Error when it is not registered or fails
  // to start.
  explicit ProductFacade(const std::string& progid);

  // Logs the facade in to its subsystem; the command line is passed by value.
  bool SetCommandLine(const std::string& command_line);
  // Has the facade generate the voucher; document and flag are passed by reference, the document
  // comes back as the facade left it and whatever the facade writes into the flag is discarded.
  // Returns the facade's answer as text.
  std::string GeneratePayReceiptVouch(std::string& document, bool flag);

 private:
  Object object_;
};

}  // namespace quorvane::payment

namespace quorvane::modPub {

// "-L{" account code, year, user, password, login date and server, separated by tabs, "}".
// The values go in as the login left them, unescaped: the facade's login protocol.
std::string BuildCommandLine();

}  // namespace quorvane::modPub
