// Reads cases of the stand-in host's directory code from standard input, one a line, fields
// separated by tabs, and prints one line for each: its name, a tab, what the code gave. Built for
// Linux and for Windows, so that the two builds' answers can be compared byte for byte.
//
//   salted NAME argon2id|argon2i PASSWORD SALT_HEX OPS MEM   the hash text of this salt
//   fresh NAME PASSWORD OPS MEM                               a new hash text, random salt
//   verify NAME HASH PASSWORD                                 true or false
//   dummy NAME LIKE_HASH             the unknown user's hash: its limits, and whether "" matches
//   directory NAME USER PASSWORD ACCOUNT YEAR     the directory of $QUORVANE_HOST, read
//   check NAME USER PASSWORD       that directory's password check: whether it matched, the
//                                  limits of the hash it ran against, whether it asks a re-hash
//   stored NAME USER               the limits of the user's hash, as the users table holds it
//   private NAME PATH                             whether the file passes the private-file check
//   acl NAME PATH OWNER ENTRY    (Windows) gives the file at PATH, made when missing, an owner
//                      (self or other) and a protected access list: full access for the current
//                      user and, unless ENTRY is none, an entry of that kind (allowed, callback,
//                      object, callback-object) letting another account (Guests) read it
//   security NAME OWNER ENTRY    (Windows) the private-file check of such an owner and access
//                      list, built in memory
//   login NAME SUB_ID ACCOUNT YEAR USER PASSWORD DATE SERVER
//                      Quorvane.HostLogin's Authenticate, created through the platform's runtime
//   facade NAME PROGID COMMAND_LINE DOCUMENT REVERSAL(true|false)   (\t in COMMAND_LINE: a tab)
//                      a product facade's SetCommandLine, then GeneratePayReceiptVouch with the
//                      document passed by reference: its answer and the document written back
#include "directory/host_directory.hpp"
#include "directory/password_hash.hpp"
#ifdef _WIN32
#include "directory/windows/access_list.hpp"
#endif

#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#ifdef _WIN32
#include <quorvane/windows/text.hpp>

#include <windows.h>
#endif

#include <cstring>
#include <iostream>
#include <memory>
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

std::string check_password(const std::vector<std::string>& f) {
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  PasswordCheck check = directory.check_password(field(f, 2), field(f, 3));
  std::string checked = "none";
  if (check.checked) checked = limits_part(password::hash_text(*check.checked, {}, {}) + "$");
  return "matches=" + yes_no(check.matches) + " checked=" + checked +
         " rehash=" + yes_no(check.needs_rehash);
}

std::string stored_limits(const std::vector<std::string>& f) {
  quorvane::db::Connection directory(HostDirectory::connection_string_from_environment(false));
  std::vector<std::string> params = {field(f, 2)};
  auto rows = directory.query("SELECT password_hash FROM users WHERE user_id = ?", params);
  return rows.at_end() ? "none" : limits_part(rows.value(0).value_or(""));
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

#ifdef _WIN32
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

std::vector<unsigned char> sid_of(WELL_KNOWN_SID_TYPE type) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  std::vector<unsigned char> sid(size);
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
    throw std::runtime_error("CreateWellKnownSid");
  sid.resize(size);
  return sid;
}

std::vector<unsigned char> current_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    throw std::runtime_error("OpenProcessToken");
  std::unique_ptr<void, HandleCloser> token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!GetTokenInformation(raw, TokenUser, user.data(), size, &size))
    throw std::runtime_error("GetTokenInformation");
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  auto* bytes = static_cast<unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// An entry of the kind named that lets sid read, laid out by hand: no call adds callback entries.
std::vector<unsigned char> granting_entry(const std::string& kind,
                                          const std::vector<unsigned char>& sid) {
  static const unsigned char kCondition[] = {'a', 'r', 't', 'x', 0, 0, 0, 0};
  BYTE type = 0;
  bool object = kind == "object" || kind == "callback-object";
  bool callback = kind == "callback" || kind == "callback-object";
  if (kind == "allowed")
    type = ACCESS_ALLOWED_ACE_TYPE;
  else if (kind == "callback")
    type = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  else if (kind == "object")
    type = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
  else if (kind == "callback-object")
    type = ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
  else
    throw std::invalid_argument("unknown entry " + kind);
  std::vector<unsigned char> entry(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK));
  ACCESS_MASK mask = FILE_GENERIC_READ;
  std::memcpy(entry.data() + sizeof(ACE_HEADER), &mask, sizeof mask);
  if (object) {
    // Flags, then the one object type they say is present.
    DWORD flags = ACE_OBJECT_TYPE_PRESENT;
    GUID type_guid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    entry.insert(entry.end(), reinterpret_cast<unsigned char*>(&flags),
                 reinterpret_cast<unsigned char*>(&flags) + sizeof flags);
    entry.insert(entry.end(), reinterpret_cast<unsigned char*>(&type_guid),
                 reinterpret_cast<unsigned char*>(&type_guid) + sizeof type_guid);
  }
  entry.insert(entry.end(), sid.begin(), sid.end());
  if (callback) entry.insert(entry.end(), std::begin(kCondition), std::end(kCondition));
  auto* header = reinterpret_cast<ACE_HEADER*>(entry.data());
  header->AceType = type;
  header->AceFlags = 0;
  header->AceSize = static_cast<WORD>(entry.size());
  return entry;
}

// An access list of full access for the current user and, unless kind is none, an entry of that
// kind letting other read.
std::vector<unsigned char> access_list(const std::string& kind,
                                       const std::vector<unsigned char>& user,
                                       const std::vector<unsigned char>& other) {
  std::vector<unsigned char> acl(1024);
  auto* list = reinterpret_cast<ACL*>(acl.data());
  if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION_DS) ||
      !AddAccessAllowedAce(list, ACL_REVISION_DS, FILE_ALL_ACCESS, PSID(user.data())))
    throw std::runtime_error("cannot build the access list");
  if (kind == "none") return acl;
  std::vector<unsigned char> entry = granting_entry(kind, other);
  if (!AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size())))
    throw std::runtime_error("cannot add the entry");
  return acl;
}

std::string set_access_list(const std::vector<std::string>& f) {
  std::wstring path = quorvane::windows::widen(field(f, 2));
  const std::string &owner = field(f, 3), &kind = field(f, 4);
  std::unique_ptr<void, HandleCloser> file(CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return "cannot make the file";
  }
  file.reset();
  std::vector<unsigned char> user = current_user(), other = sid_of(WinBuiltinGuestsSid);
  std::vector<unsigned char> acl = access_list(kind, user, other);
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, owner == "other" ? other.data() : user.data(),
                                  FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return "cannot build the descriptor";
  if (!SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &descriptor))
    return "cannot set: error " + std::to_string(GetLastError());
  return "set";
}

// The check of an owner and an access list as a file's would be read, held in memory only.
std::string check_security(const std::vector<std::string>& f) {
  const std::string &owner = field(f, 2), &kind = field(f, 3);
  std::vector<unsigned char> user = current_user(), other = sid_of(WinBuiltinGuestsSid);
  std::vector<unsigned char> acl = access_list(kind, user, other);
  require_private_security(field(f, 1), owner == "other" ? other.data() : user.data(),
                           reinterpret_cast<ACL*>(acl.data()));
  return "ok";
}
#endif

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
  if (kind == "check") return check_password(f);
  if (kind == "stored") return stored_limits(f);
  if (kind == "login") return log_in(f);
  if (kind == "facade") return hand_to_facade(f);
#ifdef _WIN32
  if (kind == "acl") return set_access_list(f);
  if (kind == "security") return check_security(f);
#endif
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
