// The problem list of the party export and the operation that shows it to the operator.
//
// Thread-safety: sProblems has none of its own; the service lets one call into the component run
// at a time. ShowProblems may be called from any thread; reports from several threads are shown
// one after the other.
#pragma once

#include <string>
#include <vector>

namespace quorvane::modPub {

// Messages of the latest export, one per element, UTF-8, always followed by one empty element. A
// single empty element means no problems.
extern std::vector<std::string> sProblems;

// Shows sProblems to the operator in a new modal frmDisplay, with no owner, centred, and returns
// when the operator has closed it; the window is released then. Returns at once, with no window,
// when the list is a single empty element. When the host application has chosen a presenter of
// its own (qv_set_problem_presenter), the report's text goes to it instead of a window.
// Throws: Error (QV_E_WINDOW) when the window toolkit fails, for example with no display, or when
// the windows' platform has no screen for a person (Qt's offscreen or minimal, a Windows window
// station with no visible display): nobody could close the report, and the call would never
// return.
void ShowProblems();

}  // namespace quorvane::modPub

namespace quorvane::ui {

// The text of the report for a problem list: every element, the first and the last included, each
// followed by a carriage return (character 13) and no line feed.
std::string ReportText(const std::vector<std::string>& problems);

}  // namespace quorvane::ui
