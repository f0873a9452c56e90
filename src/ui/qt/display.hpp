// Whether a display can be reached, decided before Qt is asked to open one.
//
// Qt ends the process (qFatal) when its platform plugin cannot start, so the library checks first
// and fails with an Error instead.
//
// Thread-safety: reads the environment only; creates no Qt object.
#pragma once

#include <string>

namespace quorvane::ui {

// The platform the library's own QApplication is started with (its -platform argument): the first
// entry of QT_QPA_PLATFORM whose plugin is installed and whose display answers, else Wayland when
// WAYLAND_DISPLAY names a live socket, else X11 when DISPLAY accepts a connection.
// Throws: Error (QV_E_WINDOW) naming what was tried, when none can be used.
std::string ChoosePlatform();

// Whether a Qt platform (a -platform argument or QGuiApplication::platformName, options after ':'
// ignored) puts windows on a screen that a person sees: offscreen and minimal draw them in memory
// only, where nobody can read or close them.
bool ShowsToAPerson(const std::string& platform);

}  // namespace quorvane::ui
