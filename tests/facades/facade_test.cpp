// The stand-in product facades, loaded as components and called by name.
#include "facades/product_facade.hpp"
#include "support/test_support.hpp"

#include <quorvane/client.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace quorvane::test {
namespace {

using host::ParseCommandLine;

std::string command_line(const std::string& password = TestHost::kPassword,
                         const std::string& date = "2026-6-30") {
  return std::string("-L{") + TestHost::kAccount + "\t" + TestHost::kYear + "\t" + TestHost::kUser +
         "\t" + password + "\t" + date + "\t" + TestHost::kServer + "}";
}

TEST(CommandLine, ReadsSixTabSeparatedValues) {
  auto values = ParseCommandLine("-L{001\t2026\tu\t\t2026-1-1\tsrv}");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->account_code, "001");
  EXPECT_EQ(values->password, "") << "two tabs in a row: an empty password";
  EXPECT_EQ(values->server, "srv");
  EXPECT_EQ(ParseCommandLine("-L{a\tb\tc\td}e\tf\tg}")->password, "d}e")
      << "only the last } ends it";
  // Besides the empty line and the empty braces: five values, seven values, no leading dash, no
  // closing brace, and round brackets.
  for (const char* bad : {"", "-L{}", "-L{a\tb\tc\td\te}", "-L{a\tb\tc\td\te\tf\tg}",
                          "L{a\tb\tc\td\te\tf}", "-L{a\tb\tc\td\te\tf", "-L(a\tb\tc\td\te\tf)"})
    EXPECT_FALSE(ParseCommandLine(bad)) << bad;
}

std::string voucher(const std::map<std::string, std::optional<std::string>>& overrides = {}) {
  std::map<std::string, std::optional<std::string>> values = {
      {"Kind", "付款单"},   {"Date", "2026-6-30"},  {"PartyCode", "V001"}, {"Amount", "1250.50"},
      {"Bank", "中国银行"}, {"Account", "6222001"}, {"Digest", "货款"},    {"UniqueID", "PAY-1"}};
  // An override replaces a default; one set to nullopt keeps its key but is skipped below, which
  // leaves the element out of the document.
  for (const auto& [k, v] : overrides) values[k] = v;
  std::string xml = "<Voucher>";
  for (const auto& [k, v] : values)
    if (v) xml += "<" + k + ">" + xml_escape(*v) + "</" + k + ">";
  return xml + "</Voucher>";
}

// A voucher whose digest is raw XML, for documents that are not well-formed.
std::string voucher_with_digest_xml(const std::string& digest_xml) {
  std::string xml = voucher();
  // This must match the default digest in voucher() exactly. If it is not found, find returns npos
  // and replace throws std::out_of_range.
  const std::string digest = "<Digest>货款</Digest>";
  return xml.replace(xml.find(digest), digest.size(), "<Digest>" + digest_xml + "</Digest>");
}

// Each test gets its own account database on the backend in question. SetUp enters V001 as a
// vendor and C001 as a customer, not the other way round, which lets the tests tell the purchase
// facade's parties from the sales facade's.
class Facade : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    account_.execute("INSERT INTO vendor (cVenCode, cVenName) VALUES ('V001', '天津滨海钢材')");
    account_.execute("INSERT INTO customer (cCusCode, cCusName) VALUES ('C001', '北京华信科技')");
  }
  Object logged_in(const char* progid) {
    Object facade = CreateObject(progid);
    std::vector<Variant> args = {Variant(command_line())};
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_TRUE(facade.invoke("SetCommandLine", args).to_bool());
    return facade;
  }
  // Calls GeneratePayReceiptVouch and returns the answer; document comes back as the facade left
  // it.
  static std::string generate(const Object& facade, std::string& document, bool reversal = false) {
    // invoke writes changed arguments back into args, so the document the facade filled in is read
    // from args[0] after the call.
    std::vector<Variant> args = {Variant(document), Variant(reversal)};
    std::string answer = facade.invoke("GeneratePayReceiptVouch", args).to_text();
    document = args[0].to_text();
    return answer;
  }

  TestRegistry registry_{{"libquorvane-hostlogin.so", "libquorvane-facade-purchase.so",
                          "libquorvane-facade-sales.so"}};
  AccountDatabase account_{GetParam()};
  // Members are built in the order they are declared and destroyed in reverse: host_ takes
  // account_, so it has to come after it and goes first.
  TestHost host_{account_};
};

