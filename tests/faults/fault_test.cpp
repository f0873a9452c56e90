// Faults of the real parts the component stands on: the registry file missing, corrupt, open to
// other writers, owned by another user or naming a library that is gone or lies in another user's
// folder; the host directory missing, open to other users or owned by one; the account database
// missing; the account database locked by another writer; the tables a facade reads gone; and a
// login component or product facade that fails.
//
// Every case runs the methods the fault reaches: each ends with a coded failure that names what is
// wrong, gives away no secret, and once the fault is repaired the same loaded library answers as it
// did before the fault.
#include "support/method_calls.hpp"
#include "support/secret_watch.hpp"
#include "support/test_support.hpp"
#include "support/wait_notice.hpp"

#include "directory/host_directory.hpp"

#include <quorvane/interface.h>
#include <quorvane/interface.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <tuple>

extern char** environ;

namespace quorvane::test {
namespace {

constexpr int32_t kFaultCode = -7001;  // what the faulty test component fails with
constexpr const char* kFaulty = "Quorvane.Test.Faulty";
constexpr const char* kHostLoginClsid = "9a4e7d21-5c3b-4f08-b6e2-1d8c0f4a7b93";

// What a call that meets the fault fails with.
struct Failure {
  int32_t code;
  std::string source;  // empty: whichever part reports it
  std::string names;   // a part of the description that names what is wrong
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Another process that holds a write transaction open on an SQLite database: the sqlite3 shell.
class SqliteWriter {
 public:
  explicit SqliteWriter(const std::string& path) {
    // Both pipes are close-on-exec, so the shell gets just the two ends copied to its standard
    // input and output.
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> argv_text = {"sqlite3", "-batch", path};
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start sqlite3");
    posix_spawn_file_actions_destroy(&actions);
    // This process gives up the shell's ends. If it kept the write end of from_child, a shell that
    // died would leave the read below waiting for ever instead of returning 0.
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    // The update sets a column to itself, so the rows keep their values. The shell runs its input
    // in order, so held is printed after the two statements before it.
    Send("BEGIN IMMEDIATE;\nUPDATE Ap_CloseBill SET PayState = PayState;\nSELECT 'held';\n");
    // The write lock is held once the shell answers.
    std::string answer;
    // Reads byte by byte up to the word itself: the shell keeps running with its output open, so
    // waiting for the end of the pipe would not finish.
    char c;
    while (answer.find("held") == std::string::npos && read(output_, &c, 1) == 1) answer += c;
    if (answer.find("held") == std::string::npos) throw std::runtime_error("sqlite3: " + answer);
  }
  // Undoes the transaction, then closes the shell's input, at which it exits. waitpid has to come
  // after that, or the two processes would wait for each other. When the destructor returns the
  // process is gone, and its lock with it.
  ~SqliteWriter() {
    Send("ROLLBACK;\n");
    close(input_);
    close(output_);
    int status;
    waitpid(pid_, &status, 0);
  }
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

 private:
  void Send(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write to sqlite3");
  }
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

// A stand-in host with a few rows on one backend, the loaded component, and whatever a fault
// needs kept while it lasts.
class FaultHost {
 public:
  explicit FaultHost(Backend backend) : account(backend), host(account) {
    account.execute(
        "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, UniqueID) VALUES"
        " ('C001', '北京华信科技有限公司', '华信科技', 'G-C001')");
    account.execute(
        "INSERT INTO vendor (cVenCode, cVenName, cVenAbbName, UniqueID) VALUES"
        " ('V001', '天津滨海钢材有限公司', '滨海钢材', 'G-V001')");
    account.execute(
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, PayState) VALUES ('B-1', 'B1', '未付款'),"
        " ('B-2', 'PAY-EXIST', '未付款')");
    // The presenter is given the address of reports, so it is taken out in the destructor, before
    // the members go, and the class cannot be copied.
    qv_set_problem_presenter(&Record, &reports);
  }
  ~FaultHost() { qv_set_problem_presenter(nullptr, nullptr); }
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  static void Record(const char* text, size_t size, void* reports) {
    static_cast<std::vector<std::string>*>(reports)->emplace_back(text, size);
  }

