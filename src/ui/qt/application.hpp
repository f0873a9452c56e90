// The Qt application that holds the component's windows, and the thread they live on.
//
// When the host process has a QApplication, the windows live on its thread. Otherwise the library
// starts one of its own, once, on a thread it owns, and keeps it until Shutdown; the thread itself,
// which Qt takes for its main thread, then waits idle for the end of the process. Widgets work only
// on their application's thread, so every use of a window goes through RunOnGuiThread.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <functional>

namespace quorvane::ui {

// Runs task on the thread of the application that holds the windows and returns when it has
// finished; what task throws is thrown here. Starts the library's own application first when the
// host has none. Shutdown is registered to run at exit once Qt has what the windows need.
// Throws: Error (QV_E_WINDOW) when no display can be reached, when the host's application cannot
// hold widgets or its thread does not take the task, or after Shutdown; whatever task throws.
void RunOnGuiThread(const std::function<void()>& task);

// Registers release to let go of windows kept between calls, before their application ends. It
// runs on the application's thread with alive true; with alive false the host's application is
// already gone or out of reach, and the windows must be abandoned, not destroyed.
void AtShutdown(std::function<void(bool alive)> release);

// Releases the kept windows and ends the library's own application; its thread stays, running
// nothing, until the process ends. Windows are unavailable afterwards. Runs at exit too; running it
// again does nothing. Throws: nothing.
void Shutdown() noexcept;

}  // namespace quorvane::ui
