// The component library: Quorvane.Interface objects, their two tables and the entry points.
#include "service/interface.hpp"
#include "service/method_list.hpp"
#include "service/method_table.hpp"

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

void require(const void* p) {
  if (!p) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Interface", "参数为空");
}

void set_result(qv_text* result, const std::string& answer) {
  if (qv_text_set(result, answer.data(), answer.size()) != QV_OK)
    throw Error(QV_E_OUT_OF_MEMORY, "Quorvane.Interface", "内存不足");
}

// A reply written in runtime memory is handed over as it is.
void set_result(qv_text* result, Text answer) {
  qv_text_clear(result);
  *result = answer.release();
}

// Writes a by-reference text argument back when the method changed it.
void write_back(qv_text* arg, const std::string& before, const std::string& after) {
  if (after != before) set_result(arg, after);
}

// Table entries for each shape of method: arguments by reference, one call at a time.
template <auto M>  // a method taking LoginXML
qv_status call_text1(qv_object* self, qv_text* LoginXML, qv_text* result, qv_error* error) {
  return server::guard(error, [&] {
    require(LoginXML), require(result);
    std::lock_guard lock(call_lock());
    std::string login = text_of(LoginXML);
    set_result(result, (Box::impl(self).object().*M)(login));
    write_back(LoginXML, text_of(LoginXML), login);
    return QV_OK;
  });
}

template <auto M>  // a method taking LoginXML and one more text
qv_status call_text2(qv_object* self, qv_text* LoginXML, qv_text* text, qv_text* result,
                     qv_error* error) {
  return server::guard(error, [&] {
    require(LoginXML), require(text), require(result);
    std::lock_guard lock(call_lock());
    std::string login = text_of(LoginXML), second = text_of(text);
    set_result(result, (Box::impl(self).object().*M)(login, second));
    write_back(LoginXML, text_of(LoginXML), login);
    write_back(text, text_of(text), second);
    return QV_OK;
  });
}

template <auto M>  // a method taking LoginXML, a document and a flag
qv_status call_document_flag(qv_object* self, qv_text* LoginXML, qv_text* document, int32_t* flag,
                             qv_text* result, qv_error* error) {
  return server::guard(error, [&] {
    require(LoginXML), require(document), require(flag), require(result);
    std::lock_guard lock(call_lock());
    std::string login = text_of(LoginXML), doc = text_of(document);
    bool b = *flag != 0;  // only read: the caller's value (-1 as well as 1) stays as it was
    set_result(result, (Box::impl(self).object().*M)(login, doc, b));
    write_back(LoginXML, text_of(LoginXML), login);
    write_back(document, text_of(document), doc);
    return QV_OK;
  });
}

// Designated, so that each slot is filled by name and a list out of the header's order does not
// compile; c_table_layout.cpp checks that the header holds the list's methods and no others.
#define QUORVANE_SLOT(name, shape) .name = &call_##shape<&Interface::name>,
const qv_interface_vtbl kInterfaceTable = {.object = Box::kObjectTable,
                                           QUORVANE_INTERFACE_METHODS(QUORVANE_SLOT)};
#undef QUORVANE_SLOT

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
