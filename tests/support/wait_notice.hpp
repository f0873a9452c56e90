// Whether the component's wait notice is on the screen: looks at the process's real Qt windows, on
// the thread that owns them.
#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace quorvane::test {

inline bool wait_notice_visible() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  bool visible = false;
  auto look = [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "frmWait" && w->isVisible()) visible = true;
  };
  if (QThread::currentThread() == app->thread())
    look();
  else
    QMetaObject::invokeMethod(app, look, Qt::BlockingQueuedConnection);
  return visible;
}

}  // namespace quorvane::test
