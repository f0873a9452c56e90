// GetCustomers through the loaded component, against a bare fetch of the same eleven columns
// through the same database client, on stand-in hosts of 10,000, 100,000 and 1,000,000 customers
// on SQLite and of 100,000 and 1,000,000 on PostgreSQL; against the database's own client running
// the same SELECT (the sqlite3 command-line client on the same file, psql's COPY ... TO STDOUT on
// the same database); the `quorvane call GetCustomers` tool end to end, with the stand-in's
// default password cost and with the cheapest; and a Python peer (python_peer.py) when the
// system's python3 has pyodbc. Each iteration runs them one after the other; the
// benchmark's time is the export's. Run it through bench/export/run.
#include "support/test_support.hpp"

#include "directory/host_directory.hpp"
#include "export/party_query.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A value of /proc/self/status, such as VmRSS or VmHWM, in bytes.
size_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

// How far this process's resident memory rises above what it is at construction: the kernel's
// high-water mark is reset to the current size, then read back.
class ResidentGrowth {
 public:
  ResidentGrowth() : baseline_(StatusBytes("VmRSS")) {
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  size_t peak() const { return StatusBytes("VmHWM") - baseline_; }

 private:
  size_t baseline_;
};

// What a program run took: its wall time and the largest resident memory it reached.
struct ProcessRun {
  double seconds = 0;
  double peak_bytes = 0;
};

// Runs a program with its standard output and error thrown away, and waits for it.
ProcessRun RunDiscardingOutput(const std::vector<std::string>& argv) {
  struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
  } files;
  posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
  return {SecondsSince(start), static_cast<double>(usage.ru_maxrss) * 1024};
}

// Whether the Python peer can run: the system's python3 with pyodbc (Debian: python3-pyodbc).
bool PeerRuns() {
  static const bool runs = [] {
    try {
      RunDiscardingOutput({"/usr/bin/python3", "-c", "import pyodbc"});
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return runs;
}

// A setting of an ODBC connection string, unquoted values only.
std::string SettingOf(const std::string& connection, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(connection, match,
                         std::regex("(^|;)" + key + "=([^;]*)(;|$)", std::regex::icase)))
    throw std::runtime_error("no " + key + " in the connection string");
  return match[2].str();
}

// Customers like a real host's: about 260 bytes of text in 11 columns, Fax NULL in every other
// row, and one row in a thousand with a name too long for the payment system.
std::string FillCustomers(int rows) {
  const std::string i = "CAST(i AS TEXT)";
  // INSERT first: psqlODBC takes a statement that starts with WITH for a query.
  return "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, cCusBank, cCusAccount,"
         " cCusAddress, cCusPhone, cCusFax, cCusHand, cCusEmail, UniqueID)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") SELECT 'C' || " + i + ", '北京华信科技有限公司第' || " + i +
         " || '分公司'" +
         " || CASE WHEN i % 1000 = 0 THEN '高新技术产业开发区软件与信息服务' ELSE '' END," +
         " '华信' || " + i + ", '中国工商银行北京海淀支行', '62220200' || " + i + "," +
         " '北京市海淀区中关村大街' || " + i + " || '号', '010-6275' || CAST(i % 10000 AS TEXT)," +
         " CASE WHEN i % 2 = 0 THEN NULL ELSE '010-62751235' END," +
         " '139' || CAST(10000000 + i AS TEXT), 'finance' || " + i + " || '@huaxin.example'," +
         " 'c3b1f6a0-0001-4d2e-9a61-' || CAST(100000000000 + i AS TEXT) FROM n";
}

void IgnoreReport(const char*, size_t, void*) {}

// A text in the runtime's memory, freed at the end.
class RuntimeText {
 public:
  RuntimeText() = default;
  explicit RuntimeText(const std::string& s) {
    if (qv_text_set(&text_, s.data(), s.size()) != QV_OK) throw std::bad_alloc();
  }
  ~RuntimeText() { qv_text_clear(&text_); }
  RuntimeText(const RuntimeText&) = delete;
  RuntimeText& operator=(const RuntimeText&) = delete;
  qv_text* get() noexcept { return &text_; }

