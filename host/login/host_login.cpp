// Quorvane.HostLogin: the stand-in host's login component.
//
// Authenticate checks what a host login checks: the server, the account and its year, the user and
// password, the user's right on the account, and a login date inside the accounting year. A refusal
// leaves a short reason in ErrorText; a success leaves the account-year database's connection
// string in DbConnectionString.
#include "directory/echoed_value.hpp"
#include "directory/host_directory.hpp"

#include <quorvane/server.hpp>

#include <array>
#include <cctype>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.HostLogin";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

class HostLoginObject {
 public:
  static constexpr std::string_view kMembers[] = {"Authenticate", "ErrorText",
                                                  "DbConnectionString"};

  Variant invoke(std::string_view name, std::span<Variant> args) {
    if (name == "Authenticate") {
      if (args.size() != 7)
        throw Error(QV_E_BAD_ARGUMENT_COUNT, kSource, "Authenticate 需要 7 个参数");
      std::array<std::string, 7> v;
      for (size_t i = 0; i < 7; ++i) v[i] = args[i].to_text();
      return Variant(Authenticate(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    }
    if (!args.empty())
      throw Error(QV_E_BAD_ARGUMENT_COUNT, kSource, std::string(name) + " 不需要参数");
    if (name == "ErrorText") return Variant(error_text_);
    if (name == "DbConnectionString") {
      if (connection_string_.empty())
        throw Error(QV_E_NO_LOGIN, kSource, "尚未登录，没有数据库连接字符串");
      return Variant(connection_string_);
    }
    throw Error(QV_E_UNKNOWN_NAME, kSource, "登录组件不支持方法 " + std::string(name));
  }

 private:
  bool refuse(std::string reason) {
    error_text_ = std::move(reason);
    connection_string_.clear();
    return false;
  }

  bool Authenticate(const std::string& /*sub_id*/, const std::string& account,
                    const std::string& year, const std::string& user, const std::string& password,
                    const std::string& login_date, const std::string& server) {
    HostDirectory directory(HostDirectory::connection_string_from_environment(false));
    if (!iequals(server, directory.server_name()))
      return refuse("服务器 " + echoed_value(server) + " 不存在");
    if (!directory.account_exists(account))
      return refuse("账套 " + echoed_value(account) + " 不存在");
    auto connection = directory.account_year_connection(account, year);
    if (!connection)
      return refuse("账套 " + echoed_value(account) + " 没有 " + echoed_value(year) + " 年度");
    // One answer for an unknown user and a wrong password, so that neither can be probed.
    PasswordCheck check = directory.check_password(user, password);
    if (!check.matches) return refuse("用户名或密码错误");
    if (!directory.has_right(user, account))
      return refuse("用户 " + echoed_value(user) + " 无权使用账套 " + echoed_value(account));
    if (login_date_year(login_date) != year)
      return refuse("登录日期 " + echoed_value(login_date) + " 不在 " + echoed_value(year) +
                    " 会计年度内");
    if (check.needs_rehash) rehash(directory, user, password, check.stored_hash);
    error_text_.clear();
    connection_string_ = *connection;
    return true;
  }

  // Makes the user's hash anew at the directory's cost, so that every user's check, and an
  // unknown user's, costs the same. The login has succeeded already: a directory that refuses the
  // write (read-only, locked, full) keeps the old hash, which still works, and the next login
  // tries again.
  static void rehash(HostDirectory& directory, const std::string& user, const std::string& password,
                     const std::string& stored_hash) {
    try {
      directory.rehash_password(user, password, stored_hash);
    } catch (const std::exception&) {
    }
  }

  std::string error_text_;
  std::string connection_string_;
};

const server::ClassInfo kClasses[] = {
    {"Quorvane.HostLogin", "9a4e7d21-5c3b-4f08-b6e2-1d8c0f4a7b93", &server::make<HostLoginObject>},
};

}  // namespace
}  // namespace quorvane::host

using quorvane::host::kClasses;
QUORVANE_COMPONENT_LIBRARY(kClasses)
