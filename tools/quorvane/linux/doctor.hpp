// quorvane doctor: checks, on this machine, everything a call into Quorvane.Interface needs, and
// prints one report that says what to do about each problem found.
#pragma once

namespace quorvane::tools {

extern const char* const kDoctorUsage;

// Runs every check and prints the report on standard output.
// Returns: 0 when nothing is wrong, 1 when at least one problem was found.
// Throws: nothing that a check finds; std::bad_alloc and the like.
int RunDoctor();

}  // namespace quorvane::tools
