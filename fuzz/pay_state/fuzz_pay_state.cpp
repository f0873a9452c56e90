// A VouchPayStateXML document as the payment system may send it: reading the pay items, updating
// the bills of an SQLite account and building the reply.
//
// Properties: a document that is read yields a reply that a strict XML reader accepts, with one
// VouchInfo per item that gives back the item's state and identifier exactly; an item succeeds
// exactly when a bill carries its identifier; each bill ends with the state of the last item that
// named it, and no other bill changes. A document that is refused leaves no items.
#include "account.hpp"
#include "fuzz_support.hpp"

#include "payment/pay_state.hpp"

#include <quorvane/error.hpp>

#include <array>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

// Every item opens a connection of its own; longer lists are only read.
constexpr size_t kMostItemsApplied = 16;

struct Bill {
  const char* unique_id;
  const char* unique_id_all;  // nullptr for NULL
};

// Identifiers the dictionary knows; the bill without identifiers must never be touched.
constexpr std::array<Bill, 5> kBills = {{
    {"B1", nullptr},
    {"B2", "G1"},
    {"B3", "G1"},
    {"B|4", "B1"},
    {"", ""},
}};

bool Names(const Bill& bill, const std::string& id) {
  return !id.empty() && (id == bill.unique_id || (bill.unique_id_all && id == bill.unique_id_all));
}

bool AnyBillNamed(const std::string& id) {
  for (const Bill& bill : kBills)
    if (Names(bill, id)) return true;
  return false;
}

void AddBills() {
  db::Connection& account = Account::Instance().connection();
  for (size_t i = 0; i < kBills.size(); ++i) {
    const std::array<std::string, 2> row = {std::to_string(i), kBills[i].unique_id};
    account.execute("INSERT INTO Ap_CloseBill (cVouchID, UniqueID, PayState) VALUES (?, ?, 'new')",
                    row);
    if (kBills[i].unique_id_all) {
      const std::array<std::string, 2> all = {kBills[i].unique_id_all, std::to_string(i)};
      account.execute("UPDATE Ap_CloseBill SET UniqueIDALL = ? WHERE cVouchID = ?", all);
    }
  }
}

// PayState of each bill, in the order of kBills.
std::array<std::string, kBills.size()> PayStates() {
  std::array<std::string, kBills.size()> states;
  db::RowSet rows =
      Account::Instance().connection().query("SELECT cVouchID, PayState FROM Ap_CloseBill");
  for (; !rows.at_end(); rows.move_next())
    states.at(std::stoul(rows.value("cVouchID").value())) =
        rows.value("PayState").value_or("<NULL>");
  return states;
}

void CheckAttributes(const ReadElement& info, const modPub::PayItem& item) {
  const std::string expected_success =
      AnyBillNamed(item.bill_id) ? modPub::kBillUpdated : modPub::kBillNotFound;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PayCode", ""}, {"State", item.pay_state}, {"Success", expected_success}};
  Check(info.attributes == expected, "a VouchInfo's attributes differ from its item",
        item.pay_state);
}

void CheckReply(const std::string& reply) {
  ReadElement doc;
  std::string why;
  if (!ReadStrictly(reply, doc, why)) Fail("the reply is not well-formed XML: " + why, reply);
  Check(doc.name == "Doc" && doc.attributes.empty() && doc.text.empty() && doc.children.size() == 1,
        "the reply is not one Doc element around ReturnValue", reply);
  const ReadElement& value = doc.children[0];
  Check(value.name == "ReturnValue" && value.attributes.empty() && value.text.empty(),
        "the reply's ReturnValue is not bare", reply);
  Check(value.children.size() == modPub::sPayItems.size(),
        "the reply does not hold one VouchInfo per item", reply);
  for (size_t i = 0; i < value.children.size(); ++i) {
    const ReadElement& info = value.children[i];
    const modPub::PayItem& item = modPub::sPayItems[i];
    Check(info.name == "VouchInfo" && info.children.empty(), "an item's reply is no bare VouchInfo",
          reply);
    CheckAttributes(info, item);
    Check(info.text == item.bill_id, "a VouchInfo's text differs from its identifier", reply);
  }
}

void CheckBills(const std::array<std::string, kBills.size()>& before) {
  std::array<std::string, kBills.size()> expected = before;
  for (const modPub::PayItem& item : modPub::sPayItems)
    for (size_t b = 0; b < kBills.size(); ++b)
      if (Names(kBills[b], item.bill_id)) expected[b] = item.pay_state;
  Check(PayStates() == expected, "a bill's pay state is not the one its last item set");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Account::Instance().LogIn();
  AddBills();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string document(AsText(data, size));
  if (!modPub::ParsePayItems(document)) {
    Check(modPub::sPayItems.empty(), "a refused document left pay items");
    return 0;
  }
  if (modPub::sPayItems.size() > kMostItemsApplied) return 0;
  const auto before = PayStates();
  CheckReply(modPub::ApplyPayStates());
  CheckBills(before);
  return 0;
}
