#include "ui/report_window.hpp"

#include "frm_display.hpp"
#include "look.hpp"

#include <quorvane/error.hpp>

#include <windows.h>

#include <mutex>
#include <string>

namespace quorvane::ui {
namespace {

// Reports from several threads are shown one after the other, as in the Qt build. Recursive: a
// report's modal loop may run a caller's code that shows another on the same thread.
std::recursive_mutex modal_mutex;

std::string WindowStationName(HWINSTA station) {
  wchar_t name[256] = {};
  if (!GetUserObjectInformationW(station, UOI_NAME, name, sizeof name - sizeof name[0], nullptr))
    return "";
  return win32::Utf8(name);
}

// A process in a window station without a visible display, a service's for one, can open a
// report that nobody sees: it would wait for good for a close that nobody can make.
void RequireAVisibleWindowStation() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
      (flags.dwFlags & WSF_VISIBLE))
    return;
  throw Error(QV_E_WINDOW, win32::kSource,
              "窗口站“" + WindowStationName(station) +
                  "”没有可供操作员查看的屏幕，问题报告无法显示，也无人能关闭它。请在操作员的桌面"
                  "会话中运行，或由调用方以 qv_set_problem_presenter 接收问题报告。");
}

}  // namespace

void ShowReport(const std::string& report) {
  std::lock_guard modal(modal_mutex);
  RequireAVisibleWindowStation();
  win32::frmDisplay window;
  window.ShowModal(report);
}

}  // namespace quorvane::ui
