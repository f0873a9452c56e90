// GeneratePayMentOrder and GenerateReceiptVoucher through the loaded component, with a facade that
// records what it is given and whether the wait notice is showing.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"
#include "support/wait_notice.hpp"

#include <quorvane/interface.hpp>

#include <fstream>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

using Lines = std::vector<std::string>;

// Each test gets its own registry, account, record file and client. Members are built in the order
// declared, so the registered libraries and the environment are in place before component_ is
// created, and component_ is the first to be destroyed. The tests judge a call by its answer and
// by the lines left in the record file.
class GenerateVoucher : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.set_setting("login.progid", "Quorvane.Test.RecordingLogin");
    db::Connection account = account_.connect();
    // Without its start date the component answers that the trade modules are not enabled, so the
    // tests that go on to a facade need this.
    host::set_trade_start_dates(account, "2026-01-01");
  }

  // Reads the file anew at each call. A file that does not exist gives no lines, so a case that
  // removes it before starting sees only its own calls.
  Lines lines() const {
    std::ifstream in(record_path_);
    Lines out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The record lines that start with prefix.
  Lines lines_of(const std::string& prefix) const {
    Lines out;
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // Works on copies because GeneratePayMentOrder may rewrite the document it is given; it suits
  // tests that need only the answer and the record.
  std::string order(bool is_customer, std::string document = "<Voucher/>") {
    std::string login = login_;
    return component_.GeneratePayMentOrder(login, document, is_customer);
  }

  TestRegistry registry_{{"libquorvane.so", "libquorvane-test-recordinglogin.so",
                          "libquorvane-test-recordingfacade.so"}};
  AccountDatabase account_{Backend::SQLite};
  TempDir dir_;
  std::string record_path_ = (dir_ / "record").string();
  ScopedEnv record_{"QUORVANE_TEST_RECORD", record_path_};
  ScopedEnv db_{"QUORVANE_TEST_DB", account_.connection_string()};
  ScopedEnv accept_{"QUORVANE_TEST_ACCEPT", "1"};
  ScopedEnv facade_login_{"QUORVANE_TEST_FACADE_LOGIN", "1"};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  std::string login_ = TestHost::login_xml();
  InterfaceClient component_;
};

// The two methods choose opposite facades for the same argument, while the flag passed on is the
// argument negated in both: true gives flag=0, false gives flag=1.
TEST_F(GenerateVoucher, ChoosesTheFacadeAndTheFlag) {
  struct Case {
    bool receipt;  // GenerateReceiptVoucher, else GeneratePayMentOrder
    bool argument;
    const char* facade;
    const char* flag;
  };
  const std::vector<Case> cases = {{false, true, "TEMO.clsProductFacade", "flag=0"},
                                   {false, false, "LIRN.clsProductFacade", "flag=1"},
                                   {true, true, "LIRN.clsProductFacade", "flag=0"},
                                   {true, false, "TEMO.clsProductFacade", "flag=1"}};
  for (const Case& c : cases) {
    std::filesystem::remove(record_path_);
    std::string login = login_, document = "<Voucher/>";
    bool argument = c.argument;
    std::string answer = c.receipt ? component_.GenerateReceiptVoucher(login, document, argument)
                                   : component_.GeneratePayMentOrder(login, document, argument);
    EXPECT_EQ(answer, "完成");
    EXPECT_EQ(lines_of("facade "), Lines{std::string("facade ") + c.facade});
    EXPECT_EQ(lines_of("generate "),
              Lines{std::string("generate ") + c.facade + " " + c.flag + " document=<Voucher/>"});
    EXPECT_EQ(argument, c.argument) << "what the facade writes into its flag is discarded";
  }
}

TEST_F(GenerateVoucher, WhatTheFacadeWritesIntoTheFlagIsDiscarded) {
  // The first two texts do not convert to a boolean, so reading the flag back would turn a
  // finished voucher into a failure. "True" does convert, and would change the False passed by
  // name below.
  for (const char* written : {"不是布尔值", "", "True"}) {
    ScopedEnv flag("QUORVANE_TEST_FACADE_FLAG", written);
    EXPECT_EQ(order(true), "完成") << "the voucher is made: the answer comes back, no failure";
    std::vector<Variant> args = {Variant(login_), Variant("<Voucher/>"), Variant(false)};
    EXPECT_EQ(component_.object().invoke("GenerateReceiptVoucher", args).to_text(), "完成")
        << "by name too";
    EXPECT_EQ(args[2].type(), QV_VT_BOOL);
    EXPECT_FALSE(args[2].to_bool());
  }
}

TEST_F(GenerateVoucher, BooleanArgumentIsCoercedAndNotWrittenBack) {
  const char* purchase = "facade TEMO.clsProductFacade";
  const char* sales = "facade LIRN.clsProductFacade";
  struct Case {
    Variant argument;
    const char* facade;  // the facade created; nullptr: the call fails with a type mismatch
  };
  // Empty, an uninitialised variable, reads as false, as the platform's coercion reads it.
  const std::vector<Case> cases = {{Variant(true), purchase},        {Variant(false), sales},
                                   {Variant(int64_t{-1}), purchase}, {Variant(int64_t{0}), sales},
                                   {Variant("-1"), purchase},        {Variant(" 2.5 "), purchase},
                                   {Variant("+0.00"), sales},        {Variant("0"), sales},
                                   {Variant("TRUE"), purchase},      {Variant("fAlse"), sales},
                                   {Variant("是"), nullptr},         {Variant(""), nullptr},
                                   {Variant("1e3"), nullptr},        {Variant("&H1"), nullptr},
                                   {Variant("- 1"), nullptr},        {Variant(), sales}};
  for (const Case& c : cases) {
    std::filesystem::remove(record_path_);
    const std::string shown = c.argument.to_text();
    std::vector<Variant> args = {Variant(login_), Variant("<Voucher/>"), c.argument};
    if (c.facade) {
      EXPECT_EQ(component_.object().invoke("GeneratePayMentOrder", args).to_text(), "完成")
          << shown;
      EXPECT_EQ(lines_of("facade "), Lines{c.facade}) << shown;
    } else {
      try {
        component_.object().invoke("GeneratePayMentOrder", args);
        ADD_FAILURE() << "no failure for " << shown;
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), QV_E_TYPE_MISMATCH) << shown;
      }
      EXPECT_TRUE(lines_of("facade ").empty()) << shown;
    }
    EXPECT_EQ(args[2].type(), c.argument.type()) << shown;
    EXPECT_EQ(args[2].to_text(), shown) << "the caller's argument stays as it was passed";
  }
}

