// 1,000 calls of one method in one process, some of them refused or failing, must leave the heap
// no fuller after the last calls than after the first ones. In the AddressSanitizer build the leak
// checker also looks at the whole process when it ends.
#include "support/method_calls.hpp"
#include "support/test_support.hpp"

#include <quorvane/interface.h>

#include <malloc.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvane::test {
namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUp = 200;
// Far below what one lost connection, statement, document or object per call would add up to
// over 800 calls, far above what caches that fill once may still add.
constexpr size_t kAllowedGrowth = 256 * 1024;

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

Arguments Benign(Method m) {
  return BenignArguments(
      m, TestHost::login_xml(),
      "<Info><Bill State='已付款'>B1</Bill><Bill State='已付款'>B404</Bill></Info>");
}

// Every fifth call is refused by the login, every fifth fails in a conversion, one in ten holds
// a second argument the method cannot read.
Arguments Variation(Method m, int i) {
  Arguments a = Benign(m);
  if (i % 5 == 3) a.login = TestHost::login_xml({{"Password", "wrong"}});
  if (i % 5 == 4) a.login = TestHost::login_xml({{"Year", "abc"}});
  if (i % 10 == 1 && ArgumentCount(m) > 1) a.text = "<未闭合";
  return a;
}

class Leaks : public ::testing::TestWithParam<Method> {
 protected:
  void SetUp() override {
    account_.execute(
        "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, UniqueID) VALUES"
        " ('C001', '北京华信科技有限公司', '华信科技', 'G-C001'),"
        " ('C002', '" +
        std::string(60, 'N') + "', '超长', 'G-C002')");
    account_.execute(
        "INSERT INTO vendor (cVenCode, cVenName, cVenAbbName, UniqueID) VALUES"
        " ('V001', '天津滨海钢材有限公司', '滨海钢材', 'G-V001')");
    account_.execute(
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, PayState) VALUES ('B-1', 'B1', '未付款'),"
        " ('B-2', 'PAY-EXIST', '未付款')");
    qv_set_problem_presenter(&Count, &reports_);
  }
  void TearDown() override { qv_set_problem_presenter(nullptr, nullptr); }

  static void Count(const char*, size_t, void* reports) { ++*static_cast<int*>(reports); }

  TestRegistry registry_{{"libquorvane.so", "libquorvane-hostlogin.so",
                          "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"}};
  AccountDatabase account_{Backend::SQLite};
  TestHost host_{account_};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  int reports_ = 0;
};

TEST_P(Leaks, AThousandCallsLeaveTheHeapAsTheFirstOnesDid) {
  const Method m = GetParam();
  InterfaceClient component;
  int answers = 0, failures = 0;
  size_t after_warm_up = 0;
  for (int i = 0; i < kCalls; ++i) {
    Arguments a = Variation(m, i);
    Outcome o = Attempt([&] { return CallThroughTable(component, m, a); });
    o.answer ? ++answers : ++failures;
    if (i + 1 == kWarmUp) after_warm_up = HeapInUse();
  }
  const size_t at_end = HeapInUse();
  RecordProperty("heap_after_warm_up", std::to_string(after_warm_up));
  RecordProperty("heap_at_end", std::to_string(at_end));
  EXPECT_LT(at_end, after_warm_up + kAllowedGrowth)
      << "the heap grew by " << (at_end - after_warm_up) << " bytes over " << kCalls - kWarmUp
      << " calls";
  EXPECT_EQ(failures, kCalls / 5) << "the conversion failures, and nothing else";
  EXPECT_EQ(answers, kCalls - kCalls / 5);
  if (m == Method::GetCustomers) {
    EXPECT_GT(reports_, 0) << "the report path was taken";
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found unreachable memory";
#endif
}

INSTANTIATE_TEST_SUITE_P(Methods, Leaks, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return MethodName(info.param); });

}  // namespace
}  // namespace quorvane::test
