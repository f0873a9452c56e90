#include "interface.hpp"

#include "login/mod_pub.hpp"

namespace quorvane::service {

std::string Interface::CheckLogin(std::string& LoginXML) {
  return modPub::LoginFromXml(LoginXML);
}

std::string Interface::LogOff(std::string& LoginXML) {
  std::string result = CheckLogin(LoginXML);
  return result.empty() ? "True" : result;
}

}  // namespace quorvane::service
