#include "ui/report_window.hpp"

#include "application.hpp"
#include "display.hpp"
#include "frm_display.hpp"
#include "look.hpp"
#include "report_watch.hpp"

#include <quorvane/error.hpp>

#include <QGuiApplication>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane::ui {
namespace {

// Two modal reports at once would nest in one event loop, and the first could not return before
// the second is closed. Recursive: a host may open a report from its own event loop while one is
// open on the same thread, as Qt allows.
std::recursive_mutex modal_mutex;

std::atomic<bool> watched{false};

// A modal report on a platform that draws in memory only would wait for good for a close that
// nobody can make. GUI thread only.
void RequireAScreenForAPerson() {
  std::string platform = QGuiApplication::platformName().toStdString();
  if (ShowsToAPerson(platform) || watched) return;
  throw Error(QV_E_WINDOW, "Quorvane.Window",
              "窗口平台“" + platform +
                  "”没有可供操作员查看的屏幕，问题报告无法显示，也无人能关闭它。请在操作员的桌面"
                  "会话中运行，或由调用方以 qv_set_problem_presenter 接收问题报告。");
}

}  // namespace

void SetReportsClosedByAWatcher(bool closed) {
  watched = closed;
}

void ShowReport(const std::string& report) {
  std::lock_guard modal(modal_mutex);
  RunOnGuiThread([&] {
    RequireAScreenForAPerson();
    auto window = std::make_unique<frmDisplay>();
    window->SetDisplayText(window->DisplayText() + report);
    PrepareToShow(window.get());
    window->exec();
  });
}

}  // namespace quorvane::ui
