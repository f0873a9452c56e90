// SetVouchPayState with 1,000 items, each naming one of 1,000 bills, through the loaded component
// against the stand-in host, and LogOff (a login with its three start-date reads). Run it through
// bench/payment/run, which sets the ODBC driver settings (connection pooling off, then on).
#include "support/test_support.hpp"

#include <quorvane/interface.hpp>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::test {
namespace {

constexpr int kItems = 1000;

std::string bill_id(int i) {
  return "BENCH-" + std::to_string(i);
}

// A stand-in host with kItems bills and the document that sets the state of each, made once per
// backend and kept for the whole run.
class PayStateSetup {
 public:
  explicit PayStateSetup(Backend backend) : account_(backend), host_(account_) {
    db::Connection connection = account_.connect();
    connection.execute(account_.backend() == Backend::SQLite ? "BEGIN" : "START TRANSACTION");
    for (int i = 0; i < kItems; ++i) {
      std::vector<std::string> values = {"V" + std::to_string(i), bill_id(i), "ALL-" + bill_id(i)};
      connection.execute(
          "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, UniqueIDALL, PayState)"
          " VALUES (?, ?, ?, '未付款')",
          values);
    }
    connection.execute("COMMIT");
    document_ = "<Info>";
    for (int i = 0; i < kItems; ++i) document_ += "<Bill State='已付款'>" + bill_id(i) + "</Bill>";
    document_ += "</Info>";
  }

  // One LogOff call; throws unless the login data log in.
  void log_off() {
    std::string login = TestHost::login_xml();
    if (component_.LogOff(login) != "True") throw std::runtime_error("the login failed");
  }

  // One call; throws unless every item found its bill.
  void set_pay_states() {
    std::string login = TestHost::login_xml(), document = document_;
    std::string reply = component_.SetVouchPayState(login, document);
    size_t found = 0;
    for (size_t at = 0; (at = reply.find("Success='True'", at)) != std::string::npos; ++at) ++found;
    if (found != kItems) throw std::runtime_error("unexpected reply: " + reply.substr(0, 200));
  }

 private:
  TestRegistry registry_;
  AccountDatabase account_;
  TestHost host_;
  InterfaceClient component_;
  std::string document_;
};

// Released before main returns, while the component runtime and the PostgreSQL server are there.
std::map<Backend, std::unique_ptr<PayStateSetup>> setups;

PayStateSetup* SetupFor(benchmark::State& state, Backend backend) {
  auto& setup = setups[backend];
  if (!setup) {
    try {
      setup = std::make_unique<PayStateSetup>(backend);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return nullptr;
    }
  }
  return setup.get();
}

void SetVouchPayState(benchmark::State& state, Backend backend) {
  PayStateSetup* setup = SetupFor(state, backend);
  if (!setup) return;
  for (auto _ : state) setup->set_pay_states();
  state.SetItemsProcessed(state.iterations() * kItems);
}

void LogOff(benchmark::State& state, Backend backend) {
  PayStateSetup* setup = SetupFor(state, backend);
  if (!setup) return;
  for (auto _ : state) setup->log_off();
}

// One backend after the other: the latest stand-in host is the one $QUORVANE_HOST names.
BENCHMARK_CAPTURE(SetVouchPayState, SQLite, Backend::SQLite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(LogOff, SQLite, Backend::SQLite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(SetVouchPayState, PostgreSQL, Backend::PostgreSQL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(LogOff, PostgreSQL, Backend::PostgreSQL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace quorvane::test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  quorvane::test::setups.clear();
  benchmark::Shutdown();
  return 0;
}
