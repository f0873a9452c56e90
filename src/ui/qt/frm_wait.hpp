// frmWait: the wait notice. A small window with a fixed dialog frame and no title bar that says
// data is being prepared; it offers the operator nothing to do. No window manager decorates it: it
// draws its frame itself. The component keeps one (see wait_window.hpp).
//
// Thread-safety: GUI thread only (see application.hpp).
#pragma once

#include <QWidget>

class QLabel;

namespace quorvane::ui {

class frmWait : public QWidget {
  Q_OBJECT

 public:
  explicit frmWait(QWidget* parent = nullptr);

  QLabel* const lblMsg;  // owned by the window

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The component's one notice (ui/wait_window.hpp), created on first use without being shown.
frmWait& WaitForm();

}  // namespace quorvane::ui
