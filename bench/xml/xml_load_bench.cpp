// Loading the documents callers send, without a database: a pay-state document of 1,000 items and
// a LoginXML, each loaded alone and loaded with its values read the way the component reads them
// (ParsePayItems; the seven login paths with GetNodeText).
#include "login/mod_pub.hpp"
#include "payment/pay_state.hpp"
#include "xml/document.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace quorvane {
namespace {

// Ids start at 100001, so 1,000 items run from PAY-2026-100001 to PAY-2026-101000: each id is 15
// characters long and the document's size grows evenly with the number of items.
std::string PayStateDocument(int items) {
  std::string document = "<Info>\n";
  for (int i = 1; i <= items; ++i)
    document += "  <Bill State='已付款'>PAY-2026-" + std::to_string(100000 + i) + "</Bill>\n";
  return document + "</Info>\n";
}

const std::string kLoginXml =
    "<Info><LoginInfo><AccountCode>001</AccountCode><Year>2026</Year><UserID>demo</UserID>"
    "<Password>Wq7tZk2pLm9xRb4sVn3c</Password><LoginDate>2026-6-30</LoginDate>"
    "<Server>host-01</Server><pSubId>DP</pSubId></LoginInfo></Info>";

// One path for each element under LoginInfo in kLoginXml; change the two together, or ReadLoginXml
// no longer reads the whole login.
const char* const kLoginPaths[] = {"/Info/LoginInfo/AccountCode", "/Info/LoginInfo/Year",
                                   "/Info/LoginInfo/UserID",      "/Info/LoginInfo/Password",
                                   "/Info/LoginInfo/LoginDate",   "/Info/LoginInfo/Server",
                                   "/Info/LoginInfo/pSubId"};

// The document is built before the loop and so stays out of the time, while a new Document in each
// iteration puts its construction and destruction into it.
void LoadPayStateDocument(benchmark::State& state) {
  const std::string document = PayStateDocument(1000);
  for (auto _ : state) {
    xml::Document doc;
    benchmark::DoNotOptimize(doc.load(document));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(LoadPayStateDocument)->Unit(benchmark::kMicrosecond);

// Takes the same document as LoadPayStateDocument, so the two times can be compared. The modPub::
// qualifier is needed, since the bare name here means this benchmark.
void ParsePayItems(benchmark::State& state) {
  const std::string document = PayStateDocument(1000);
  for (auto _ : state) {
    if (!modPub::ParsePayItems(document)) state.SkipWithError("the document does not load");
    // The parsed items are left in the shared modPub::sPayItems rather than returned, so that is
    // what the optimizer must treat as used.
    benchmark::DoNotOptimize(modPub::sPayItems.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(ParsePayItems)->Unit(benchmark::kMicrosecond);

void LoadLoginXml(benchmark::State& state) {
  for (auto _ : state) {
    xml::Document doc;
    benchmark::DoNotOptimize(doc.load(kLoginXml));
  }
}
BENCHMARK(LoadLoginXml)->Unit(benchmark::kMicrosecond);

// Loads afresh in each iteration, as LoadLoginXml does, so the difference between the two is about
// the cost of the seven lookups and text reads.
void ReadLoginXml(benchmark::State& state) {
  for (auto _ : state) {
    xml::Document doc;
    if (!doc.load(kLoginXml)) state.SkipWithError("the document does not load");
    for (const char* path : kLoginPaths)
      benchmark::DoNotOptimize(modPub::GetNodeText(doc.select_node(path), "default"));
  }
}
BENCHMARK(ReadLoginXml)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
