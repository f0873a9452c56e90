// frmWait: the wait notice. A small undecorated window that says data is being prepared; it offers
// the operator nothing to do. The component keeps one (see wait_window.hpp).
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
};

}  // namespace quorvane::ui
