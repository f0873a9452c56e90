// frmDisplay: the problem report. A modal dialog that lists the messages of an export in its box
// and waits for the operator to close it.
//
// Thread-safety: GUI thread only (see application.hpp).
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QTextEdit;

namespace quorvane::ui {

class frmDisplay : public QDialog {
  Q_OBJECT

 public:
  explicit frmDisplay(QWidget* parent = nullptr);

  // The text of txtDisplay, UTF-8. The box ends a line at a carriage return or a line feed; read
  // back, every line ends with a carriage return.
  std::string DisplayText() const;
  // Replaces the whole text of txtDisplay.
  void SetDisplayText(std::string vNewValue);

  // Owned by the dialog.
  QTextEdit* const txtDisplay;
  QLabel* const Label1;
  QLabel* const Label2;
  QPushButton* const cmdOk;

 protected:
  // A stock QDialog answers Esc with reject() and leaves the button unpressed; Esc presses cmdOk.
  void keyPressEvent(QKeyEvent* event) override;
  // The access key of cmdOk works only in the active window.
  void showEvent(QShowEvent* event) override;
};

}  // namespace quorvane::ui
