// Closes problem reports the way an operator does, and records what each one showed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvane::test {

enum class CloseBy {
  Button,    // clicks cmdOk
  Escape,    // presses Esc in the focused control
  AltE,      // presses Alt+E in the focused control
  CloseBox,  // asks the window to close, as the window system does for its close box
  Nothing    // leaves the report open
};

struct SeenReport {
  std::string text;             // DisplayText when the report was shown
  bool button_pressed = false;  // cmdOk emitted clicked
  int visible_reports = 0;      // reports visible at the moment it was shown, itself included
  int off_centre = 0;           // pixels between its frame's centre and the screen's
  bool closed_late = false;     // still open a few seconds on: the watcher closed it itself
  bool released = false;        // the window has been destroyed (as read by seen())
};

class ReportWatcher;

// Watches the application that holds the component's windows for the life of the object. Any
// thread may create it; the watcher itself lives on the GUI thread.
class ScopedReportWatcher {
 public:
  explicit ScopedReportWatcher(CloseBy how);
  ~ScopedReportWatcher();
  ScopedReportWatcher(const ScopedReportWatcher&) = delete;
  ScopedReportWatcher& operator=(const ScopedReportWatcher&) = delete;

  // The reports shown so far, in order.
  std::vector<SeenReport> seen() const;

 private:
  std::unique_ptr<ReportWatcher> watcher_;
};

}  // namespace quorvane::test
