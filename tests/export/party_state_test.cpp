// The module-wide label and problem list of the export, seen from inside: the service class and
// the export linked in, the stand-in host's login component loaded through the runtime.
#include "support/test_support.hpp"

#include "export/party_export.hpp"
#include "service/interface.hpp"
#include "ui/show_problems.hpp"

#include <quorvane/interface.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::test {
namespace {

// Drops each report. The test reads modPub::sProblems itself and needs nothing shown.
void Ignore(const char*, size_t, void*) {}

TEST(PartyExportState, LabelIsStoredBeforeTheLoginAndOnlyByTheAbbreviationMethods) {
  qv_set_problem_presenter(&Ignore, nullptr);
  TestRegistry registry;
  AccountDatabase account(Backend::SQLite);
  TestHost host(account);
  // At 78 characters the name is refused as too long, so exporting this row leaves one problem
  // behind.
  const std::string name(78, 'n');
  account.execute("INSERT INTO customer (cCusName, UniqueID) VALUES (?, 'g1')", {name});
  service::Interface component;
  std::string login = TestHost::login_xml(), all = "qwz!(*)", guid = "g1";

  EXPECT_EQ(component.GetCustomer(login, all).view(), "");
  EXPECT_EQ(modPub::sPartyKind, "客户");
  // One problem makes two entries: the list ends with an empty string, which is also what remains
  // when nothing was collected.
  const std::vector<std::string> collected = {"客户(" + name + ")的名称超长，无法导入。", ""};
  EXPECT_EQ(modPub::sProblems, collected);

  // The supplier method sets its label and then fails at the login, so the label changes while the
  // customer's problem stays in the list.
  std::string refused = TestHost::login_xml({{"Password", "wrong"}});
  EXPECT_EQ(component.GetSupplier(refused, all).view(), "用户名或密码错误");
  EXPECT_EQ(modPub::sPartyKind, "供应商") << "stored before the login";
  EXPECT_EQ(modPub::sProblems, collected) << "a refused login does not reach the export";

  EXPECT_EQ(component.GetCustomerByGUID(login, guid).view(), "");
  EXPECT_EQ(modPub::sPartyKind, "供应商") << "a lookup by identifier keeps the label";
  const std::vector<std::string> by_guid = {"供应商(" + name + ")的名称超长，无法导入。", ""};
  EXPECT_EQ(modPub::sProblems, by_guid) << "collected with the label kept, and never shown";

  // The test put no row into the vendor table, so this export finds no problem and just the
  // closing empty string is left.
  EXPECT_EQ(component.GetSuppliers(login).view(), "");
  EXPECT_EQ(modPub::sProblems, std::vector<std::string>{""}) << "reset by every export";
  qv_set_problem_presenter(nullptr, nullptr);
}

}  // namespace
}  // namespace quorvane::test
