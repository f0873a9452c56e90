// The PostgreSQL server stops, as a crash would, in the middle of a 1,000-item SetVouchPayState,
// and comes back. The test runs a cluster of its own, so that no other test sees the restart.
#include "support/secret_watch.hpp"
#include "support/test_support.hpp"

#include <quorvane/interface.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace quorvane::test {
namespace {

constexpr int kItems = 1000;
constexpr int kPausedItem = 500;

// The output of a shell command; fails the test when it does not succeed.
std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  if (pclose(pipe.release()) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

// A throwaway cluster started and stopped with scripts/pg-cluster.
class OwnCluster {
 public:
  OwnCluster() {
    // Directly under the temporary folder: the server runs as another user, who must reach it.
    char pattern[] = "/tmp/quorvane-restart.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The assignment's status is the script's, so a server that does not start fails here.
    server_ = Shell("out=$(" + script() + " start " + dir_ +
                    ") && eval \"$out\" && printf %s \"$QUORVANE_TEST_PG\"");
    if (server_.empty()) throw std::runtime_error("the test's own PostgreSQL did not start");
  }
  ~OwnCluster() { std::system((script() + " stop " + dir_).c_str()); }
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  const std::string& server() const noexcept { return server_; }
  // Stops the server at once, without a shutdown checkpoint, and starts it again.
  void Restart() const { Shell(script() + " restart " + dir_); }

 private:
  static std::string script() { return std::string(QUORVANE_SOURCE_DIR) + "/scripts/pg-cluster"; }
  std::string dir_;
  std::string server_;
};

std::string BillId(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "B%04d", i);
  return id;
}

std::string PayDocument(int from, int to) {
  std::string xml = "<Info>";
  for (int i = from; i < to; ++i) xml += "<Bill State='已付款'>" + BillId(i) + "</Bill>";
  return xml + "</Info>";
}

class ServerRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.execute(
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, PayState) SELECT 'V' || lpad(i::text, 4, "
        "'0'), 'B' || lpad(i::text, 4, '0'), '未付款' FROM generate_series(0, 999) AS i");
    // Holds the update of one item until the server goes away: the component is then inside the
    // loop, with the items before done and the items after not yet begun. Two minutes at most, so
    // that a restart that fails ends the test well before its time limit.
    account_.execute(
        "CREATE FUNCTION pause_item() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " PERFORM pg_sleep(120); RETURN NEW; END $$");
    account_.execute(
        "CREATE TRIGGER pause_item BEFORE UPDATE ON Ap_CloseBill FOR EACH ROW WHEN"
        " (OLD.UniqueID = '" +
        BillId(kPausedItem) + "') EXECUTE FUNCTION pause_item()");
  }

  // Waits until a statement sleeps in the trigger, then restarts the server.
  void RestartWhenPaused() const {
    db::Connection watch(cluster_.server());
    for (int tries = 0; tries < 6000; ++tries) {
      auto rows = watch.query("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
      if (rows.value(0).value_or("0") != "0") {
        rows.close();
        watch.close();
        cluster_.Restart();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no update reached the paused item");
  }

  // The pay state of every bill, in bill order.
  std::vector<std::string> States() const {
    return account_.column("SELECT PayState FROM Ap_CloseBill ORDER BY UniqueID");
  }

  OwnCluster cluster_;
  ScopedEnv server_{"QUORVANE_TEST_PG", cluster_.server()};
  TestRegistry registry_;
  AccountDatabase account_{Backend::PostgreSQL};
  TestHost host_{account_};
  InterfaceClient component_;
};

TEST_F(ServerRestart, CallerGetsTheDatabaseErrorAndTheNextCallWorks) {
  OutputWatch output;
  std::string login = TestHost::login_xml(), document = PayDocument(0, kItems);
  auto restart = std::async(std::launch::async, [this] { RestartWhenPaused(); });
  try {
    const std::string reply = component_.SetVouchPayState(login, document);
    ADD_FAILURE() << "no failure; the reply begins " << reply.substr(0, 200);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE) << e.what();
    EXPECT_EQ(e.source(), "Quorvane.Database");
    EXPECT_NE(e.description().find("SQLSTATE"), std::string::npos) << e.description();
    ExpectNoSecret(e, "the failure");
  }
  restart.get();

  std::vector<std::string> expected(kItems, "未付款");
  std::fill(expected.begin(), expected.begin() + kPausedItem, "已付款");
  EXPECT_EQ(States(), expected) << "the items before stay updated, the items after untouched";

  account_.execute("DROP TRIGGER pause_item ON Ap_CloseBill");
  std::string rest = PayDocument(kPausedItem, kItems);
  const std::string reply = component_.SetVouchPayState(login, rest);
  EXPECT_EQ(reply.find("未找到对应票据"), std::string::npos);
  size_t updated = 0;
  for (size_t at = 0; (at = reply.find("Success='True'", at)) != std::string::npos; ++at) ++updated;
  EXPECT_EQ(updated, static_cast<size_t>(kItems - kPausedItem))
      << "the same loaded library goes on";
  EXPECT_EQ(States(), std::vector<std::string>(kItems, "已付款"));
  ExpectNoSecret(reply, "the reply");
  ExpectNoSecret(output.finish(), "the process's output");
}

}  // namespace
}  // namespace quorvane::test
