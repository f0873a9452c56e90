// frmDisplay: the problem report. A modal dialog from the template QUORVANE_IDD_FRMDISPLAY that
// lists the messages of an export in its box and waits, on the caller's thread and in the
// dialog's own modal loop, for the operator to close it.
//
// Thread-safety: one thread: the one that calls ShowModal, on which the dialog lives.
#pragma once

#include "look.hpp"

#include <windows.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::ui::win32 {

class frmDisplay {
 public:
  frmDisplay() = default;
  frmDisplay(const frmDisplay&) = delete;
  frmDisplay& operator=(const frmDisplay&) = delete;

  // Creates the dialog with an empty box, appends report to the box's text before the dialog
  // appears, shows it centred, owned by a window of its own that is never shown (which keeps it
  // out of the task bar), with the keyboard focus, and returns when the operator has closed it by
  // cmdOk, Esc, Alt+E or the close box. The dialog is destroyed then. While it is open, the
  // calling thread's other top-level windows are disabled, as a modal window of its own.
  // Throws: Error (QV_E_WINDOW) when the dialog or its owner cannot be created.
  void ShowModal(const std::string& report);

  // The text of txtDisplay, UTF-8, while the dialog exists. The box ends a line at a carriage
  // return, a line feed or the two together; read back, every line ends with a carriage return.
  std::string DisplayText() const;
  // Replaces the whole text of txtDisplay.
  void SetDisplayText(std::string vNewValue);

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void Initialise(HWND dialog);
  void Close();
  void EnableTheThreadsWindows();

  HWND dialog_ = nullptr;
  const std::string* report_ = nullptr;
  Font font_;
  std::vector<HWND> disabled_;  // the thread's windows that the report disabled
  std::exception_ptr failure_;  // raised in the dialog's procedure, thrown by ShowModal
};

}  // namespace quorvane::ui::win32
