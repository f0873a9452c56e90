// For the suite's report watcher, which closes reports as an operator does: while it watches, a
// report opens on a platform without a screen for a person as well. Not exported from the
// component library.
#pragma once

namespace quorvane::ui {

void SetReportsClosedByAWatcher(bool watched);

}  // namespace quorvane::ui
