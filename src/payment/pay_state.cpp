#include "pay_state.hpp"

#include "db/database.hpp"
#include "login/mod_pub.hpp"
#include "xml/document.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::modPub {

std::vector<PayItem> sPayItems;

namespace {

// One statement per item; the identifier is bound twice because ODBC markers are positional.
constexpr const char* kUpdatePayState =
    "UPDATE Ap_CloseBill SET PayState = ? WHERE UniqueID = ? OR UniqueIDALL = ?";

// The payment system expects the PayCode attribute; this component has no code to give it.
constexpr const char* kPayCode = "";

enum class Place { Text, Attribute };

// Escapes a value for the reply. Besides the characters XML reserves, an attribute gets tab and
// line ends as character references (a reader would turn them into spaces), and text gets a
// carriage return (a reader would turn it into a line feed), so the caller reads back exactly
// what was sent.
std::string escape(std::string_view value, Place place) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += place == Place::Attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += place == Place::Attribute ? "&#10;" : "\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Appends one VouchInfo element, piece by piece.
void AppendVouchInfo(std::string& reply, const PayItem& item, const std::string& outcome) {
  reply += "<VouchInfo PayCode = '";
  reply += kPayCode;
  reply += "'";
  reply += " State = '";
  reply += escape(item.pay_state, Place::Attribute);
  reply += "'";
  reply += " Success='";
  reply += escape(outcome, Place::Attribute);
  reply += "'";
  reply += ">";
  reply += escape(item.bill_id, Place::Text);
  reply += "</VouchInfo>";
}

}  // namespace

bool ParsePayItems(const std::string& VouchPayStateXML) {
  sPayItems.clear();
  xml::Document document;
  if (!document.load(VouchPayStateXML)) return false;
  xml::Node info = document.select_node("/Info");
  if (!info) return false;

  std::vector<PayItem> items;
  for (const xml::Node& child : info.children()) {
    const char* state = child.is_element() ? child.attribute_value(0) : nullptr;
    if (!state) return false;
    // A loaded document holds only text XML can carry, so the reply can give both back as read.
    items.push_back(PayItem{GetNodeText(child, ""), state});
  }
  sPayItems = std::move(items);
  return true;
}

std::string ApplyPayStates() {
  // Each item's update opens its connection anew; where the database client can keep one, the
  // items share it, each update taking effect on its own as before, and the update is prepared
  // once for the call.
  const db::ReuseConnections reuse;
  std::string reply = "<Doc><ReturnValue>";
  for (const PayItem& item : sPayItems)
    AppendVouchInfo(reply, item, SetBillPayState(item.bill_id, item.pay_state));
  reply += "</ReturnValue></Doc>";
  return reply;
}

std::string SetBillPayState(const std::string& bill_id, const std::string& pay_state) {
  // An update on the empty text would set the state of every bill without an identifier.
  if (bill_id.empty()) return kBillNotFound;
  db::Connection connection(RequireLogin().DbConnectionString());
  const std::array<std::string, 3> params = {pay_state, bill_id, bill_id};
  // Matched, not changed: a bill already in the state asked for is found all the same.
  int64_t matched = connection.execute_matching(kUpdatePayState, params);
  connection.close();
  return matched >= 1 ? kBillUpdated : kBillNotFound;
}

}  // namespace quorvane::modPub
