// Calls LogOff through the registry with the LoginXML in a file, prints the answer and exits 0
// when it is "True". The LoginXML is a const string and the other arguments literals, as a
// caller's often are.
#include <quorvane/interface.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

// Every method takes const strings, literals and Boolean literals; a document the caller can
// change still takes the facade's write-back.
static_assert(requires(quorvane::InterfaceClient & q, const std::string& text,
                       std::string& document, bool& flag) {
  q.GetCustomers(text);
  q.GetSuppliers("<Info/>");
  q.GetCustomer(text, "qwz!(*)");
  q.GetSupplier(text, text);
  q.GetCustomerByGUID(text, "guid");
  q.GetSupplierByGUID("<Info/>", "guid");
  q.SetVouchPayState(text, "<Doc/>");
  q.GeneratePayMentOrder(text, "<Voucher/>", true);
  q.GeneratePayMentOrder(text, document, false);
  q.GeneratePayMentOrder(document, document, flag);
  q.GenerateReceiptVoucher(text, text, false);
  q.GenerateReceiptVoucher(text, document, true);
  q.LogOff(text);
});

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer LOGIN_XML_FILE\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string login((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    quorvane::InterfaceClient quorvane;
    std::string answer = quorvane.LogOff(login);
    std::cout << answer << "\n";
    // No supplier has this identifier: the empty text.
    std::string none = quorvane.GetSupplierByGUID(login, "no-such-guid");
    if (!none.empty()) std::cerr << "GetSupplierByGUID answered: " << none << "\n";
    return answer == "True" && none.empty() ? 0 : 1;
  } catch (const quorvane::Error& e) {
    std::cerr << e.source() << " (" << e.code() << "): " << e.description() << "\n";
    return 1;
  }
}
