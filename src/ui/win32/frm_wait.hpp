// frmWait: the wait notice. A modeless dialog from the template QUORVANE_IDD_FRMWAIT, with a
// fixed dialog frame and no title bar, that says data is being prepared on the desktop's
// scroll-bar colour; it never takes the focus and offers the operator nothing to do.
//
// Thread-safety: the thread that creates it owns it and must pump its messages; other threads
// show and hide it with the messages below (wait_window.cpp does).
#pragma once

#include "look.hpp"

#include <windows.h>

namespace quorvane::ui::win32 {

class frmWait {
 public:
  // Shows the notice centred without activating it; a visible notice stays as it is. Answers 1.
  static constexpr UINT kShow = WM_APP + 0x51;
  // Hides the notice. Answers 1.
  static constexpr UINT kHide = WM_APP + 0x52;

  // Creates the notice, hidden, on the calling thread.
  // Throws: Error (QV_E_WINDOW) when it cannot be created.
  frmWait();
  frmWait(const frmWait&) = delete;
  frmWait& operator=(const frmWait&) = delete;
  ~frmWait();

  HWND window() const { return window_; }

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void Initialise(HWND dialog);
  void Show();

  Font font_;
  HWND window_ = nullptr;
};

}  // namespace quorvane::ui::win32
