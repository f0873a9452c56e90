// Eight threads make 200 mixed calls each through the late-bound interface of one loaded library,
// with problem reports going to a presenter function. Every call must give exactly what the same
// call gives alone, and every thread must receive exactly the reports its own calls make.
#include "support/method_calls.hpp"
#include "support/test_support.hpp"

#include <quorvane/interface.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace quorvane::test {
namespace {

constexpr int kThreads = 8;
// Every call logs in anew over several connections; a PostgreSQL connection with its password
// exchange costs some 15 ms, so that backend gets fewer calls.
int CallsPerThread(Backend backend) {
  return backend == Backend::SQLite ? 200 : 25;
}

struct Call {
  Method method;
  Arguments arguments;
};

// What a caller can observe of one call: its answer or its failure, and the reports it makes.
struct Observed {
  std::optional<std::string> answer;
  std::optional<int32_t> code;
  std::string failure;  // source and description
  std::vector<std::string> reports;
  bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& o) {
  if (o.answer) out << "answer " << o.answer->substr(0, 120);
  if (o.code) out << "failure " << *o.code << " " << o.failure;
  return out << " with " << o.reports.size() << " reports";
}

// The reports each thread receives, in order.
class Reports {
 public:
  static void Present(const char* text, size_t size, void* self) {
    static_cast<Reports*>(self)->Add(std::string(text, size));
  }
  void Add(std::string report) {
    std::lock_guard lock(mutex_);
    by_thread_[std::this_thread::get_id()].push_back(std::move(report));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(by_thread_[std::this_thread::get_id()], {});
  }

 private:
  std::mutex mutex_;
  std::map<std::thread::id, std::vector<std::string>> by_thread_;
};

// The mix: every method, answers and refusals and failures, calls with and without reports.
std::vector<Call> Mix() {
  const std::string login = TestHost::login_xml();
  const std::string voucher =
      "<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode>"
      "<Amount>1.00</Amount><UniqueID>PAY-EXIST</UniqueID></Voucher>";
  const std::string receipt =
      "<Voucher><Kind>收款单</Kind><Date>2026-6-30</Date><PartyCode>C001</PartyCode>"
      "<Amount>1.00</Amount><UniqueID>PAY-EXIST</UniqueID></Voucher>";
  return {
      {Method::GetCustomers, {login}},
      {Method::GetSuppliers, {login}},
      {Method::GetCustomer, {login, "华信科技"}},
      {Method::GetCustomer, {login, "超长"}},
      {Method::GetSupplier, {login, "qwz!(*)"}},
      {Method::GetSupplier, {login, "无此简称"}},
      {Method::GetCustomerByGUID, {login, "G-C002"}},
      {Method::GetSupplierByGUID, {login, "G-V001"}},
      {Method::SetVouchPayState, {login, "<Info><Bill State='已付款'>B1</Bill></Info>"}},
      {Method::SetVouchPayState,
       {login, "<Info><Bill State='已付款'>B2</Bill><Bill State='x'>B404</Bill></Info>"}},
      {Method::SetVouchPayState, {login, "not a document"}},
      {Method::GeneratePayMentOrder, {login, voucher, true}},
      {Method::GenerateReceiptVoucher, {login, receipt, true}},
      {Method::GeneratePayMentOrder, {login, "<NoVoucher/>", false}},
      {Method::LogOff, {login}},
      {Method::LogOff, {TestHost::login_xml({{"Password", "wrong"}})}},
      {Method::LogOff, {"not a document"}},
      {Method::GetCustomers, {TestHost::login_xml({{"Year", "abc"}})}},
  };
}

class Concurrency : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    account_.execute(
        "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, UniqueID) VALUES"
        " ('C001', '北京华信科技有限公司', '华信科技', 'G-C001'),"
        " ('C002', '上海浦江贸易有限公司', '浦江贸易', 'G-C002'),"
        " ('C003', '" +
        std::string(60, 'N') + "', '超长', 'G-C003')");
    account_.execute(
        "INSERT INTO vendor (cVenCode, cVenName, cVenAbbName, cVenHand, UniqueID) VALUES"
        " ('V001', '天津滨海钢材有限公司', '滨海钢材', '13900000000', 'G-V001'),"
        " ('V002', '手机超长供应商', '手机超长', '139000000001', 'G-V002')");
    account_.execute(
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, PayState) VALUES ('B-1', 'B1', '未付款'),"
        " ('B-2', 'B2', '未付款'), ('B-3', 'PAY-EXIST', '未付款')");
    qv_set_problem_presenter(&Reports::Present, &reports_);
  }
  void TearDown() override { qv_set_problem_presenter(nullptr, nullptr); }

  Observed Make(const Object& component, const Call& call) {
    Arguments a = call.arguments;
    Outcome o = Attempt([&] { return CallByName(component, call.method, a); });
    Observed seen{o.answer, std::nullopt, "", reports_.Take()};
    if (o.failure) {
      seen.code = o.failure->code();
      seen.failure = o.failure->source() + ": " + o.failure->description();
    }
    return seen;
  }

  TestRegistry registry_{{"libquorvane.so", "libquorvane-hostlogin.so",
                          "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"}};
  AccountDatabase account_{GetParam()};
  TestHost host_{account_};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  Reports reports_;
};

TEST_P(Concurrency, EveryCallGivesWhatItGivesAlone) {
  const std::vector<Call> mix = Mix();
  const Object lone = CreateObject(QV_PROGID_INTERFACE);
  std::vector<Observed> alone;
  for (const Call& call : mix) alone.push_back(Make(lone, call));
  // The mix must hold what it is meant to: reports, answers and failures.
  EXPECT_EQ(alone[0].reports.size(), 1u);
  EXPECT_EQ(alone[1].reports.size(), 1u);
  EXPECT_TRUE(alone.back().code);

  // Odd threads share one object; even threads create their own, at the same time as the others.
  const Object shared = CreateObject(QV_PROGID_INTERFACE);
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Object component = t % 2 ? shared : CreateObject(QV_PROGID_INTERFACE);
      for (int i = 0; i < CallsPerThread(GetParam()); ++i) {
        const size_t which = static_cast<size_t>(t * 7 + i * 5) % mix.size();
        Observed seen = Make(component, mix[which]);
        if (!(seen == alone[which])) {
          std::ostringstream out;
          out << "thread " << t << " call " << i << " (" << MethodName(mix[which].method)
              << "): " << seen << "; alone: " << alone[which];
          mismatches[t].push_back(out.str());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& thread : mismatches)
    for (const std::string& mismatch : thread) ADD_FAILURE() << mismatch;
}

INSTANTIATE_TEST_SUITE_P(Backends, Concurrency, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
