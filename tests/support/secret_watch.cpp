/*
 * Searches texts for the secrets of the test run, and captures the process's output so that it can
 * be searched too. The secrets are collected afresh for each check and looked for in one text or
 * in both parts of an error. OutputWatch puts a pipe in place of descriptors 1 and 2, and a thread
 * drains it into captured_ until finish restores them.
 */
#include "secret_watch.hpp"

#include "test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <regex>
#include <stdexcept>

namespace quorvane::test {

std::vector<std::string> Secrets() {
  std::vector<std::string> secrets = {TestHost::kPassword};
  if (auto server = postgres_server()) {
    secrets.push_back(*server);
    std::smatch pwd;
    // From "Pwd=x1;Port=5" this takes "x1", stopping before the semicolon.
    if (std::regex_search(*server, pwd, std::regex("Pwd=([^;]+)", std::regex::icase)))
      secrets.push_back(pwd[1]);
  }
  return secrets;
}

void ExpectNoSecret(std::string_view text, std::string_view where) {
  for (const std::string& secret : Secrets())
    EXPECT_EQ(text.find(secret), std::string_view::npos)
        << where << " gives away a secret (" << secret.size() << " bytes long)";
}

void ExpectNoSecret(const Error& error, std::string_view where) {
  ExpectNoSecret(error.source(), std::string(where) + ", error source");
  ExpectNoSecret(error.description(), std::string(where) + ", error description");
}

namespace {

void flush_all() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

OutputWatch::OutputWatch() {
  // Close-on-exec, so that no program started meanwhile (a database server above all) keeps the
  // real output open or the pipe alive.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end_ = ends[0];
  // Text buffered before the watch must reach the real output, not the pipe.
  flush_all();
  saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(ends[1], STDOUT_FILENO);
  dup2(ends[1], STDERR_FILENO);
  // Descriptors 1 and 2 now hold the write end; this extra copy would keep the reader from seeing
  // end of file.
  close(ends[1]);
  reader_ = std::thread([this] {
    char buffer[4096];
    for (ssize_t n; (n = read(read_end_, buffer, sizeof buffer)) > 0;) {
      captured_.append(buffer, static_cast<size_t>(n));
      [[maybe_unused]] ssize_t written = write(saved_stderr_, buffer, static_cast<size_t>(n));
    }
  });
}

OutputWatch::~OutputWatch() {
  finish();
}

std::string OutputWatch::finish() {
  if (reader_.joinable()) {
    flush_all();
    // Putting the real descriptors back closes the pipe's last write ends, so the reader stops.
    dup2(saved_stdout_, STDOUT_FILENO);
    dup2(saved_stderr_, STDERR_FILENO);
    // captured_ has no lock, so it is returned only after the join. A second finish skips this
    // block.
    reader_.join();
    close(saved_stdout_);
    close(saved_stderr_);
    close(read_end_);
  }
  return captured_;
}

}  // namespace quorvane::test
