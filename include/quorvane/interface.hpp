// C++ view of Quorvane.Interface through its method table.
#pragma once

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <string>

namespace quorvane {

class InterfaceClient {
 public:
  // Creates a new Quorvane.Interface object through the registry.
  InterfaceClient() : object_(CreateObject(QV_PROGID_INTERFACE).query(QV_IID_INTERFACE)) {}

  std::string LogOff(std::string& LoginXML) { return call(table()->LogOff, LoginXML); }

  const Object& object() const noexcept { return object_; }

 private:
  const qv_interface_vtbl* table() const {
    return reinterpret_cast<const qv_interface_vtbl*>(object_.get()->vtbl);
  }

  // Passes text by reference: what the method leaves in the argument comes back to the caller.
  static void take(qv_text& from, std::string& to) {
    to.assign(from.data ? from.data : "", from.size);
    qv_text_clear(&from);
  }
  std::string call(qv_text_method method, std::string& LoginXML) const {
    qv_text login{}, result{};
    qv_error error{};
    qv_text_set(&login, LoginXML.data(), LoginXML.size());
    qv_status status = method(object_.get(), &login, &result, &error);
    take(login, LoginXML);
    std::string answer;
    take(result, answer);
    check(status, error);
    return answer;
  }

  Object object_;
};

}  // namespace quorvane