// A text of the method table's calls, freed on every path.
class TableText {
 public:
  explicit TableText(const std::string& s) {
    if (qv_text_set(&t_, s.data(), s.size()) != QV_OK) throw std::bad_alloc();
  }
  TableText() = default;
  ~TableText() { qv_text_clear(&t_); }
  TableText(const TableText&) = delete;
  TableText& operator=(const TableText&) = delete;
  qv_text* get() noexcept { return &t_; }

 private:
  qv_text t_{};
};

TEST_F(GenerateVoucher, MethodTableLeavesTheCallersFlagAsItWas) {
  qv_object* self = component_.object().get();
  // Views the object's table as the component's own interface, so the calls below pass the raw
  // flag without InterfaceClient in between.
  const auto* table = reinterpret_cast<const qv_interface_vtbl*>(self->vtbl);
  // A flag that was turned into a boolean and stored again would not come back as 2.
  for (int32_t value : {-1, 2, 1, 0}) {
    for (auto method : {table->GeneratePayMentOrder, table->GenerateReceiptVoucher}) {
      TableText login(login_), document("<Voucher/>"), result;
      int32_t flag = value;
      qv_error error{};
      ASSERT_EQ(method(self, login.get(), document.get(), &flag, result.get(), &error), QV_OK);
      qv_error_clear(&error);
      EXPECT_EQ(flag, value) << "not written back";
    }
  }
}

TEST_F(GenerateVoucher, RefusedLoginCreatesNoFacadeAndShowsNoWindow) {
  // This is set after component_ was built and replaces the fixture's value of 1, so the login has
  // to read it when the call is made.
  ScopedEnv refuse("QUORVANE_TEST_ACCEPT", "0");
  ScopedEnv reason("QUORVANE_TEST_REFUSAL", "用户名或密码错误");
  EXPECT_EQ(order(true), "用户名或密码错误");
  EXPECT_TRUE(lines_of("facade ").empty());
  EXPECT_TRUE(lines_of("wait-visible").empty());
}

TEST_F(GenerateVoucher, TradeModulesNotEnabledComesBeforeAnyFacade) {
  // With no facade library registered, a component that tried for a facade first would fail with
  // QV_E_NOT_REGISTERED instead of giving this answer.
  TestRegistry no_facades({"libquorvane.so", "libquorvane-test-recordinglogin.so"});
  no_facades.set_setting("login.progid", "Quorvane.Test.RecordingLogin");
  account_.execute("DELETE FROM Accinformation WHERE cName = 'dSTStartDate'");
  InterfaceClient component;
  std::string login = login_, document = "<Voucher/>";
  bool flag = true;
  EXPECT_EQ(component.GeneratePayMentOrder(login, document, flag), "购销存系统未启用！");
  EXPECT_EQ(component.GenerateReceiptVoucher(login, document, flag), "购销存系统未启用！");
}

