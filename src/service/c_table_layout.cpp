// Build-time checks that the C table callers compile against (qv_interface_vtbl of
// include/quorvane/interface.h) is the method list: its methods, in the list's order, each with the
// slot type of its shape, and nothing else. Nothing here runs.
#include "service/method_list.hpp"

#include <quorvane/interface.h>

#include <cstddef>
#include <type_traits>

namespace quorvane::service {
namespace {

template <Shape>
struct CSlot;
template <>
struct CSlot<Shape::text1> {
  using type = qv_text_method;
};
template <>
struct CSlot<Shape::text2> {
  using type = qv_text2_method;
};
template <>
struct CSlot<Shape::document_flag> {
  using type = qv_document_flag_method;
};

constexpr size_t c_slot_offset(MethodId id) {
  return sizeof(qv_object_vtbl) + place_of(id) * sizeof(void (*)());
}

#define QUORVANE_CHECK_C_SLOT(name, shape)                                                    \
  static_assert(offsetof(qv_interface_vtbl, name) == c_slot_offset(MethodId::name),           \
                "qv_interface_vtbl: " #name " is not in the place the method list gives it"); \
  static_assert(std::is_same_v<decltype(qv_interface_vtbl::name), CSlot<Shape::shape>::type>, \
                "qv_interface_vtbl: " #name " does not have the slot type of its shape");
QUORVANE_INTERFACE_METHODS(QUORVANE_CHECK_C_SLOT)
#undef QUORVANE_CHECK_C_SLOT
static_assert(sizeof(qv_interface_vtbl) ==
                  sizeof(qv_object_vtbl) + kMethodCount * sizeof(void (*)()),
              "qv_interface_vtbl holds a method that is not in the method list");

}  // namespace
}  // namespace quorvane::service