TEST_P(Facade, SetCommandLineAnswersFalseForAWrongShapeOrARefusedLogin) {
  Object facade = CreateObject("TEMO.clsProductFacade");
  // The cases share one facade and the good login comes first, so the false answers also show that
  // an earlier login does not carry a later bad line through.
  const std::vector<std::pair<std::string, bool>> cases = {
      {command_line(), true},
      {command_line("wrong"), false},
      {command_line(TestHost::kPassword, "2025-1-1"), false},
      {"-L{001\t2026}", false},
      {"", false}};
  for (const auto& [line, expected] : cases) {
    std::vector<Variant> args = {Variant(line)};
    EXPECT_EQ(facade.invoke("SetCommandLine", args).to_bool(), expected) << line;
  }
}

TEST_P(Facade, StoresTheVoucherAndFillsInItsCode) {
  Object facade = logged_in("TEMO.clsProductFacade");
  std::string document = voucher();
  // The code is made of CG for the purchase facade, FK for 付款单, the voucher's year and month, and
  // a four-digit number.
  EXPECT_EQ(generate(facade, document), "CGFK202606-0001");
  EXPECT_NE(document.find("<VoucherCode>CGFK202606-0001</VoucherCode>"), std::string::npos)
      << document;
  EXPECT_EQ(
      account_.column("SELECT cVouchID || '|' || cDwCode || '|' || iAmount || '|' ||"
                      " bReverse || '|' || cDigest FROM Ap_CloseBill WHERE UniqueID = 'PAY-1'"),
      std::vector<std::string>{"CGFK202606-0001|V001|1250.50|0|货款"});

  // 收款单 gives SK in place of FK and is numbered on its own, so this code ends in 0001 although one
  // bill exists already.
  std::string second = voucher({{"UniqueID", "PAY-2"}, {"Kind", "收款单"}});
  EXPECT_EQ(generate(facade, second, true), "CGSK202606-0001");
  // The two columns are joined without a separator: -1250.50 followed by the mark 1 reads
  // -1250.501.
  EXPECT_EQ(
      account_.column("SELECT iAmount || bReverse FROM Ap_CloseBill WHERE UniqueID = 'PAY-2'"),
      std::vector<std::string>{"-1250.501"})
      << "a reversal is stored negated and marked";
}

// V001 is in the vendor table, where the sales facade does not look, so the same voucher that the
// purchase facade stores is refused here.
TEST_P(Facade, EachSideKnowsOnlyItsOwnParties) {
  Object sales = logged_in("LIRN.clsProductFacade");
  std::string to_vendor = voucher();
  EXPECT_EQ(generate(sales, to_vendor), "客户 V001 不存在");
  std::string to_customer = voucher({{"PartyCode", "C001"}, {"Kind", "收款单"}});
  EXPECT_EQ(generate(sales, to_customer), "XSSK202606-0001");
}