 private:
  qv_text text_{};
};

// A stand-in host with the customers, and the component loaded. Besides the suite's user with the
// cheapest password hash, a second user has the stand-in's default cost, as a real user has.
class CustomerHost {
 public:
  static constexpr const char* kDefaultCostUser = "bench-default";

  CustomerHost(Backend backend, int rows) : account_(backend), host_(account_), rows_(rows) {
    account_.execute(FillCustomers(rows));
    host::HostDirectory directory(host_.directory_connection());
    directory.add_user(kDefaultCostUser, "默认强度用户", TestHost::kPassword,
                       host::HashCost::Interactive);
    directory.grant(kDefaultCostUser, TestHost::kAccount);
    // A login re-hashes a password of another cost than the directory's: the cost is set to each
    // run's user's own (Tool), so that both users keep theirs.
    directory.set_password_cost(host::HashCost::Minimum);
    std::ofstream(login_min_) << TestHost::login_xml();
    std::ofstream(login_default_) << TestHost::login_xml({{"UserID", kDefaultCostUser}});
  }

  Backend backend() const { return account_.backend(); }
  int rows() const { return rows_; }
  const std::string& connection_string() const { return account_.connection_string(); }
  const std::string& statement() const { return statement_; }

  // Every value of every row through the database client; returns the bytes read.
  size_t BareFetch() const {
    db::Connection connection = account_.connect();
    size_t bytes = 0;
    for (db::RowSet rows = connection.query(statement_); !rows.at_end(); rows.move_next())
      for (size_t c = 0; c < rows.column_count(); ++c)
        if (const auto& value = rows.value(c)) bytes += value->size();
    return bytes;
  }

  // GetCustomers through the typed table, as a payment system calls it: the reply stays in the
  // runtime's text until the caller frees it. Returns the reply's size.
  size_t GetCustomers() const {
    const auto* table = reinterpret_cast<const qv_interface_vtbl*>(component_.get()->vtbl);
    RuntimeText login(TestHost::login_xml()), reply;
    qv_error error{};
    check(table->GetCustomers(component_.get(), login.get(), reply.get(), &error), error);
    return reply.get()->size;
  }

  // `quorvane call GetCustomers` as an operator runs it, the reply written to /dev/null.
  ProcessRun Tool(bool default_cost) const {
    const fs::path tool = fs::path(QUORVANE_TEST_BINARY_DIR) / "quorvane";
    const fs::path& login = default_cost ? login_default_ : login_min_;
    host::HostDirectory(host_.directory_connection())
        .set_password_cost(default_cost ? host::HashCost::Interactive : host::HashCost::Minimum);
    ProcessRun run = RunDiscardingOutput(
        {tool.string(), "call", "--problems-to-stderr", "GetCustomers", "@" + login.string()});
    host::HostDirectory(host_.directory_connection()).set_password_cost(host::HashCost::Minimum);
    return run;
  }

  // The Python peer (pyodbc and ElementTree, the same rules) on the same SELECT through ODBC.
  ProcessRun PythonPeer() const {
    setenv("QUORVANE_PEER_CONNECTION", account_.connection_string().c_str(), 1);
    ProcessRun run = RunDiscardingOutput({"/usr/bin/python3", QUORVANE_BENCH_PEER, statement_});
    unsetenv("QUORVANE_PEER_CONNECTION");
    return run;
  }

  // The database's own client running the same SELECT, output thrown away.
  ProcessRun DatabaseClient() const {
    const std::string& connection = account_.connection_string();
    if (backend() == Backend::SQLite)
      return RunDiscardingOutput(
          {"sqlite3", "-batch", SettingOf(connection, "Database"), statement_});
    setenv("PGPASSWORD", SettingOf(connection, "Pwd").c_str(), 1);
    const std::string target =
        "host=" + SettingOf(connection, "Server") + " port=" + SettingOf(connection, "Port") +
        " dbname=" + SettingOf(connection, "Database") + " user=" + SettingOf(connection, "Uid");
    return RunDiscardingOutput(
        {"psql", "-X", "-q", "-d", target, "-c", "COPY (" + statement_ + ") TO STDOUT"});
  }

