#include "frm_display.hpp"

#include "resource_ids.h"

#include <quorvane/error.hpp>

namespace quorvane::ui::win32 {
namespace {

// The edit control breaks lines at CR LF only.
std::wstring WithWindowsLineEnds(const std::wstring& text) {
  std::wstring box;
  box.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      box += L"\r\n";
    } else {
      box += text[i];
    }
  }
  return box;
}

std::wstring WithCarriageReturns(const std::wstring& box) {
  std::wstring text;
  text.reserve(box.size());
  for (size_t i = 0; i < box.size(); ++i) {
    text += box[i];
    if (box[i] == L'\r' && i + 1 < box.size() && box[i + 1] == L'\n') ++i;
  }
  return text;
}

// A top-level window that is never shown, to own the report: an owned window has no task-bar
// entry of its own, as a tool window has none, but keeps an ordinary caption and takes the
// keyboard focus when it opens, which a tool window does not under some window managers.
class HiddenOwner {
 public:
  HiddenOwner()
      : window_(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                ThisModule(), nullptr)) {
    if (!window_) RaiseWindowFailure("无法显示问题报告窗口");
  }
  HiddenOwner(const HiddenOwner&) = delete;
  HiddenOwner& operator=(const HiddenOwner&) = delete;
  ~HiddenOwner() { DestroyWindow(window_); }

  HWND get() const { return window_; }

 private:
  HWND window_;
};

BOOL CALLBACK CollectEnabled(HWND window, LPARAM list) {
  if (IsWindowEnabled(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

void frmDisplay::ShowModal(const std::string& report) {
  const HiddenOwner owner;
  report_ = &report;
  const INT_PTR result = DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(QUORVANE_IDD_FRMDISPLAY),
                                         owner.get(), &Procedure, reinterpret_cast<LPARAM>(this));
  EnableTheThreadsWindows();
  dialog_ = nullptr;
  report_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (result <= 0) RaiseWindowFailure("无法显示问题报告窗口");
}

std::string frmDisplay::DisplayText() const {
  HWND box = GetDlgItem(dialog_, QUORVANE_IDC_TXTDISPLAY);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(box, text.data(), static_cast<int>(text.size()))));
  return Utf8(WithCarriageReturns(text));
}

void frmDisplay::SetDisplayText(std::string vNewValue) {
  SetWindowTextW(GetDlgItem(dialog_, QUORVANE_IDC_TXTDISPLAY),
                 WithWindowsLineEnds(Wide(vNewValue)).c_str());
}

INT_PTR CALLBACK frmDisplay::Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
  auto* form = reinterpret_cast<frmDisplay*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!form) return FALSE;
  // Nothing may be thrown through the dialog manager: a failure ends the dialog and is thrown by
  // ShowModal.
  try {
    switch (message) {
      case WM_INITDIALOG:
        form->Initialise(dialog);
        return FALSE;  // the focus is set: on cmdOk
      case WM_COMMAND:
        // Esc, the close box and Enter arrive as IDCANCEL, as do cmdOk and its access key.
        if (LOWORD(wparam) == IDCANCEL) {
          form->Close();
          return TRUE;
        }
        return FALSE;
      case WM_CTLCOLORSTATIC:
        // The read-only box keeps the white of a box the operator reads.
        if (reinterpret_cast<HWND>(lparam) != GetDlgItem(dialog, QUORVANE_IDC_TXTDISPLAY))
          return FALSE;
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
      default:
        return FALSE;
    }
  } catch (...) {
    form->failure_ = std::current_exception();
    form->Close();
    return TRUE;
  }
}

void frmDisplay::Initialise(HWND dialog) {
  dialog_ = dialog;
  const Twips twips;
  font_ = SongTypeface(design::kSongPoints, twips);
  SetText(dialog, design::kDisplayTitle);
  SetClientSize(dialog, design::kDisplayClient, twips);

  struct Control {
    int id;
    const design::TwipsRect& rect;
    const char* caption;
  };
  for (const Control& control :
       {Control{QUORVANE_IDC_TXTDISPLAY, design::kTxtDisplay, ""},
        Control{QUORVANE_IDC_LABEL1, design::kLabel1, design::kLabel1Caption},
        Control{QUORVANE_IDC_LABEL2, design::kLabel2, design::kLabel2Caption},
        Control{IDCANCEL, design::kCmdOk, design::kCmdOkCaption}}) {
    HWND item = GetDlgItem(dialog, control.id);
    Place(item, control.rect, twips);
    SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    SetText(item, control.caption);
  }
  // The box holds the report however long it is; the limit applies to typing only.
  SendDlgItemMessageW(dialog, QUORVANE_IDC_TXTDISPLAY, EM_SETLIMITTEXT, 0, 0);
  SetDisplayText(DisplayText() + *report_);

  // Enter presses cmdOk as well, wherever the focus is.
  SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
  Centre(dialog);
  EnumThreadWindows(GetCurrentThreadId(), &CollectEnabled, reinterpret_cast<LPARAM>(&disabled_));
  std::erase(disabled_, dialog);
  std::erase(disabled_, GetWindow(dialog, GW_OWNER));  // the dialog manager disables it itself
  for (HWND window : disabled_) EnableWindow(window, FALSE);
  SetFocus(GetDlgItem(dialog, IDCANCEL));
}

void frmDisplay::Close() {
  // Enabled again before the dialog goes, so that the activation returns to them.
  EnableTheThreadsWindows();
  EndDialog(dialog_, IDCANCEL);
}

void frmDisplay::EnableTheThreadsWindows() {
  for (HWND window : disabled_)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  disabled_.clear();
}

}  // namespace quorvane::ui::win32
