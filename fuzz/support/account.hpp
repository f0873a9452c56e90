// An account the component can log in to, for the fuzz targets that reach the database.
//
// Thread-safety: a fuzz target runs its inputs one after the other on one thread.
#pragma once

#include "db/database.hpp"

#include <string>

namespace quorvane::fuzz {

// An account of the stand-in host's tables in an SQLite file of a scratch folder, with the trade
// modules' start dates set, and a registry of its own in which Quorvane.Test.RecordingLogin is the
// login component and accepts every login with this account's connection string. Made on first
// use; the folder is removed when the process ends normally.
class Account {
 public:
  static Account& Instance();
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string& connection_string() const noexcept { return connection_string_; }
  // A connection of the fuzz target's own, for setting up rows and reading them back.
  db::Connection& connection() noexcept { return connection_; }

  // Runs the component's login with a plain LoginXML, so that modPub::oLogin holds a login object
  // of this account. Aborts when the login does not succeed.
  void LogIn();

 private:
  Account();

  std::string folder_;
  std::string connection_string_;
  db::Connection connection_;
};

}  // namespace quorvane::fuzz