 private:
  TestRegistry registry_;
  AccountDatabase account_;
  TestHost host_;
  TempDir logins_;
  fs::path login_min_ = logins_ / "login-min.xml";
  fs::path login_default_ = logins_ / "login-default.xml";
  Object component_ = CreateObject(QV_PROGID_INTERFACE).query(QV_IID_INTERFACE);
  int rows_;
  const std::string statement_ =
      party::ByAbbreviation(party::Kind::Customer, std::string(party::kAllParties)).statement;
};

// One host at a time: the login component finds it through $QUORVANE_HOST, and a host of a million
// customers takes a few hundred megabytes of disk.
std::unique_ptr<CustomerHost> host;

CustomerHost& HostFor(Backend backend, int rows) {
  if (!host || host->backend() != backend || host->rows() != rows) {
    host.reset();
    host = std::make_unique<CustomerHost>(backend, rows);
  }
  return *host;
}

void GetCustomersAgainstBareFetch(benchmark::State& state, Backend backend) {
  const int rows = static_cast<int>(state.range(0));
  CustomerHost* customers = nullptr;
  try {
    customers = &HostFor(backend, rows);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  double fetch_s = 0, export_s = 0, client_s = 0, reply = 0, peak = 0, fetch_peak = 0;
  ProcessRun tool, tool_min, peer;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    {
      ResidentGrowth growth;
      benchmark::DoNotOptimize(customers->BareFetch());
      fetch_peak += static_cast<double>(growth.peak());
    }
    fetch_s += SecondsSince(start);

    start = Clock::now();
    {
      ResidentGrowth growth;
      const size_t answer = customers->GetCustomers();
      const double seconds = SecondsSince(start);
      peak += static_cast<double>(growth.peak());
      reply += static_cast<double>(answer);
      export_s += seconds;
      state.SetIterationTime(seconds);
    }
    client_s += customers->DatabaseClient().seconds;
    for (auto [run, default_cost] : {std::pair{&tool, true}, std::pair{&tool_min, false}}) {
      const ProcessRun once = customers->Tool(default_cost);
      run->seconds += once.seconds;
      run->peak_bytes += once.peak_bytes;
    }
    if (PeerRuns()) {
      const ProcessRun once = customers->PythonPeer();
      peer.seconds += once.seconds;
      peer.peak_bytes += once.peak_bytes;
    }
  }
  using benchmark::Counter;
  const auto average = [&](double total) { return Counter(total, Counter::kAvgIterations); };
  constexpr double kMB = 1024 * 1024;
  const std::string client = backend == Backend::SQLite ? "sqlite3" : "copy";
  state.counters["fetch_s"] = average(fetch_s);
  state.counters["export/fetch"] = export_s / fetch_s;
  state.counters[client + "_s"] = average(client_s);
  state.counters["export/" + client] = export_s / client_s;
  state.counters["tool_s"] = average(tool.seconds);
  state.counters["tool/" + client] = tool.seconds / client_s;
  state.counters["tool_min/" + client] = tool_min.seconds / client_s;
  state.counters["tool_peak/reply"] = tool.peak_bytes / reply;
  state.counters["tool_min_peak/reply"] = tool_min.peak_bytes / reply;
  if (PeerRuns()) {
    state.counters["peer_s"] = average(peer.seconds);
    state.counters["peer/tool"] = peer.seconds / tool.seconds;
    state.counters["peer_peak_MB"] = average(peer.peak_bytes / kMB);
  }
  state.counters["reply_MB"] = average(reply / kMB);
  state.counters["peak_MB"] = average(peak / kMB);
  state.counters["peak/reply"] = peak / reply;
  state.counters["fetch_peak_MB"] = average(fetch_peak / kMB);
  state.counters["export_us/row"] = export_s / static_cast<double>(state.iterations()) / rows * 1e6;
  state.SetComplexityN(rows);
}

