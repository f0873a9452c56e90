// quorvane doctor: checks, on this machine, everything a call into Quorvane.Interface needs, and
// prints one report that says what to do about each problem found.
#pragma once

#include <optional>
#include <string>

namespace quorvane::tools {

extern const char* const kDoctorUsage;

struct DoctorOptions {
  bool json = false;        // the report as one JSON object
  bool no_display = false;  // no window is ever shown here: the display checks are skipped
  std::optional<std::string> login_file;  // a LoginXML to check too
};

// Runs every check and prints the report on standard output.
// Returns: 0 when nothing is wrong, 1 when at least one problem was found.
// Throws: nothing that a check finds; std::bad_alloc and the like.
int RunDoctor(const DoctorOptions& options);

}  // namespace quorvane::tools
