// Reads cases of the stand-in host's directory code from standard input, one a line, fields
// separated by tabs, and prints one line for each: its name, a tab, what the code gave. Built for
// Linux and for Windows, so that the two builds' answers can be compared byte for byte.
//
//   salted NAME argon2id|argon2i PASSWORD SALT_HEX OPS MEM   the hash text of this salt
//   fresh NAME PASSWORD OPS MEM                               a new hash text, random salt
//   verify NAME HASH PASSWORD                                 true or false
//   dummy NAME LIKE_HASH             the unknown user's hash: its limits, and whether "" matches
//   directory NAME USER PASSWORD ACCOUNT YEAR     the directory of $QUORVANE_HOST, read
//   private NAME PATH                             whether the file passes the private-file check
//   login NAME SUB_ID ACCOUNT YEAR USER PASSWORD DATE SERVER
//                      Quorvane.HostLogin's Authenticate, created through the platform's runtime
//   facade NAME PROGID COMMAND_LINE DOCUMENT REVERSAL(true|false)   (\t in COMMAND_LINE: a tab)
//                      a product facade's SetCommandLine, then GeneratePayReceiptVouch with the
//                      document passed by reference: its answer and the document written back
#include "directory/host_directory.hpp"
#include "directory/password_hash.hpp"

#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane::host;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

const std::string& field(const std::vector<std::string>& fields, size_t i) {
  if (i >= fields.size()) throw std::invalid_argument("missing field " + std::to_string(i));
  return fields[i];
}

// A hash text without its salt and hash: algorithm, version and limits.
std::string limits_part(const std::string& hash) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = hash.find('$', at + 1);
  return hash.substr(0, at);
}

std::string yes_no(bool value) {
  return value ? "true" : "false";
}

// A connection string as the probe prints it: a password's value hidden, so that no output shows
// the database's credentials.
std::string without_password(const std::string& connection) {
  static const std::regex kPassword("((?:^|;)\\s*(?:pwd|password)\\s*=)[^;]*", std::regex::icase);
  return std::regex_replace(connection, kPassword, "$1***");
}

std::string read_directory(const std::vector<std::string>& f) {
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  const std::string &user = field(f, 2), &password = field(f, 3), &account = field(f, 4),
                    &year = field(f, 5);
  std::string out = "server=" + directory.server_name();
  for (const AccountYear& y : directory.account_years())
    out += " year=" + y.account_code + "/" + y.year + ":" + without_password(y.connection_string);
  out += " user=" + yes_no(directory.user_exists(user));
  out += " password=" + yes_no(directory.verify_password(user, password));
  out += " right=" + yes_no(directory.has_right(user, account));
  out += " account=" + yes_no(directory.account_exists(account));
  auto connection = directory.account_year_connection(account, year);
  out += " connection=" + (connection ? without_password(*connection) : std::string("none"));
  return out;
}

// What the login component answers, and the reason or connection string it leaves.
std::string log_in(const std::vector<std::string>& f) {
  quorvane::Object login = quorvane::CreateObject("Quorvane.HostLogin");
  std::vector<quorvane::Variant> args;
  for (size_t i = 2; i < 9; ++i) args.emplace_back(field(f, i));
  bool accepted = login.invoke("Authenticate", args).to_bool();
  std::string out = yes_no(accepted) + " reason=" + login.invoke("ErrorText").to_text();
  if (accepted)
    out += " connection=" + without_password(login.invoke("DbConnectionString").to_text());
  return out;
}

// text with each "\t" written as a tab.
std::string with_tabs(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    bool escape = text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 't';
    out += escape ? '\t' : text[at];
    at += escape;
  }
  return out;
}

std::string hand_to_facade(const std::vector<std::string>& f) {
  quorvane::Object facade = quorvane::CreateObject(field(f, 2));
  quorvane::Variant command_line(with_tabs(field(f, 3)));
  if (!facade.invoke("SetCommandLine", std::span(&command_line, 1)).to_bool())
    return "logged-in=false";
  std::vector<quorvane::Variant> args = {quorvane::Variant(field(f, 4)),
                                         quorvane::Variant(field(f, 5) == "true")};
  std::string answer = facade.invoke("GeneratePayReceiptVouch", args).to_text();
  return "logged-in=true answer=" + answer + " document=" + args[0].to_text();
}

std::string run_case(const std::vector<std::string>& f) {
  const std::string& kind = field(f, 0);
  if (kind == "salted") {
    password::Limits limits{
        field(f, 2) == "argon2i" ? password::Algorithm::Argon2i : password::Algorithm::Argon2id,
        std::stoull(field(f, 5)), static_cast<size_t>(std::stoull(field(f, 6)))};
    return password::hash_with_salt(field(f, 3), from_hex(field(f, 4)), limits);
  }
  if (kind == "fresh")
    return password::hash(field(f, 2), std::stoull(field(f, 3)), std::stoull(field(f, 4)));
  if (kind == "verify") return yes_no(password::verify(field(f, 2), field(f, 3)));
  if (kind == "dummy") {
    const std::string& dummy = dummy_password_hash(field(f, 2));
    return limits_part(dummy) + " matches-empty=" + yes_no(password::verify(dummy, ""));
  }
  if (kind == "directory") return read_directory(f);
  if (kind == "login") return log_in(f);
  if (kind == "facade") return hand_to_facade(f);
  if (kind == "private") {
    require_private_database_file(field(f, 2));
    return "ok";
  }
  throw std::invalid_argument("unknown case kind " + kind);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = fields_of(line);
    std::string name = fields.size() > 1 ? fields[1] : "?";
    std::string result;
    try {
      result = run_case(fields);
    } catch (const quorvane::Error& e) {
      result = "error " + std::to_string(e.code()) + " " + e.source();
    } catch (const std::exception& e) {
      result = std::string("probe error: ") + e.what();
    }
    std::cout << name << "\t" << result << "\n";
  }
  return 0;
}