TEST_F(GenerateVoucher, CommandLineCarriesTheSixLoginValues) {
  // The recorded line holds a backslash and a t for each separator. A missing password leaves its
  // field empty instead of moving the later ones up, and pSubId does not appear. " 026 " becomes
  // 26, and 2026/06/30 becomes 2026-6-30.
  const std::vector<std::pair<std::map<std::string, std::optional<std::string>>, std::string>>
      cases = {
          {{}, "001\\t2026\\ttester\\tsecret-口令\\t2026-6-30\\ttestserver"},
          {{{"Password", std::nullopt}}, "001\\t2026\\ttester\\t\\t2026-6-30\\ttestserver"},
          {{{"pSubId", "AP"}}, "001\\t2026\\ttester\\tsecret-口令\\t2026-6-30\\ttestserver"},
          {{{"Year", " 026 "}, {"LoginDate", "2026/06/30"}},
           "001\\t26\\ttester\\tsecret-口令\\t2026-6-30\\ttestserver"},
      };
  for (const auto& [overrides, values] : cases) {
    std::filesystem::remove(record_path_);
    std::string login = TestHost::login_xml(overrides), document = "<Voucher/>";
    bool flag = true;
    component_.GeneratePayMentOrder(login, document, flag);
    EXPECT_EQ(lines_of("command-line "),
              Lines{"command-line TEMO.clsProductFacade -L{" + values + "}"});
  }
}

// The refusal comes back as the answer and not as a failure. The notice is up while the facade
// logs in, so this way out has to take it down too.
TEST_F(GenerateVoucher, SubsystemLoginRefusedStopsBeforeTheVoucher) {
  ScopedEnv refuse("QUORVANE_TEST_FACADE_LOGIN", "0");
  EXPECT_EQ(order(true), "子系统登录失败！");
  EXPECT_TRUE(lines_of("generate ").empty());
  EXPECT_FALSE(wait_notice_visible());
}

TEST_F(GenerateVoucher, WaitNoticeShowsOnlyWhileTheFacadeLogsIn) {
  order(true);
  // The lines stand in the order of the facade's calls. The extra parentheses keep the macro from
  // splitting the list at its comma.
  EXPECT_EQ(lines_of("wait-visible"), (Lines{"wait-visible 1", "wait-visible 0"}))
      << "visible during SetCommandLine, hidden during GeneratePayReceiptVouch";
  EXPECT_FALSE(wait_notice_visible());
}

TEST_F(GenerateVoucher, AnswerIsConvertedToText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"int:42", "42"}, {"empty", ""}, {"text:CGFK202606-0001", "CGFK202606-0001"}};
  for (const auto& [answer, text] : cases) {
    ScopedEnv env("QUORVANE_TEST_FACADE_ANSWER", answer);
    EXPECT_EQ(order(true), text) << answer;
  }
}

TEST_F(GenerateVoucher, RewrittenDocumentReachesTheCaller) {
  ScopedEnv rewrite("QUORVANE_TEST_FACADE_REWRITE",
                    "<Voucher><VoucherCode>X-1</VoucherCode></Voucher>");
  // The client is called directly because order() would drop the rewritten copy.
  std::string login = login_, document = "<Voucher/>";
  bool flag = true;
  component_.GeneratePayMentOrder(login, document, flag);
  EXPECT_EQ(document, "<Voucher><VoucherCode>X-1</VoucherCode></Voucher>");

  // Called by name, the document comes back in args[1], although the flag in args[2] is not
  // written back.
  std::vector<Variant> args = {Variant(login_), Variant("<Voucher/>"), Variant(false)};
  component_.object().invoke("GenerateReceiptVoucher", args);
  EXPECT_EQ(args[1].to_text(), "<Voucher><VoucherCode>X-1</VoucherCode></Voucher>")
      << "by name too";
}

TEST_F(GenerateVoucher, UnregisteredFacadeIsACodedFailure) {
  // The login library and the start dates are in place, so the call gets as far as creating the
  // facade. That failure is thrown as an Error with a code, unlike a refused login, which is an
  // ordinary answer.
  TestRegistry no_facades({"libquorvane.so", "libquorvane-test-recordinglogin.so"});
  no_facades.set_setting("login.progid", "Quorvane.Test.RecordingLogin");
  InterfaceClient component;
  std::string login = login_, document = "<Voucher/>";
  bool flag = true;
  try {
    component.GeneratePayMentOrder(login, document, flag);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_NOT_REGISTERED);
  }
}

}  // namespace
}  // namespace quorvane::test
