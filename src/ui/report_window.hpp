// The platform's half of ShowProblems: the report window itself. Each platform folder (qt/,
// win32/) implements it; show_problems.cpp decides whether a window is wanted at all.
#pragma once

#include <string>

namespace quorvane::ui {

// Shows report, UTF-8, in the box of a new modal frmDisplay with no owner, centred on the screen,
// and returns when the operator has closed it; the window is released then. Reports from several
// threads are shown one after the other.
// Throws: Error (QV_E_WINDOW) when the window toolkit fails, for example with no display, or when
// nobody could see and close the report, so that the call would never return.
void ShowReport(const std::string& report);

}  // namespace quorvane::ui