  static Arguments Benign(Method m) {
    return BenignArguments(m, TestHost::login_xml(), "<Info><Bill State='已付款'>B1</Bill></Info>");
  }

  // The arguments are built anew for each call, so nothing a method wrote back into them reaches
  // the next one. A failure comes back inside the Outcome, where the test looks whether it holds
  // an answer or a failure.
  Outcome Call(Method m) {
    Arguments a = Benign(m);
    return Attempt([&] { return CallThroughTable(component, m, a); });
  }

  // The account database's file, on SQLite.
  fs::path AccountFile() const {
    // Takes the value between Database= and the next semicolon, so Database=/tmp/a.db;Timeout=5;
    // gives /tmp/a.db. It reads the account's own string, which SetAccountConnection does not
    // change.
    std::smatch file;
    std::regex_search(account.connection_string(), file, std::regex("Database=([^;]+);"));
    return file[1].str();
  }

  void SetAccountConnection(const std::string& connection_string) const {
    host::HostDirectory(host.directory_connection())
        .add_account_year({TestHost::kAccount, TestHost::kYear, connection_string});
  }

  void Register(const fs::path& library) const {
    qv_error error{};
    check(qv_register_library(library.c_str(), &error), error);
  }

  // Enters one class without needing the library to be a component: a fault names pugixml here,
  // and the failure is expected at the next call, not at this one.
  void RegisterClass(const char* progid, const char* clsid, const fs::path& library) const {
    qv_error error{};
    check(qv_registry_add_class(progid, clsid, library.c_str(), &error), error);
  }

  // The order of the members counts. host and faulty_db are built from account, so they follow it.
  // On destruction the members go from writer upwards, which ends the other process's lock before
  // account goes.
  TestRegistry registry{{"libquorvane.so", "libquorvane-hostlogin.so",
                         "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"}};
  AccountDatabase account;
  TestHost host;
  ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
  ScopedEnv faulty_db{"QUORVANE_TEST_DB", account.connection_string()};
  InterfaceClient component;
  std::vector<std::string> reports;

