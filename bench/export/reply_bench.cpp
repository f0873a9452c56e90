// The party reply's writing alone, without a database: rows like the export benchmark's customers
// (Chinese names, banks and addresses, about 260 bytes of text) through ReplyWriter, so a change to
// the escaping, the code page 936 measure or the reply's memory shows without the noise of a fetch.
#include "export/party_export.hpp"
#include "export/party_reply.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace quorvane::party {
namespace {

using Row = std::array<std::string, kFieldCount>;

Row CustomerRow(int i) {
  const std::string n = std::to_string(i);
  return {"C" + n,
          "北京华信科技有限公司第" + n + "分公司",
          "华信" + n,
          "中国工商银行北京海淀支行",
          "62220200" + n,
          "北京市海淀区中关村大街" + n + "号",
          "010-6275" + std::to_string(i % 10000),
          i % 2 == 0 ? "" : "010-62751235",
          "139" + std::to_string(10000000 + i),
          "finance" + n + "@huaxin.example",
          "c3b1f6a0-0001-4d2e-9a61-" + std::to_string(100000000000 + i)};
}

void WriteCustomerRows(benchmark::State& state) {
  modPub::sPartyKind = "客户";
  std::vector<Row> rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back(CustomerRow(i));
  const int count = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    ReplyWriter reply;
    for (int i = 0; i < count; ++i) {
      const Row& row = rows[static_cast<size_t>(i) % rows.size()];
      Texts texts;
      for (size_t f = 0; f < kFieldCount; ++f) texts[f] = row[f];
      reply.add(texts);
    }
    bytes += reply.finish().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(WriteCustomerRows)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::party

BENCHMARK_MAIN();
