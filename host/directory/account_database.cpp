// The tables of an account database as the stand-in host creates them, and its demo rows.
#include "host_directory.hpp"

#include <array>
#include <string>

namespace quorvane::host {
namespace {

// Builds the CREATE TABLE text for one kind of party by putting prefix into every column name but
// UniqueID: "Cus" gives cCusCode, cCusName and so on. Table and prefix become part of the SQL text
// itself, so they must be fixed names, as the literals passed below are. insert_parties spells out
// the same columns, so a column changed here must be changed there too.
std::string party_table(const char* table, const char* prefix) {
  std::string p = prefix;
  return std::string("CREATE TABLE ") + table + " (c" + p + "Code TEXT, c" + p + "Name TEXT, c" +
         p + "AbbName TEXT, c" + p + "Bank TEXT, c" + p + "Account TEXT, c" + p +
         "Address TEXT, c" + p + "Phone TEXT, c" + p + "Fax TEXT, c" + p + "Hand TEXT, c" + p +
         "Email TEXT, UniqueID TEXT)";
}

// One row for insert_parties. Account numbers are text, which keeps leading zeros such as the one
// in 0200004509012345678. There is no fax field because the insert writes NULL for it.
struct Party {
  const char* code;
  const char* name;
  const char* abbreviation;
  const char* bank;
  const char* account;
  const char* address;
  const char* phone;
  const char* handset;
  const char* email;
  const char* unique_id;
};

// Demo customers; the last one's name is too long for the payment system (more than 50 bytes).
constexpr std::array<Party, 6> kCustomers = {{
    {"C001", "北京华信科技有限公司", "华信科技", "中国工商银行北京海淀支行", "0200004509012345678",
     "北京市海淀区中关村大街18号", "010-62751234", "13901012345", "finance@huaxin.example",
     "c3b1f6a0-0001-4d2e-9a61-000000000001"},
    {"C002", "上海浦江贸易有限公司", "浦江贸易", "中国银行上海浦东分行", "4375581234567890",
     "上海市浦东新区世纪大道100号", "021-58881234", "13801623456", "ap@pujiang.example",
     "c3b1f6a0-0002-4d2e-9a61-000000000002"},
    {"C003", "广州南粤食品有限公司", "南粤食品", "中国建设银行广州天河支行", "44050110012300001234",
     "广州市天河区体育西路55号", "020-38881234", "13602034567", "pay@nanyue.example",
     "c3b1f6a0-0003-4d2e-9a61-000000000003"},
    {"C004", "深圳前海物流有限公司", "前海物流", "招商银行深圳前海支行", "755912345610201",
     "深圳市南山区前海大道1号", "0755-86001234", "13502045678", "cw@qianhai.example",
     "c3b1f6a0-0004-4d2e-9a61-000000000004"},
    {"C005", "杭州西湖茶业有限公司", "西湖茶业", "中国农业银行杭州西湖支行", "19015101040012345",
     "杭州市西湖区龙井路12号", "0571-87981234", "13705716789", "tea@xihu.example",
     "c3b1f6a0-0005-4d2e-9a61-000000000005"},
    {"C006", "成都天府新区高新技术产业开发区软件与信息服务有限责任公司", "天府软件",
     "中国银行成都高新支行", "122412345678", "成都市高新区天府大道999号", "028-85001234",
     "13808017890", "it@tianfu.example", "c3b1f6a0-0006-4d2e-9a61-000000000006"},
}};

// The initialisers are positional and every field is a const char*, so two swapped values would
// still compile and end up in the wrong columns.
constexpr std::array<Party, 4> kVendors = {{
    {"V001", "天津滨海钢材有限公司", "滨海钢材", "中国工商银行天津滨海支行", "0302001234567890",
     "天津市滨海新区港口路8号", "022-25301234", "13920123456", "sales@binhai.example",
     "f1a2b3c4-0001-4e5f-8a9b-000000000001"},
    {"V002", "苏州工业园区电子元件厂", "苏州电子", "交通银行苏州分行", "325605000012345678",
     "苏州市工业园区星湖街328号", "0512-62881234", "13862123456", "order@szdz.example",
     "f1a2b3c4-0002-4e5f-8a9b-000000000002"},
    {"V003", "武汉长江包装材料有限公司", "长江包装", "中国建设银行武汉江汉支行",
     "42001234567890123", "武汉市江汉区解放大道688号", "027-85771234", "13971234567",
     "pack@changjiang.example", "f1a2b3c4-0003-4e5f-8a9b-000000000003"},
    {"V004", "青岛海港机械设备有限公司", "海港机械", "中国银行青岛分行", "220012345678",
     "青岛市市南区香港中路76号", "0532-85901234", "139532345678", "jx@haigang.example",
     "f1a2b3c4-0004-4e5f-8a9b-000000000004"},
}};

void insert_parties(db::Connection& account, const char* table, const char* prefix,
                    const Party* parties, size_t count) {
  std::string p = prefix;
  // Eleven columns are named but only ten values are bound, since Fax, the eighth, is a literal
  // NULL.
  std::string sql = std::string("INSERT INTO ") + table + " (c" + p + "Code, c" + p + "Name, c" +
                    p + "AbbName, c" + p + "Bank, c" + p + "Account, c" + p + "Address, c" + p +
                    "Phone, c" + p + "Fax, c" + p + "Hand, c" + p +
                    "Email, UniqueID) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)";
  for (size_t i = 0; i < count; ++i) {
    const Party& r = parties[i];
    // The values follow the order of the question marks, so handset comes right after phone and
    // lands in the Hand column, past the NULL for Fax.
    std::vector<std::string> values = {r.code,    r.name,  r.abbreviation, r.bank,  r.account,
                                       r.address, r.phone, r.handset,      r.email, r.unique_id};
    account.execute(sql, values);
  }
}

}  // namespace

void use_write_ahead_log(db::Connection& database) {
  database.use_write_ahead_log();
}

void create_account_tables(db::Connection& account) {
  use_write_ahead_log(account);
  account.execute(party_table("customer", "Cus"));
  account.execute(party_table("vendor", "Ven"));
  account.execute("CREATE TABLE Accinformation (cSysId TEXT, cName TEXT, cValue TEXT)");
  account.execute(
      "CREATE TABLE Ap_CloseBill (cVouchID TEXT UNIQUE, cVouchType TEXT, dVouchDate TEXT,"
      " cDwCode TEXT, iAmount TEXT, cCurrency TEXT, cBank TEXT, cAccount TEXT, cDigest TEXT,"
      " bReverse TEXT, UniqueID TEXT UNIQUE, UniqueIDALL TEXT, PayState TEXT)");
  index_bills(account);
}

void index_bills(db::Connection& account) {
  // UniqueID has an index of its own too: the unique one is missing in databases made before
  // identifiers were kept unique, and an index of both columns serves the pay-state update's OR
  // on both engines.
  account.execute("CREATE INDEX IF NOT EXISTS Ap_CloseBill_UniqueID ON Ap_CloseBill (UniqueID)");
  account.execute(
      "CREATE INDEX IF NOT EXISTS Ap_CloseBill_UniqueIDALL ON Ap_CloseBill (UniqueIDALL)");
}

// Writes one date under three options: 2024-01-01 is stored for PU/dPUStartDate, SA/dSaleStartDate
// and ST/dSTStartDate. Other options stay as they are. The table must exist already.
void set_trade_start_dates(db::Connection& account, const std::string& date) {
  static const std::array<std::array<const char*, 2>, 3> kOptions = {
      {{"PU", "dPUStartDate"}, {"SA", "dSaleStartDate"}, {"ST", "dSTStartDate"}}};
  for (const auto& [system, name] : kOptions) {
    std::vector<std::string> key = {system, name};
    // Accinformation has no unique key, so without this delete a second call would leave two rows
    // for the same option.
    account.execute("DELETE FROM Accinformation WHERE cSysId = ? AND cName = ?", key);
    std::vector<std::string> row = {system, name, date};
    account.execute("INSERT INTO Accinformation (cSysId, cName, cValue) VALUES (?, ?, ?)", row);
  }
}

// Needs the tables from create_account_tables. Neither party table has a unique key, so a second
// call would store the same rows again.
void add_demo_rows(db::Connection& account) {
  insert_parties(account, "customer", "Cus", kCustomers.data(), kCustomers.size());
  insert_parties(account, "vendor", "Ven", kVendors.data(), kVendors.size());
}

}  // namespace quorvane::host