  // Kept while a fault lasts.
  TempDir scratch;
  std::string saved;
  std::optional<ScopedEnv> fault_env;
  std::unique_ptr<SqliteWriter> writer;
  std::optional<db::Connection> locker;
  std::unique_ptr<db::Transaction> lock;
};

struct FaultCase {
  std::string name;
  std::vector<Backend> backends;
  std::vector<Method> methods;
  // make and repair get the host as an argument because the cases are built before any host
  // exists. repair has to undo whatever the methods can notice of make.
  std::function<void(FaultHost&)> make;
  std::function<void(FaultHost&)> repair;
  // Called after make, since the expected text may rest on what make saved, and per method, since
  // one fault can show differently in each.
  std::function<Failure(FaultHost&, Method)> failure;
  bool needs_other_user = false;  // the fault gives a file to another user, which needs root
};

const std::vector<Method> kAll(kMethods.begin(), kMethods.end());
const std::vector<Method> kGeneration = {Method::GeneratePayMentOrder,
                                         Method::GenerateReceiptVoucher};
const std::vector<Backend> kSQLite = {Backend::SQLite};
const std::vector<Backend> kBoth = {Backend::SQLite, Backend::PostgreSQL};

// Points the login component's class at a library that is not the one it was registered with.
void RegisterLoginAt(FaultHost& h, const fs::path& library) {
  h.RegisterClass("Quorvane.HostLogin", kHostLoginClsid, library);
}

void RepairLogin(FaultHost& h) {
  h.Register(built_library("libquorvane-hostlogin.so"));
}

// The faulty component serves the facades' identifiers too; the stand-in's keep them here.
void UseFaultyLogin(FaultHost& h, const std::string& fault) {
  // The order matters: the library registered last for an identifier serves it, so the facades
  // come after the faulty component.
  h.Register(built_library("libquorvane-test-faulty.so"));
  h.Register(built_library("libquorvane-facade-purchase.so"));
  h.Register(built_library("libquorvane-facade-sales.so"));
  // The setting picks the component the login is made with; the variable then tells the faulty one
  // which of its operations fails.
  h.registry.set_setting("login.progid", "Quorvane.Test.FaultyLogin");
  h.fault_env.emplace("QUORVANE_TEST_FAULT", fault);
}

void UseHostLogin(FaultHost& h) {
  h.registry.set_setting("login.progid", "Quorvane.HostLogin");
  h.fault_env.reset();
}

// The faulty component takes the facades' identifiers until the stand-in's register again.
void UseFaultyFacades(FaultHost& h, const std::string& fault) {
  h.Register(built_library("libquorvane-test-faulty.so"));
  h.fault_env.emplace("QUORVANE_TEST_FAULT", fault);
}

void UseHostFacades(FaultHost& h) {
  h.Register(built_library("libquorvane-facade-purchase.so"));
  h.Register(built_library("libquorvane-facade-sales.so"));
  h.fault_env.reset();
}

// The description ends with the failing operation, as in 模拟的组件故障：create, which tells a failure at
// creation from one at a later call.
Failure Faulty(const std::string& operation) {
  return {kFaultCode, kFaulty, "模拟的组件故障：" + operation};
}

std::vector<FaultCase> Faults() {
  std::vector<FaultCase> faults = {
      {"RegistryFileMissing", kSQLite, kAll,
       [](FaultHost& h) { fs::rename(h.registry.path(), h.scratch / "registry"); },
       [](FaultHost& h) { fs::rename(h.scratch / "registry", h.registry.path()); },
       [](FaultHost&, Method) {
         return Failure{QV_E_NOT_REGISTERED, "Quorvane.Runtime", "Quorvane.HostLogin"};
       }},
      {"RegistryFileCorrupt", kSQLite, kAll,
       [](FaultHost& h) {
         h.saved = ReadFile(h.registry.path());
         std::ofstream(h.registry.path(), std::ios::app) << "class\tQuorvane.Broken\n";
       },
       [](FaultHost& h) { std::ofstream(h.registry.path(), std::ios::trunc) << h.saved; },
       [](FaultHost& h, Method) {
         return Failure{QV_E_REGISTRY, "Quorvane.Registry",
                        h.registry.path().string() + " 第 " +
                            std::to_string(std::count(h.saved.begin(), h.saved.end(), '\n') + 1) +
                            " 行"};
       }},
      {"RegistryFileOthersMayWrite", kSQLite, kAll,
       [](FaultHost& h) { chmod(h.registry.path().c_str(), 0666); },
       [](FaultHost& h) { chmod(h.registry.path().c_str(), 0644); },
       [](FaultHost& h, Method) {
         return Failure{QV_E_UNSAFE_FILE, "Quorvane.Runtime", h.registry.path().string()};
       }},
      {"RegistryFileOwnedByAnotherUser", kSQLite, kAll,
       [](FaultHost& h) { give_to(*other_user(), h.registry.path()); },
       [](FaultHost& h) {
         give_to(OtherUser{geteuid(), getegid()}, h.registry.path());
       },
       [](FaultHost& h, Method) {
         return Failure{QV_E_UNSAFE_FILE, "Quorvane.Runtime", h.registry.path().string()};
       },
       true},
      {"LoginLibraryInAFolderAnotherUserOwns", kSQLite, kAll,
       [](FaultHost& h) {
         const fs::path theirs = h.scratch / "theirs";
         fs::create_directory(theirs);
         const fs::path copy = theirs / "libquorvane-hostlogin-copy.so";
         fs::copy_file(built_library("libquorvane-hostlogin.so"), copy);
         RegisterLoginAt(h, copy);
         give_to(*other_user(), theirs);
       },
       RepairLogin,
       [](FaultHost& h, Method) {
         return Failure{QV_E_UNSAFE_FILE, "Quorvane.Runtime", (h.scratch / "theirs").string()};
       },
       true},
      {"LoginLibraryGone", kSQLite, kAll,
       [](FaultHost& h) {
         const fs::path copy = h.scratch / "libquorvane-hostlogin-copy.so";
         fs::copy_file(built_library("libquorvane-hostlogin.so"), copy);
         RegisterLoginAt(h, copy);
         fs::remove(copy);
       },
       RepairLogin,
       [](FaultHost& h, Method) {
         return Failure{QV_E_LOAD_FAILED, "Quorvane.Runtime",
                        (h.scratch / "libquorvane-hostlogin-copy.so").string()};
       }},
      {"LoginLibraryIsNoComponent", kSQLite, kAll,
       [](FaultHost& h) { RegisterLoginAt(h, fs::canonical(PUGIXML_LIBRARY)); }, RepairLogin,
       [](FaultHost&, Method) {
         return Failure{QV_E_LOAD_FAILED, "Quorvane.Runtime", "DllRegisterServer"};
       }},
      {"FacadeLibraryGone", kSQLite, kGeneration,
       [](FaultHost& h) {
         const fs::path copy = h.scratch / "libquorvane-facade-copy.so";
         fs::copy_file(built_library("libquorvane-facade-purchase.so"), copy);
         h.RegisterClass("TEMO.clsProductFacade", "gone", copy);
         h.RegisterClass("LIRN.clsProductFacade", "gone", copy);
         fs::remove(copy);
       },
       [](FaultHost& h) { UseHostFacades(h); },
       [](FaultHost& h, Method) {
         return Failure{QV_E_LOAD_FAILED, "Quorvane.Runtime",
                        (h.scratch / "libquorvane-facade-copy.so").string()};
       }},
      // The login component itself fails: its directory is gone.
      {"HostDirectoryMissing", kSQLite, kAll,
       [](FaultHost& h) { fs::rename(h.host.directory_path(), h.scratch / "host.db"); },
       [](FaultHost& h) { fs::rename(h.scratch / "host.db", h.host.directory_path()); },
       [](FaultHost& h, Method) {
         return Failure{QV_E_DATABASE, "Quorvane.Host", h.host.directory_path().string()};
       }},
      // As the stand-in's tool registers an account database: one that must exist.
      {"AccountDatabaseFileMissing", kSQLite, kAll,
       [](FaultHost& h) {
         h.SetAccountConnection(host::sqlite_connection_string(h.AccountFile().string(), false));
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(h.AccountFile().string() + suffix))
             fs::rename(h.AccountFile().string() + suffix,
                        h.scratch / (std::string("account.db") + suffix));
       },
       [](FaultHost& h) {
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(h.scratch / (std::string("account.db") + suffix)))
             fs::rename(h.scratch / (std::string("account.db") + suffix),
                        h.AccountFile().string() + suffix);
       },
       [](FaultHost& h, Method) {
         return Failure{QV_E_DATABASE, "Quorvane.Database", h.AccountFile().string()};
       }},
      {"AccountDatabaseMissing",
       {Backend::PostgreSQL},
       kAll,
       [](FaultHost& h) {
         h.SetAccountConnection(std::regex_replace(h.account.connection_string(),
                                                   std::regex("Database=[^;]*;"),
                                                   "Database=qv_no_such_account;"));
       },
       [](FaultHost& h) { h.SetAccountConnection(h.account.connection_string()); },
       [](FaultHost&, Method) {
         return Failure{QV_E_DATABASE, "Quorvane.Database", "qv_no_such_account"};
       }},
      // A finite wait: the stand-in's connection string bounds it (here about two seconds).
      {"AccountDatabaseLockedByAnotherWriter",
       kSQLite,
       {Method::SetVouchPayState},
       [](FaultHost& h) {
         h.SetAccountConnection(std::regex_replace(h.account.connection_string(),
                                                   std::regex("Timeout=\\d+;"), "Timeout=1000;"));
         h.writer = std::make_unique<SqliteWriter>(h.AccountFile().string());
       },
       [](FaultHost& h) { h.writer.reset(); },
       [](FaultHost&, Method) {
         return Failure{QV_E_DATABASE, "Quorvane.Database", "database is locked"};
       }},
      // Another session holds the bills' table lock the facades take, which also keeps out the
      // component's own updates: the wait ends after the database layer's lock_timeout (10 s).
      {"AccountBillsLockedByAnotherSession",
       {Backend::PostgreSQL},
       {Method::SetVouchPayState, Method::GeneratePayMentOrder},
       [](FaultHost& h) {
         h.locker.emplace(h.account.connection_string());
         h.lock = std::make_unique<db::Transaction>(*h.locker);
         h.locker->execute("LOCK TABLE Ap_CloseBill IN SHARE ROW EXCLUSIVE MODE");
       },
       [](FaultHost& h) {
         h.lock.reset();
         h.locker.reset();
       },
       [](FaultHost&, Method) {
         return Failure{QV_E_DATABASE, "Quorvane.Database", "lock timeout"};
       }},
      // The facades read the party tables; the component's own login does not.
      {"FacadeTablesGone", kBoth, kGeneration,
       [](FaultHost& h) {
         h.account.execute("ALTER TABLE vendor RENAME TO vendor_away");
         h.account.execute("ALTER TABLE customer RENAME TO customer_away");
       },
       [](FaultHost& h) {
         h.account.execute("ALTER TABLE vendor_away RENAME TO vendor");
         h.account.execute("ALTER TABLE customer_away RENAME TO customer");
       },
       [](FaultHost&, Method m) {
         return Failure{QV_E_DATABASE, "Quorvane.Database",
                        m == Method::GeneratePayMentOrder ? "vendor" : "customer"};
       }},
  };