TEST_P(Facade, RefusesBadDocumentsAndWritesNothing) {
  Object facade = logged_in("TEMO.clsProductFacade");
  // A UniqueID of blanks counts as missing, 1.005 has three decimals, and 1e3 is refused although
  // it is a way to write a number. The character reference 4294967296 is 2 to the power of 32,
  // which would wrap to 0 in 32 bits. The last document declares the entity it uses and is refused
  // all the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not xml", "凭证文档不是有效的 XML"},
      {"<Other/>", "凭证文档的根元素必须是 Voucher"},
      {voucher({{"PartyCode", std::nullopt}}), "凭证缺少 PartyCode"},
      {voucher({{"UniqueID", "  "}}), "凭证缺少 UniqueID"},
      {voucher({{"Kind", "发票"}}), "凭证类型 发票 无效，应为 付款单 或 收款单"},
      {voucher({{"PartyCode", "V999"}}), "供应商 V999 不存在"},
      {voucher({{"Amount", "-5"}}), "金额 -5 无效：必须大于零且最多两位小数"},
      {voucher({{"Amount", "0"}}), "金额 0 无效：必须大于零且最多两位小数"},
      {voucher({{"Amount", "1.005"}}), "金额 1.005 无效：必须大于零且最多两位小数"},
      {voucher({{"Amount", "1e3"}}), "金额 1e3 无效：必须大于零且最多两位小数"},
      {voucher({{"Date", "2026-2-30"}}), "凭证日期 2026-2-30 无效"},
      {voucher({{"Date", "2025-12-31"}}), "凭证日期 2025-12-31 不在 2026 会计年度内"},
      // Documents that are not XML text, which the facade could neither store as read nor write
      // back as XML.
      {voucher_with_digest_xml("\xff"), "凭证文档不是有效的 XML"},
      {voucher_with_digest_xml("&#1;"), "凭证文档不是有效的 XML"},
      {voucher_with_digest_xml("a&#4294967296;b"), "凭证文档不是有效的 XML"},
      {voucher_with_digest_xml("&bogus;"), "凭证文档不是有效的 XML"},
      {voucher_with_digest_xml("<x a='1' a='2'/>"), "凭证文档不是有效的 XML"},
      {"<!DOCTYPE Voucher [<!ENTITY d '货款'>]>" + voucher_with_digest_xml("&d;"),
       "凭证文档不是有效的 XML"},
  };
  for (const auto& [doc, reason] : cases) {
    std::string document = doc;
    EXPECT_EQ(generate(facade, document), reason) << doc;
    EXPECT_EQ(document, doc) << "a refused document is left as it was";
  }
  EXPECT_TRUE(account_.column("SELECT cVouchID FROM Ap_CloseBill").empty());

  // The number 0001 shows that none of the refusals used up a code.
  std::string good = voucher();
  EXPECT_EQ(generate(facade, good), "CGFK202606-0001") << "the facade goes on after refusals";
  std::string again = voucher();
  EXPECT_EQ(generate(facade, again), "标识 PAY-1 已存在");
}

TEST_P(Facade, ADeletedBillsCodeIsNotHandedOutAgain) {
  Object facade = logged_in("TEMO.clsProductFacade");
  for (const char* id : {"PAY-1", "PAY-2", "PAY-3"}) {
    std::string document = voucher({{"UniqueID", id}});
    generate(facade, document);
  }
  // Two of three bills remain. Counting them and adding one would give 0003 again, and filling the
  // gap would give 0001; the expected 0004 follows the highest number in use.
  account_.execute("DELETE FROM Ap_CloseBill WHERE UniqueID = 'PAY-1'");
  std::string next = voucher({{"UniqueID", "PAY-4"}});
  EXPECT_EQ(generate(facade, next), "CGFK202606-0004");
  EXPECT_EQ(account_.column("SELECT cVouchID FROM Ap_CloseBill ORDER BY cVouchID"),
            (std::vector<std::string>{"CGFK202606-0002", "CGFK202606-0003", "CGFK202606-0004"}));
}

TEST_P(Facade, AccountTablesKeepCodesAndIdentifiersUnique) {
  account_.execute("INSERT INTO Ap_CloseBill (cVouchID, UniqueID) VALUES ('X-1', 'ID-1')");
  EXPECT_THROW(
      account_.execute("INSERT INTO Ap_CloseBill (cVouchID, UniqueID) VALUES ('X-1', 'ID-2')"),
      Error);
  EXPECT_THROW(
      account_.execute("INSERT INTO Ap_CloseBill (cVouchID, UniqueID) VALUES ('X-2', 'ID-1')"),
      Error);
  // A unique column takes several NULLs in both SQLite and PostgreSQL, since one NULL does not
  // count as equal to another.
  account_.execute("INSERT INTO Ap_CloseBill (cVouchID) VALUES ('X-3'), ('X-4')");
  EXPECT_EQ(account_.column("SELECT COUNT(*) FROM Ap_CloseBill WHERE UniqueID IS NULL"),
            std::vector<std::string>{"2"})
      << "bills without an identifier stay allowed";
}

TEST_P(Facade, AnAccountDatabaseOfAnOlderHostWithoutConstraintsStillWorks) {
  // The table is made again with plain text columns and no unique constraint, so the refusal of
  // the second PAY-1 below has to come from the facade's own check.
  account_.execute("DROP TABLE Ap_CloseBill");
  account_.execute(
      "CREATE TABLE Ap_CloseBill (cVouchID TEXT, cVouchType TEXT, dVouchDate TEXT, cDwCode TEXT,"
      " iAmount TEXT, cCurrency TEXT, cBank TEXT, cAccount TEXT, cDigest TEXT, bReverse TEXT,"
      " UniqueID TEXT, UniqueIDALL TEXT, PayState TEXT)");
  Object facade = logged_in("TEMO.clsProductFacade");
  std::string first = voucher(), second = voucher({{"UniqueID", "PAY-2"}}), again = voucher();
  EXPECT_EQ(generate(facade, first), "CGFK202606-0001");
  EXPECT_EQ(generate(facade, second), "CGFK202606-0002");
  EXPECT_EQ(generate(facade, again), "标识 PAY-1 已存在");
}

