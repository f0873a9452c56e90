// One process of the facades' concurrency test: logs a product facade in, waits until its
// standard input ends (the test ends it for all workers at once), then has the facade generate a
// payment order for each identifier and writes one line per answer to standard output:
// "IDENTIFIER<TAB>ANSWER". A failure ends it with status 1 and its description on standard error.
//   facade_worker PROGID COMMAND-LINE PARTY-CODE IDENTIFIER...
#include <quorvane/client.hpp>

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: facade_worker PROGID COMMAND-LINE PARTY-CODE IDENTIFIER...\n";
    return 2;
  }
  try {
    quorvane::Object facade = quorvane::CreateObject(argv[1]);
    std::vector<quorvane::Variant> login = {quorvane::Variant(argv[2])};
    if (!facade.invoke("SetCommandLine", login).to_bool()) {
      std::cerr << "SetCommandLine answered false\n";
      return 1;
    }
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    for (int i = 4; i < argc; ++i) {
      std::vector<quorvane::Variant> args = {
          quorvane::Variant(std::string("<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date>") +
                            "<PartyCode>" + argv[3] + "</PartyCode><Amount>1.00</Amount>" +
                            "<UniqueID>" + argv[i] + "</UniqueID></Voucher>"),
          quorvane::Variant(false)};
      std::cout << argv[i] << '\t' << facade.invoke("GeneratePayReceiptVouch", args).to_text()
                << '\n';
    }
    return 0;
  } catch (const quorvane::Error& e) {
    std::cerr << e.source() << " " << e.code() << " " << e.description() << "\n";
    return 1;
  }
}
