// The component library: Quorvane.Interface objects, their two tables and the entry points.
#include "interface.hpp"
#include "method_table.hpp"

#include <quorvane/interface.h>
#include <quorvane/server.hpp>

#include <mutex>

namespace quorvane::service {
namespace {

// All objects share the module-wide state, so one call into the component runs at a time.
// Recursive: a method may call another through the public interface.
std::recursive_mutex& call_lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

class InterfaceObject {
 public:
  static constexpr const char* kInterfaceId = QV_IID_INTERFACE;
  static const qv_object_vtbl* table();

  Variant invoke(std::string_view name, std::span<Variant> args) {
    std::lock_guard lock(call_lock());
    return invoke_by_name(object_, name, args);
  }

  Interface& object() noexcept { return object_; }

 private:
  Interface object_;
};

using Box = server::ObjectBox<InterfaceObject>;

std::string text_of(const qv_text* t) {
  return t && t->data ? std::string(t->data, t->size) : "";
}

// Calls a one-text method of the table, passing LoginXML by reference.
template <std::string (Interface::*M)(std::string&)>
qv_status call_text(qv_object* self, qv_text* LoginXML, qv_text* result, qv_error* error) {
  return server::guard(error, [&] {
    if (!LoginXML || !result) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Interface", "参数为空");
    std::lock_guard lock(call_lock());
    std::string login = text_of(LoginXML);
    std::string answer = (Box::impl(self).object().*M)(login);
    qv_text_set(result, answer.data(), answer.size());
    return QV_OK;
  });
}

const qv_interface_vtbl kInterfaceTable = {
    Box::kObjectTable,
    &call_text<&Interface::LogOff>,
};

const qv_object_vtbl* InterfaceObject::table() {
  return &kInterfaceTable.object;
}

const server::ClassInfo kClasses[] = {
    {QV_PROGID_INTERFACE, "3f6a2c9e-8b1d-4e57-a0c4-6d2f9b7e1a35", &server::make<InterfaceObject>},
};

}  // namespace
}  // namespace quorvane::service

using quorvane::service::kClasses;
QUORVANE_COMPONENT_LIBRARY(kClasses)
