#include "show_problems.hpp"

#include "report_window.hpp"

#include <quorvane/interface.h>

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

}  // namespace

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
  ui::ShowReport(report);
}

}  // namespace quorvane::modPub

extern "C" QV_EXPORT void qv_set_problem_presenter(qv_problem_presenter present, void* context) {
  std::lock_guard lock(quorvane::ui::presenter_mutex);
  quorvane::ui::presenter = {present, context};
}
