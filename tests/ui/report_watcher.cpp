/*
 * Installs an application-wide event filter that notices each problem report as it is shown,
 * records it and, unless reports are to stay open, queues its closing. Each Show event of a report
 * appends one entry to seen_ and one guarded pointer to windows_, so an index means the same
 * report in both. ScopedReportWatcher creates, reads and destroys the watcher through
 * RunOnGuiThread, so the two vectors stay on the GUI thread and need no lock.
 */
#include "report_watcher.hpp"

#include "ui/qt/application.hpp"
#include "ui/qt/frm_display.hpp"
#include "ui/qt/report_watch.hpp"
#include "ui/show_problems.hpp"

#include <quorvane/error.hpp>

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace quorvane::test {

// A report that no way of closing has closed by then counts as a failure, not a hang.
constexpr int kCloseDeadlineMs = 5000;

class ReportWatcher : public QObject {
 public:
  explicit ReportWatcher(CloseBy how) : how_(how) { qApp->installEventFilter(this); }

  std::vector<SeenReport> seen() const {
    std::vector<SeenReport> copy = seen_;
    // A QPointer turns null when its window is destroyed, so released is worked out afresh at each
    // call and only in the copy.
    for (size_t i = 0; i < copy.size(); ++i) copy[i].released = windows_[i].isNull();
    return copy;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* report = qobject_cast<ui::frmDisplay*>(watched);
    if (report && event->type() == QEvent::Show) Record(report);
    return false;
  }

 private:
  void Record(ui::frmDisplay* report) {
    size_t index = seen_.size();
    SeenReport seen;
    seen.text = report->DisplayText();
    seen.off_centre =
        (report->frameGeometry().center() - report->screen()->availableGeometry().center())
            .manhattanLength();
    for (QWidget* window : QApplication::topLevelWidgets())
      if (qobject_cast<ui::frmDisplay*>(window) && window->isVisible()) ++seen.visible_reports;
    seen_.push_back(seen);
    windows_.emplace_back(report);
    // The index is captured rather than a reference to the entry, because a later push_back may
    // move the vector's elements.
    connect(report->cmdOk, &QPushButton::clicked, this,
            [this, index] { seen_[index].button_pressed = true; });
    if (how_ == CloseBy::Nothing) return;
    // Show arrives while the window is still being shown, so closing waits for the event loop.
    // With report as context object, Qt drops this timer and the next one if the report is
    // destroyed first.
    QTimer::singleShot(0, report, [this, report] { Close(report); });
    QTimer::singleShot(kCloseDeadlineMs, report, [this, report, index] {
      seen_[index].closed_late = true;
      report->reject();
    });
  }

  void Close(ui::frmDisplay* report) {
    // An operator's keys reach the window once it has become the active one.
    // One that never becomes active is left to the deadline, which records it.
    if ((how_ == CloseBy::Escape || how_ == CloseBy::AltE) && !QTest::qWaitForWindowActive(report))
      return;
    // Keys go to the control that would have them from an operator, or to the window itself if
    // none has the focus.
    QWidget* focus = report->focusWidget() ? report->focusWidget() : report;
    switch (how_) {
      case CloseBy::Button:
        report->cmdOk->click();
        break;
      case CloseBy::Escape:
        QTest::keyClick(focus, Qt::Key_Escape);
        break;
      case CloseBy::AltE:
        QTest::keyClick(focus, Qt::Key_E, Qt::AltModifier);
        break;
      case CloseBy::CloseBox: {
        QCloseEvent close;
        QCoreApplication::sendEvent(report->windowHandle(), &close);
        break;
      }
      case CloseBy::Nothing:
        break;
    }
  }

  CloseBy how_;
  std::vector<SeenReport> seen_;
  std::vector<QPointer<ui::frmDisplay>> windows_;
};

ScopedReportWatcher::ScopedReportWatcher(CloseBy how) {
  ui::RunOnGuiThread([&] { watcher_ = std::make_unique<ReportWatcher>(how); });
  if (how != CloseBy::Nothing) ui::SetReportsClosedByAWatcher(true);
}

ScopedReportWatcher::~ScopedReportWatcher() {
  ui::SetReportsClosedByAWatcher(false);
  try {
    ui::RunOnGuiThread([&] { watcher_.reset(); });
  } catch (const Error&) {
    static_cast<void>(watcher_.release());  // its application is gone: it cannot be destroyed
  }
}

std::vector<SeenReport> ScopedReportWatcher::seen() const {
  std::vector<SeenReport> seen;
  ui::RunOnGuiThread([&] { seen = watcher_->seen(); });
  return seen;
}

}  // namespace quorvane::test
