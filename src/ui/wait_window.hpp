// The component's one wait notice: a frmWait created at its first show and kept, hidden between
// uses, for as long as the library is loaded.
//
// Thread-safety: may be called from any thread; the window lives on the thread its platform
// gives it (ui/qt/application.hpp, ui/win32/wait_window.cpp).
#pragma once

namespace quorvane::ui {

class WaitWindow {
 public:
  // Shows the notice without waiting for it, centred on the screen. Showing it while it is
  // visible leaves it as it is.
  // Throws: Error (QV_E_WINDOW) when the window toolkit fails, for example with no display.
  void show();
  // Hides the notice and keeps it for the next show. Nothing happens before the first show.
  // Throws: Error (QV_E_WINDOW) when the window toolkit fails.
  void hide();
  // Whether the notice is on the screen now.
  bool is_visible() const;
};

}  // namespace quorvane::ui

namespace quorvane::modPub {

// The wait notice the voucher generation shows while a product facade logs in.
ui::WaitWindow& frmWait();

}  // namespace quorvane::modPub
