// The pay-state update: reads the pay items of a VouchPayStateXML document, sets the pay state of
// the host's bills that carry each item's identifier, and answers with one VouchInfo per item.
//
// Thread-safety: none of its own. sPayItems is shared by all Interface objects and overwritten by
// every call; the service lets one call into the component run at a time.
#pragma once

#include <string>
#include <vector>

namespace quorvane::modPub {

// One child of the document's Info element. Identifier and state are kept apart, so that an
// identifier holding "|" (or any other text) never runs into the state.
struct PayItem {
  std::string bill_id;    // the child's text, as GetNodeText reads it with the empty default
  std::string pay_state;  // the value of the child's first attribute, whatever its name
};

// The pay items of the latest call that got past the login, in document order.
extern std::vector<PayItem> sPayItems;

// The outcomes of SetBillPayState.
inline constexpr const char* kBillUpdated = "True";
inline constexpr const char* kBillNotFound = "未找到对应票据";

// Reads the whole document into sPayItems before any bill is touched. False, with sPayItems
// empty, when the text does not load (ill-formed UTF-8 and control characters included), has no
// Info element, or a child of Info is not an element or has no attribute. An Info without
// children gives an empty list and true.
bool ParsePayItems(const std::string& VouchPayStateXML);

// Sets the pay state of each item of sPayItems in list order and returns the reply document.
// Throws Error when the database fails; items before the failing one stay updated.
std::string ApplyPayStates();

// Sets PayState on every Ap_CloseBill row whose UniqueID or UniqueIDALL equals bill_id, on a
// connection of its own. Answers kBillUpdated when a row was touched, else kBillNotFound; an
// empty identifier names no bill and runs no update.
std::string SetBillPayState(const std::string& bill_id, const std::string& pay_state);

}  // namespace quorvane::modPub
