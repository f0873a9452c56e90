// Party rows with arbitrary bytes (UTF-8, ill-formed UTF-8, control characters) as the export
// reads them from an SQLite account: the row reading, the repair of text XML cannot carry, the
// byte-length rules in code page 936 and the escaping writer.
//
// The input is up to three rows of the eleven fields in reply order, fields separated by 0x1F; a
// field that is only 0x1E is NULL.
//
// Properties: the account gives back the bytes that were stored; every value is made
// storable exactly when a strict XML reader refuses it, and repairing keeps its byte length; byte
// lengths agree with the C library's code page 936 converter; a row is left out, with its message,
// exactly when its first failing rule says so; the reply is read by a strict XML reader as the
// accepted rows' values, or is empty when no row is accepted.
#include "account.hpp"
#include "fuzz_support.hpp"

#include "export/cp936.hpp"
#include "export/party_export.hpp"
#include "export/xml_writer.hpp"
#include "login/mod_pub.hpp"
#include "ui/show_problems.hpp"
#include "xml/document.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;
// The party record in reply order: each element and the customer column it is read from.
struct Field {
  const char* element;
  const char* column;
};
constexpr size_t kFieldCount = 11;
constexpr std::array<Field, kFieldCount> kFields = {{
    {"Code", "cCusCode"},
    {"Name", "cCusName"},
    {"Abbreviation", "cCusAbbName"},
    {"Bank", "cCusBank"},
    {"Account", "cCusAccount"},
    {"Address", "cCusAddress"},
    {"Phone", "cCusPhone"},
    {"Fax", "cCusFax"},
    {"Handset", "cCusHand"},
    {"Email", "cCusEmail"},
    {"GUID", "UniqueID"},
}};
enum Measured : size_t { kName = 1, kAbbreviation = 2, kHandset = 8 };

constexpr size_t kMostRows = 3;
constexpr char kFieldSeparator = '\x1f';
constexpr std::string_view kNull = "\x1e";
const std::string kAllParties(party::kAllParties);

using Row = std::array<std::optional<std::string>, kFieldCount>;

// The database client refuses a NUL byte in a statement parameter, so no stored row holds one.
std::string WithoutNul(std::string text) {
  std::erase(text, '\0');
  return text;
}

std::vector<Row> RowsOf(std::string_view input) {
  const std::vector<std::string> fields = Split(input, kFieldSeparator);
  std::vector<Row> rows;
  for (size_t at = 0; at < fields.size() && rows.size() < kMostRows; at += kFieldCount) {
    Row row;
    for (size_t f = 0; f < kFieldCount && at + f < fields.size(); ++f)
      if (fields[at + f] != kNull) row[f] = WithoutNul(fields[at + f]);
    rows.push_back(row);
  }
  return rows;
}

std::string Columns() {
  std::string columns;
  for (size_t f = 0; f < kFieldCount; ++f) {
    if (f) columns += ", ";
    columns += kFields[f].column;
  }
  return columns;
}

// Stores the rows as the only customers; NULL fields are left out of the insert.
void StoreRows(const std::vector<Row>& rows) {
  db::Connection& account = Account::Instance().connection();
  account.execute("DELETE FROM customer");
  const std::string columns = Columns();
  for (const Row& row : rows) {
    std::string values;
    std::vector<std::string> params;
    for (size_t f = 0; f < kFieldCount; ++f) {
      values += f ? ", " : "";
      if (row[f]) {
        values += "?";
        params.push_back(*row[f]);
      } else {
        values += "NULL";
      }
    }
    account.execute("INSERT INTO customer (" + columns + ") VALUES (" + values + ")", params);
  }
}

// The rows as the account gives them back, in the order they were stored.
std::vector<Row> ReadBack(const std::vector<Row>& stored) {
  db::RowSet read = Account::Instance().connection().query("SELECT " + Columns() +
                                                           " FROM customer ORDER BY rowid");
  std::vector<Row> rows;
  for (; !read.at_end(); read.move_next()) {
    Check(rows.size() < stored.size(), "the account gave back a row that was not stored");
    Row& row = rows.emplace_back();
    for (size_t f = 0; f < kFieldCount; ++f) {
      row[f] = read.value(f);
      Check(row[f] == stored[rows.size() - 1][f],
            "the account gave back another value than was stored", kFields[f].element);
    }
  }
  Check(rows.size() == stored.size(), "the account lost a row");
  return rows;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

// True when a strict XML reader takes the text as it is as an element's text.
bool XmlCanCarry(std::string_view text) {
  ReadElement element;
  std::string why;
  return ReadStrictly("<v>" + Escaped(text) + "</v>", element, why) && element.text == text;
}

size_t Utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The byte length in code page 936 by the C library's converter; a character it cannot write
// counts one byte, as the '?' it would become. text is well-formed UTF-8.
size_t ConverterLength(std::string_view text) {
  static const iconv_t converter = iconv_open("CP936", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) Fail("the C library has no CP936 converter");
  size_t length = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t n = Utf8Length(static_cast<unsigned char>(text[at]));
    char* in = const_cast<char*>(text.data() + at);
    size_t in_left = n;
    char out[8];
    char* out_at = out;
    size_t out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool converted =
        iconv(converter, &in, &in_left, &out_at, &out_left) != static_cast<size_t>(-1);
    length += converted ? sizeof out - out_left : 1;
    at += n;
  }
  return length;
}

