#include "show_problems.hpp"

#include "application.hpp"
#include "display.hpp"
#include "frm_display.hpp"
#include "look.hpp"

#include <quorvane/interface.h>
#include <quorvane/error.hpp>

#include <QGuiApplication>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane::modPub {

std::vector<std::string> sProblems(1);

}  // namespace quorvane::modPub

namespace quorvane::ui {
namespace {

struct Presenter {
  qv_problem_presenter present = nullptr;
  void* context = nullptr;
};

std::mutex presenter_mutex;
Presenter presenter;

Presenter CurrentPresenter() {
  std::lock_guard lock(presenter_mutex);
  return presenter;
}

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

std::string ReportText(const std::vector<std::string>& problems) {
  std::string text;
  for (size_t index = 0; index < problems.size(); ++index) {
    text += problems[index];
    text += '\r';
  }
  return text;
}

}  // namespace quorvane::ui

namespace quorvane::modPub {

void ShowProblems() {
  // The list always holds at least one element; an empty one has nothing to show either.
  if (sProblems.empty() || (sProblems.size() == 1 && sProblems[0].empty())) return;

  // Every element is appended, each with its carriage return, to the box's text, which a new
  // window holds empty. The text is built once and written once: the window is hidden and nothing
  // else writes to the box, so the result is the same, without rewriting the box per element.
  const std::string report = ui::ReportText(sProblems);

  if (ui::Presenter chosen = ui::CurrentPresenter(); chosen.present) {
    chosen.present(report.c_str(), report.size(), chosen.context);
    return;
  }

  std::lock_guard modal(ui::modal_mutex);
  ui::RunOnGuiThread([&] {
    ui::RequireAScreenForAPerson();
    auto window = std::make_unique<ui::frmDisplay>();
    window->SetDisplayText(window->DisplayText() + report);
    ui::PrepareToShow(window.get());
    window->exec();
  });
}

}  // namespace quorvane::modPub

extern "C" QV_EXPORT void qv_set_problem_presenter(qv_problem_presenter present, void* context) {
  std::lock_guard lock(quorvane::ui::presenter_mutex);
  quorvane::ui::presenter = {present, context};
}