  // The host directory holds every user's password hash: the login refuses one that its group
  // or others may read or write, its SQLite side files included.
  for (const auto& [name, suffix, mode] : std::vector<std::tuple<std::string, std::string, mode_t>>{
           {"HostDirectoryReadableByOthers", "", 0604},
           {"HostDirectoryOpenToItsGroup", "", 0660},
           {"HostDirectoryWalReadableByOthers", "-wal", 0644},
       })
    faults.push_back(
        {name, kSQLite, kAll,
         [s = suffix, m = mode](FaultHost& h) {
           std::string file = h.host.directory_path().string() + s;
           std::ofstream(file, std::ios::app).close();
           chmod(file.c_str(), m);
         },
         [s = suffix](FaultHost& h) {
           std::string file = h.host.directory_path().string() + s;
           if (s.empty())
             chmod(file.c_str(), 0600);
           else
             fs::remove(file);
         },
         [s = suffix](FaultHost& h, Method) {
           return Failure{QV_E_UNSAFE_FILE, "Quorvane.Host", h.host.directory_path().string() + s};
         }});

  // A host directory that another user made, or could have replaced, lets that user choose who
  // logs in: the login refuses one owned by another user, a side file of theirs, and one in a
  // folder others may write, sticky or not. (suffix: the file given to the other user.)
  for (const auto& [name, suffix, folder_mode] :
       std::vector<std::tuple<std::string, std::string, mode_t>>{
           {"HostDirectoryOwnedByAnotherUser", "", 0700},
           {"HostDirectoryWalOwnedByAnotherUser", "-wal", 0700},
           {"HostDirectoryShmOwnedByAnotherUser", "-shm", 0700},
           {"AnotherUsersHostDirectoryInAFolderOthersMayWrite", "", 0777},
           {"AnotherUsersHostDirectoryInAStickyFolder", "", 01777},
       })
    faults.push_back(
        {name, kSQLite, kAll,
         [s = suffix, m = folder_mode](FaultHost& h) {
           std::string file = h.host.directory_path().string() + s;
           std::ofstream(file, std::ios::app).close();
           chmod(file.c_str(), 0600);
           give_to(*other_user(), file);
           chmod(h.host.directory_path().parent_path().c_str(), m);
         },
         [s = suffix](FaultHost& h) {
           std::string file = h.host.directory_path().string() + s;
           chmod(h.host.directory_path().parent_path().c_str(), 0700);
           if (s.empty())
             give_to(OtherUser{geteuid(), getegid()}, file);
           else
             fs::remove(file);
         },
         [s = suffix](FaultHost& h, Method) {
           return Failure{QV_E_UNSAFE_FILE, "Quorvane.Host", h.host.directory_path().string() + s};
         },
         true});