// The text the export must put into an element for a value, checked on its own.
std::string StorableChecked(const std::optional<std::string>& value) {
  const std::string raw = value.value_or("");
  std::string scratch;
  const std::string storable(party::StorableText(raw, scratch));
  Check(XmlCanCarry(storable), "a repaired value is still not storable", storable);
  const bool carried = XmlCanCarry(raw);
  Check((storable == raw) == carried, "a value was repaired that needs none, or not repaired", raw);
  Check(xml::IsXmlText(raw) == carried, "the XML layer and a strict reader disagree on a text",
        raw);
  std::string again;
  Check(party::StorableText(storable, again) == storable, "repairing a repaired value changed it");
  Check(cp936::ByteLength(raw) == cp936::ByteLength(storable), "repairing changed a byte length",
        raw);
  Check(cp936::ByteLength(storable) == ConverterLength(storable),
        "a byte length disagrees with the CP936 converter", storable);
  return storable;
}

struct Expected {
  std::vector<std::array<std::string, kFieldCount>> records;
  std::vector<std::string> problems;
};

Expected ExpectedOf(const std::vector<Row>& rows) {
  struct Rule {
    Measured measured;
    size_t limit;
    Measured named_by;
    const char* tail;
  };
  static constexpr std::array<Rule, 3> kRules = {{
      {kName, 50, kName, ")的名称超长，无法导入。"},
      {kAbbreviation, 50, kAbbreviation, ")的简称超长，无法导入。"},
      {kHandset, 11, kName, ")的手机位数超长，无法导入。"},
  }};
  Expected expected;
  for (const Row& row : rows) {
    std::array<std::string, kFieldCount> texts;
    for (size_t f = 0; f < kFieldCount; ++f) texts[f] = StorableChecked(row[f]);
    const Rule* failed = nullptr;
    for (const Rule& rule : kRules)
      if (!failed && ConverterLength(texts[rule.measured]) > rule.limit) failed = &rule;
    if (failed)
      expected.problems.push_back("客户(" + texts[failed->named_by] + failed->tail);
    else
      expected.records.push_back(texts);
  }
  expected.problems.emplace_back();
  return expected;
}

void CheckReply(const std::string& reply, const Expected& expected) {
  if (expected.records.empty()) {
    Check(reply.empty(), "a reply without accepted rows is not empty", reply);
    return;
  }
  ReadElement doc;
  std::string why;
  if (!ReadStrictly(reply, doc, why)) Fail("the reply is not well-formed XML: " + why, reply);
  Check(doc.name == "Doc" && doc.children.size() == 1 && doc.children[0].name == "ReturnValue",
        "the reply is not Doc around ReturnValue", reply);
  const std::vector<ReadElement>& records = doc.children[0].children;
  Check(records.size() == expected.records.size(), "the reply holds another number of rows", reply);
  for (size_t r = 0; r < records.size(); ++r) {
    Check(records[r].name == "Records" && records[r].children.size() == kFieldCount,
          "a reply row is not a Records element of eleven", reply);
    for (size_t f = 0; f < kFieldCount; ++f) {
      const ReadElement& element = records[r].children[f];
      Check(element.name == kFields[f].element && element.attributes.empty() &&
                element.children.empty(),
            "a reply row's element is misnamed or not bare", reply);
      Check(element.text == expected.records[r][f], "a reply value differs from the row's",
            kFields[f].element);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Account::Instance().LogIn();
  modPub::sPartyKind = "客户";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Row> stored = RowsOf(AsText(data, size));
  StoreRows(stored);
  const Expected expected = ExpectedOf(ReadBack(stored));
  const Text reply =
      modPub::RecordsToXml(party::ByAbbreviation(party::Kind::Customer, kAllParties));
  Check(modPub::sProblems == expected.problems, "the problem list is not the rows left out");
  CheckReply(std::string(reply.view()), expected);
  return 0;
}
