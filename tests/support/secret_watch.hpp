// What the hostile-input and fault tests look for in everything the component hands back: the test
// user's password and the credentials of the PostgreSQL connection string. Results, written-back
// arguments, error texts, problem reports and whatever the process writes to its standard output
// and error are all checked.
#pragma once

#include <quorvane/error.hpp>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvane::test {

// The secrets of this run: the stand-in host's password, the Pwd of $QUORVANE_TEST_PG and that
// whole connection string.
std::vector<std::string> Secrets();

// Fails the current test when text holds one of the secrets; where says which output it was.
void ExpectNoSecret(std::string_view text, std::string_view where);
// The same for every part of a failure.
void ExpectNoSecret(const Error& error, std::string_view where);

// Everything written to file descriptors 1 and 2 while the watch lives. The output is passed on to
// the real standard error as it comes, so a crash still shows its report.
//
// Thread-safety: one watch at a time in a process.
class OutputWatch {
 public:
  OutputWatch();
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // Ends the watch and returns what was written meanwhile.
  std::string finish();

 private:
  int saved_stdout_ = -1;
  int saved_stderr_ = -1;
  int read_end_ = -1;
  std::string captured_;
  std::thread reader_;
};

}  // namespace quorvane::test
