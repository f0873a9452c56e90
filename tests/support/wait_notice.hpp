// Whether the component's wait notice is on the screen: looks at the process's real Qt windows, on
// the thread that owns them. Call it from another thread than the windows' one (the component's
// windows live on a GUI thread of its own).
#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <future>

namespace quorvane::test {

inline bool wait_notice_visible() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // Queued and waited for with std::promise: a blocking Qt connection, or QThread::currentThread(),
  // would make Qt adopt the calling thread and keep data for it until exit.
  std::promise<bool> seen;
  std::future<bool> visible = seen.get_future();
  QMetaObject::invokeMethod(
      app,
      [&seen] {
        bool any = false;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == "frmWait" && w->isVisible()) any = true;
        seen.set_value(any);
      },
      Qt::QueuedConnection);
  return visible.get();
}

}  // namespace quorvane::test
