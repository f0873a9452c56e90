// Interface: the component's public class. Its methods are the method table, in order.
#pragma once

#include <string>

namespace quorvane::service {

class Interface {
 public:
  // Answers "True" for login data that log in, else the login's error text.
  std::string LogOff(std::string& LoginXML);

 private:
  // The login step of every method: the empty text after a successful login, else the text the
  // method returns unchanged.
  std::string CheckLogin(std::string& LoginXML);
};

}  // namespace quorvane::service
