// Text through the database layer, both ways: every case's value is stored as a parameter, found by
// a filter on a Chinese key and on the value itself, read back from a table and from a parameter
// under a Chinese column name, and compared with what was sent. Prints each case's outcome, the
// texts of a failure that names Chinese, and FAIL lines for what differed. Built for Linux and for
// Windows; the Windows stage compares the two outputs byte for byte and reads the rows this probe
// leaves in table probe_text through the engine's own client.
//
//   db_probe OUTPUT_FILE     (the connection string in QUORVANE_PROBE_DB)
#include "db/database.hpp"

#include <quorvane/error.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quorvane::db::Connection;
using Texts = std::vector<std::string>;

struct Case {
  std::string name;
  std::optional<std::string> value;  // std::nullopt: stored as NULL
};

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Values around the bound buffers of the database layer (256 bytes: 255 of UTF-8, 127 UTF-16
// units) that end on and just past them, and values of many chunks of SQLGetData (4096 bytes),
// with characters of two UTF-16 units (U+20BB7) and of three UTF-8 bytes across the chunks' edges.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"Chinese", "已付款"},  {"beyond the basic plane", "𠮷野家🙂"},     {"empty", ""},
      {"NULL", std::nullopt}, {"quote and markup", "华信' OR '1'='1 <x>&amp;"},
  };
  for (size_t ascii : {124, 125, 126, 127, 250, 251, 252, 253})
    cases.push_back({"bound edge, " + std::to_string(ascii) + " ASCII then U+20BB7",
                     std::string(ascii, 'a') + "𠮷"});
  // Around the 512 units the Windows layer converts from a copy on the stack, a pair on the edge.
  for (size_t chinese : {509, 510, 511})
    cases.push_back({"stack copy edge, " + std::to_string(chinese) + " Chinese then U+20BB7",
                     Repeat("款", chinese) + "𠮷"});
  cases.push_back({"many chunks", Repeat("付𠮷a", 3001)});
  cases.push_back({"many chunks, Chinese only", Repeat("款", 5000)});
  cases.push_back({"many chunks, ASCII only", Repeat("0123456789", 1000)});
  return cases;
}

// A text as the output shows it: past 64 bytes, its size and its first and last bytes in hex.
std::string Shown(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  if (text->size() <= 64) return "'" + *text + "'";
  static const char digits[] = "0123456789abcdef";
  const auto hex = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < from + 8; ++i) {
      const auto byte = static_cast<unsigned char>((*text)[i]);
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
    return out;
  };
  return std::to_string(text->size()) + " bytes " + hex(0) + "..." + hex(text->size() - 8);
}

// The values of the rows a query gives, of its only column.
std::vector<std::optional<std::string>> Values(Connection& db, const std::string& sql,
                                               const Texts& params, std::string* column = nullptr) {
  auto rows = db.query(sql, params);
  if (column) *column = rows.column_name(0);
  std::vector<std::optional<std::string>> values;
  for (; !rows.at_end(); rows.move_next()) values.push_back(rows.value(0));
  return values;
}

class Probe {
 public:
  explicit Probe(std::ostream& out) : out_(out) {}

  // What got differs from expected, under the check's name.
  void Expect(const std::string& check, const std::vector<std::optional<std::string>>& got,
              const std::vector<std::optional<std::string>>& expected) {
    if (got == expected) return;
    ++failures_;
    out_ << "  FAIL " << check << ": expected";
    for (const auto& v : expected) out_ << ' ' << Shown(v);
    out_ << ", got";
    for (const auto& v : got) out_ << ' ' << Shown(v);
    out_ << '\n';
  }

  void Run(Connection& db, size_t index, const Case& c) {
    out_ << "case " << c.name << ": " << Shown(c.value) << '\n';
    const std::string key = "客户" + std::to_string(index);
    if (c.value)
      db.execute("INSERT INTO probe_text (k, v) VALUES (?, ?)", Texts{key, *c.value});
    else
      db.execute("INSERT INTO probe_text (k, v) VALUES (?, NULL)", Texts{key});
    Expect("read by its key", Values(db, "SELECT v FROM probe_text WHERE k = ?", {key}), {c.value});
    if (!c.value) return;
    // The value as a filter matches its own row alone: the empty text is no NULL.
    Expect("found by its value", Values(db, "SELECT k FROM probe_text WHERE v = ?", {*c.value}),
           {key});
    std::string column;
    Expect("given back as a parameter",
           Values(db, "SELECT CAST(? AS TEXT) AS \"名称\"", {*c.value}, &column), {c.value});
    Expect("column name", {column}, {"名称"});
  }

  // A failure's description keeps the Chinese of the statement the driver repeats.
  void Failure(Connection& db) {
    out_ << "case failure naming a Chinese table\n";
    try {
      db.query("SELECT * FROM 不存在的表");
      ++failures_;
      out_ << "  FAIL the statement ran\n";
    } catch (const quorvane::Error& e) {
      out_ << "  " << e.source() << ' ' << e.code() << ": " << e.description() << '\n';
      if (e.description().find("不存在的表") == std::string::npos) {
        ++failures_;
        out_ << "  FAIL the description does not name 不存在的表\n";
      }
    }
  }

  int failures() const { return failures_; }

 private:
  std::ostream& out_;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* connection = std::getenv("QUORVANE_PROBE_DB");
  if (argc != 2 || !connection) {
    std::fprintf(stderr, "usage: QUORVANE_PROBE_DB=CONNECTION db_probe OUTPUT_FILE\n");
    return 2;
  }
  std::ostringstream out;
  Probe probe(out);
  try {
    Connection db(connection);
    db.execute("DROP TABLE IF EXISTS probe_text");
    db.execute("CREATE TABLE probe_text (k TEXT, v TEXT)");
    const std::vector<Case> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) probe.Run(db, i, cases[i]);
    probe.Failure(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "db_probe: %s\n", e.what());
    return 1;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "db_probe: cannot write %s\n", argv[1]);
    return 1;
  }
  return probe.failures() ? 1 : 0;
}
