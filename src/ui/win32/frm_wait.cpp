#include "frm_wait.hpp"

#include "resource_ids.h"

#include <quorvane/error.hpp>

#include <string>

namespace quorvane::ui::win32 {
namespace {

// A device context of a window, released with its owner.
class WindowContext {
 public:
  explicit WindowContext(HWND window) : window_(window), dc_(GetDC(window)) {}
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;
  ~WindowContext() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// The size of a label's text in its font: a label that sizes itself to fit its text.
SIZE TextSize(HWND label, HFONT font) {
  SIZE size{};
  WindowContext dc(label);
  if (!dc.get()) return size;
  HGDIOBJ previous = SelectObject(dc.get(), font);
  const int length = GetWindowTextLengthW(label);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int read = GetWindowTextW(label, text.data(), length + 1);
  RECT box{0, 0, 0, 0};
  DrawTextW(dc.get(), text.data(), read, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc.get(), previous);
  size.cx = box.right - box.left;
  size.cy = box.bottom - box.top;
  return size;
}

}  // namespace

frmWait::frmWait() {
  HWND created = CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(QUORVANE_IDD_FRMWAIT), nullptr,
                                    &Procedure, reinterpret_cast<LPARAM>(this));
  if (!created) RaiseWindowFailure("无法创建等待窗口");
  window_ = created;
  try {
    Initialise(created);
  } catch (...) {
    DestroyWindow(created);
    throw;
  }
}

frmWait::~frmWait() {
  if (window_) DestroyWindow(window_);
}

INT_PTR CALLBACK frmWait::Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    return FALSE;  // the notice takes no focus
  }
  auto* form = reinterpret_cast<frmWait*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!form) return FALSE;
  switch (message) {
    case kShow:
      form->Show();
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    case kHide:
      ShowWindow(dialog, SW_HIDE);
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_SCROLLBAR));
    case WM_CTLCOLORSTATIC:
      // Black text on the dialog's own colour: a label without a background of its own.
      SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_SCROLLBAR));
    case WM_MOUSEACTIVATE:
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, MA_NOACTIVATE);
      return TRUE;
    default:
      // The notice cannot be closed: Alt+F4 and IDCANCEL do nothing.
      return message == WM_COMMAND || message == WM_CLOSE;
  }
}

void frmWait::Initialise(HWND dialog) {
  const Twips twips;
  font_ = SongTypeface(design::kSongPoints, twips);
  SetClientSize(dialog, design::kWaitClient, twips);
  HWND label = GetDlgItem(dialog, QUORVANE_IDC_LBLMSG);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  SetText(label, design::kLblMsgCaption);
  // Its top-left corner stays where it was designed.
  const RECT designed = twips(design::kLblMsg);
  const SIZE fit = TextSize(label, font_.get());
  MoveWindow(label, designed.left, designed.top, fit.cx, fit.cy, FALSE);
}

void frmWait::Show() {
  if (IsWindowVisible(window_)) return;
  Centre(window_);
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // Drawn before the caller goes on to its long call.
  UpdateWindow(window_);
}

}  // namespace quorvane::ui::win32