  for (const auto& [name, fault, failure] :
       std::vector<std::tuple<std::string, std::string, Failure>>{
           {"LoginCannotBeCreated", "create", Faulty("create")},
           {"LoginFailsToAuthenticate", "Authenticate", Faulty("Authenticate")},
           {"LoginFailsToGiveItsReason", "Authenticate=False,ErrorText", Faulty("ErrorText")},
           {"LoginFailsToGiveTheConnection", "DbConnectionString", Faulty("DbConnectionString")},
           {"LoginAnswersNoTruthValue", "Authenticate=maybe",
            Failure{QV_E_TYPE_MISMATCH, "Quorvane.Runtime", "布尔值"}},
           {"LoginAnswersAnEmptyText",
            "Authenticate=", Failure{QV_E_TYPE_MISMATCH, "Quorvane.Runtime", "布尔值"}},
       })
    faults.push_back({name, kSQLite, kAll, [f = fault](FaultHost& h) { UseFaultyLogin(h, f); },
                      UseHostLogin, [f = failure](FaultHost&, Method) { return f; }});

  for (const auto& [name, fault, failure] :
       std::vector<std::tuple<std::string, std::string, Failure>>{
           {"FacadeCannotBeCreated", "create", Faulty("create")},
           {"FacadeFailsToLogIn", "SetCommandLine", Faulty("SetCommandLine")},
           {"FacadeFailsToGenerate", "GeneratePayReceiptVouch", Faulty("GeneratePayReceiptVouch")},
           {"FacadeAnswersNoTruthValue", "SetCommandLine=maybe",
            Failure{QV_E_TYPE_MISMATCH, "Quorvane.Runtime", "布尔值"}},
       })
    faults.push_back({name, kSQLite, kGeneration,
                      [f = fault](FaultHost& h) { UseFaultyFacades(h, f); }, UseHostFacades,
                      [f = failure](FaultHost&, Method) { return f; }});
  return faults;
}

struct FaultOnBackend {
  FaultCase fault;
  Backend backend;
};

// GoogleTest finds this by its name and argument type and prints it for a failed case in place of
// the object's bytes.
void PrintTo(const FaultOnBackend& f, std::ostream* out) {
  *out << f.fault.name << " on " << backend_name(f.backend);
}

std::vector<FaultOnBackend> FaultsOnBackends() {
  std::vector<FaultOnBackend> out;
  for (const FaultCase& f : Faults())
    for (Backend b : f.backends) out.push_back({f, b});
  return out;
}

class Fault : public ::testing::TestWithParam<FaultOnBackend> {};

// Runs the methods three times on one host: before the fault, under it and after the repair, where
// the answers must equal the first ones.
TEST_P(Fault, IsACodedFailureThatNamesItAndTheNextGoodCallWorks) {
  const FaultCase& fault = GetParam().fault;
  if (fault.needs_other_user && !other_user()) GTEST_SKIP() << kNeedsOtherUser;
  FaultHost h(GetParam().backend);
  OutputWatch output;

  std::vector<std::string> before;
  for (Method m : fault.methods) {
    Outcome o = h.Call(m);
    ASSERT_TRUE(o.answer) << MethodName(m) << " before the fault: " << o.failure->what();
    before.push_back(*o.answer);
  }

  fault.make(h);
  for (Method m : fault.methods) {
    SCOPED_TRACE(MethodName(m));
    const Failure expected = fault.failure(h, m);
    Outcome o = h.Call(m);
    // Records the failure and goes on: leaving the test here would skip the repair.
    if (!o.failure) {
      ADD_FAILURE() << "no failure; the answer was " << o.answer->substr(0, 300);
      continue;
    }
    const Error& e = *o.failure;
    EXPECT_EQ(e.code(), expected.code) << e.what();
    if (!expected.source.empty()) {
      EXPECT_EQ(e.source(), expected.source) << e.what();
    }
    EXPECT_NE(e.description().find(expected.names), std::string::npos)
        << "the description does not name " << expected.names << ": " << e.description();
    ExpectNoSecret(e, "the failure");
    if (IsGeneration(m)) {
      EXPECT_FALSE(wait_notice_visible()) << "the wait notice outlives the failure";
    }
  }
  fault.repair(h);

  for (size_t i = 0; i < fault.methods.size(); ++i) {
    Outcome o = h.Call(fault.methods[i]);
    ASSERT_TRUE(o.answer) << MethodName(fault.methods[i])
                          << " after the repair: " << o.failure->what();
    // This holds only while the benign arguments give the same answer twice; a call that used up
    // its data would fail here without any fault.
    EXPECT_EQ(*o.answer, before[i]) << MethodName(fault.methods[i]) << " after the repair";
    ExpectNoSecret(*o.answer, "an answer");
  }
  for (const std::string& report : h.reports) ExpectNoSecret(report, "a problem report");
  // Finished after the last call, so the output of all three rounds is searched.
  ExpectNoSecret(output.finish(), "the process's output");
}

// A login component or facade whose truth value is no value at all (a function that never set its
// result) has said no, as the host's own callers read it: the call answers the refusal, as it does
// for an answer of false, instead of failing.
TEST(EmptyTruthValue, ReadsAsFalse) {
  struct Case {
    std::string fault;
    bool faulty_login;  // else the facades are faulty and the stand-in's login logs in
    Method method;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Authenticate?", true, Method::LogOff, "登录失败：登录组件未给出原因。"},
      {"Authenticate?,ErrorText=账套已锁定", true, Method::LogOff, "账套已锁定"},
      {"Authenticate?,ErrorText=账套已锁定", true, Method::GetCustomers, "账套已锁定"},
      {"Authenticate=False,ErrorText=账套已锁定", true, Method::LogOff, "账套已锁定"},
      {"SetCommandLine?", false, Method::GeneratePayMentOrder, "子系统登录失败！"},
      {"SetCommandLine?", false, Method::GenerateReceiptVoucher, "子系统登录失败！"},
      {"SetCommandLine=false", false, Method::GeneratePayMentOrder, "子系统登录失败！"},
  };
  FaultHost h(Backend::SQLite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + " " + MethodName(c.method));
    if (c.faulty_login)
      UseFaultyLogin(h, c.fault);
    else
      UseFaultyFacades(h, c.fault);
    Outcome o = h.Call(c.method);
    if (o.failure) {
      ADD_FAILURE() << "failed: " << o.failure->what();
    } else {
      EXPECT_EQ(*o.answer, c.answer);
    }
    if (c.faulty_login)
      UseHostLogin(h);
    else
      UseHostFacades(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(FaultsOnBackends()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores here and wants
                           // each name once, so the names in Faults() have to be unique and
                           // without spaces.
                           return info.param.fault.name + backend_name(info.param.backend);
                         });

}  // namespace
}  // namespace quorvane::test