// Starts the concurrency test's worker with words as its arguments, input as its standard input
// and its output and errors in files.
pid_t start_worker(const std::vector<std::string>& words, int input, const std::string& output,
                   const std::string& errors) {
  const std::string program = (std::filesystem::path(QUORVANE_TEST_BINARY_DIR) / "facade_worker");
  std::vector<std::string> argv_words = {program};
  argv_words.insert(argv_words.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_words, so that vector must not change from here until the
  // child has started.
  for (std::string& word : argv_words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so the worker keeps its standard input
  // while the pipe's own descriptors, opened with O_CLOEXEC, close in it.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  // posix_spawn returns the error number itself, and 0 on success. The result is kept so that the
  // actions are destroyed before the throw.
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  return child;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_P(Facade, TwelveProcessesAtOnceGetUniqueCodesAndOneBillPerIdentifier) {
  constexpr int kWorkers = 12, kEach = 8;
  TempDir dir;
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);  // a worker holding the write end would wait for ever
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // Workers go in pairs over the same identifiers: each one is asked for twice at once.
    std::vector<std::string> words = {"TEMO.clsProductFacade", command_line(), "V001"};
    // w / 2 gives workers 0 and 1 the same group, PAY-0-0 to PAY-0-7, and so on: 12 workers with 8
    // each ask 96 times for 48 identifiers.
    for (int i = 0; i < kEach; ++i)
      words.push_back("PAY-" + std::to_string(w / 2) + "-" + std::to_string(i));
    workers.push_back(start_worker(words, gate[0], (dir / std::to_string(w)).string(),
                                   (dir / (std::to_string(w) + ".err")).string()));
  }
  close(gate[0]);
  close(gate[1]);  // every worker's input ends now: they all start generating

  std::map<std::string, std::vector<std::string>> answers;
  for (int w = 0; w < kWorkers; ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(workers[w], &status, 0), workers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << file_text((dir / (std::to_string(w) + ".err")).string());
    std::istringstream lines(file_text((dir / std::to_string(w)).string()));
    // Each line is split at its first tab into the identifier and the answer, so the answers of
    // both workers of a pair gather under one identifier.
    for (std::string line; std::getline(lines, line);)
      answers[line.substr(0, line.find('\t'))].push_back(line.substr(line.find('\t') + 1));
  }

  std::vector<std::string> expected_codes;
  // The codes must run from 0001 to 0048 without a gap, so the refused half of the requests may
  // not use up numbers. The zero padding makes the text order of the query the order of the
  // numbers.
  for (int n = 1; n <= kWorkers / 2 * kEach; ++n) {
    char code[32];
    std::snprintf(code, sizeof code, "CGFK202606-%04d", n);
    expected_codes.push_back(code);
  }
  EXPECT_EQ(account_.column("SELECT cVouchID FROM Ap_CloseBill ORDER BY cVouchID"), expected_codes);
  const auto ids = account_.column("SELECT UniqueID FROM Ap_CloseBill");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size())
      << "one bill per identifier";
  ASSERT_EQ(answers.size(), static_cast<size_t>(kWorkers / 2 * kEach));
  for (auto& [id, given] : answers) {
    std::vector<std::string> params = {id};
    // Sorting puts the code first: it starts with an ASCII letter, and the bytes of the Chinese
    // reason compare higher.
    std::sort(given.begin(), given.end());
    EXPECT_EQ(
        given,
        (std::vector<std::string>{
            account_.column("SELECT cVouchID FROM Ap_CloseBill WHERE UniqueID = ?", params).at(0),
            "标识 " + id + " 已存在"}))
        << "one of the two asking for " << id << " gets the bill's code, the other the reason";
  }
}

// Without a login the method throws an Error, unlike a bad document, whose reason comes back as
// the answer.
TEST_P(Facade, GenerateBeforeLoginIsAFailure) {
  Object facade = CreateObject("TEMO.clsProductFacade");
  std::string document = voucher();
  EXPECT_THROW(generate(facade, document), Error);
}

INSTANTIATE_TEST_SUITE_P(Backends, Facade, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