BENCHMARK_CAPTURE(GetCustomersAgainstBareFetch, SQLite, Backend::SQLite)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(GetCustomersAgainstBareFetch, PostgreSQL, Backend::PostgreSQL)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Ways libpq can read the export's result, against COPY of the same SELECT, to see which comes
// closest to COPY while keeping statement parameters: one row at a time (single-row mode, what
// the database client does), a cursor fetched 10,000 rows at a time in a transaction, and the
// whole result at once (what the client must not do: it holds the result in memory).
enum class PgRead { SingleRow, Cursor, WholeResult, Copy };

class PgSession {
 public:
  explicit PgSession(const std::string& connection) {
    const std::string target =
        "host=" + SettingOf(connection, "Server") + " port=" + SettingOf(connection, "Port") +
        " dbname=" + SettingOf(connection, "Database") + " user=" + SettingOf(connection, "Uid") +
        " password=" + SettingOf(connection, "Pwd") + " client_encoding=UTF8";
    conn_ = PQconnectdb(target.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~PgSession() { PQfinish(conn_); }
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  void Run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(conn_));
  }

  // Every value of every row, read one way; returns the bytes read.
  size_t Read(PgRead how, const std::string& select) {
    size_t bytes = 0;
    const auto count = [&bytes](const PGresult* r) {
      for (int row = 0; row < PQntuples(r); ++row)
        for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<size_t>(PQgetlength(r, row, c));
    };
    switch (how) {
      case PgRead::SingleRow:
        PQsendQueryParams(conn_, select.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQsetSingleRowMode(conn_);
        for (PGresult* r; (r = PQgetResult(conn_)); PQclear(r)) count(r);
        break;
      case PgRead::Cursor:
        Run("BEGIN");
        Run("DECLARE bench_cursor NO SCROLL CURSOR FOR " + select);
        for (;;) {
          PGresult* r = PQexec(conn_, "FETCH FORWARD 10000 FROM bench_cursor");
          const int rows = PQntuples(r);
          count(r);
          PQclear(r);
          if (rows == 0) break;
        }
        Run("COMMIT");
        break;
      case PgRead::WholeResult: {
        PGresult* r = PQexecParams(conn_, select.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        count(r);
        PQclear(r);
        break;
      }
      case PgRead::Copy: {
        PGresult* r = PQexec(conn_, ("COPY (" + select + ") TO STDOUT").c_str());
        PQclear(r);
        char* line = nullptr;
        for (int n; (n = PQgetCopyData(conn_, &line, 0)) > 0; PQfreemem(line))
          bytes += static_cast<size_t>(n);
        while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
        break;
      }
    }
    return bytes;
  }

 private:
  PGconn* conn_ = nullptr;
};

void PostgresReadModes(benchmark::State& state, PgRead how) {
  const int rows = static_cast<int>(state.range(0));
  CustomerHost* customers = nullptr;
  try {
    customers = &HostFor(Backend::PostgreSQL, rows);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  PgSession session(customers->connection_string());
  double peak = 0;
  for (auto _ : state) {
    ResidentGrowth growth;
    benchmark::DoNotOptimize(session.Read(how, customers->statement()));
    peak += static_cast<double>(growth.peak());
  }
  state.counters["peak_MB"] =
      benchmark::Counter(peak / (1024 * 1024), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(PostgresReadModes, SingleRow, PgRead::SingleRow)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PostgresReadModes, Cursor10000, PgRead::Cursor)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PostgresReadModes, WholeResult, PgRead::WholeResult)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PostgresReadModes, Copy, PgRead::Copy)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvane::test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // One host has hundreds of thousands of customers; the rows left out must never open a window.
  qv_set_problem_presenter(&quorvane::test::IgnoreReport, nullptr);
  benchmark::RunSpecifiedBenchmarks();
  quorvane::test::host.reset();
  benchmark::Shutdown();
  return 0;
}
