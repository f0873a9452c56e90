#include "frm_display.hpp"

#include "look.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

namespace quorvane::ui {

frmDisplay::frmDisplay(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      txtDisplay(new QTextEdit(this)),
      Label1(new QLabel(this)),
      Label2(new QLabel(this)),
      cmdOk(new QPushButton(this)) {
  setObjectName("frmDisplay");
  setWindowTitle(design::kDisplayTitle);
  // Closing the report must not quit a Qt host whose own windows are hidden.
  setAttribute(Qt::WA_QuitOnClose, false);

  const Twips twips;
  setFixedSize(twips(design::kDisplayClient));
  const QFont font = SongTypeface(design::kSongPoints);

  txtDisplay->setObjectName("txtDisplay");
  txtDisplay->setGeometry(twips(design::kTxtDisplay));
  txtDisplay->setFont(font);
  // Nothing reads the box back once the window is shown, so the operator only reads and selects.
  txtDisplay->setReadOnly(true);
  txtDisplay->setAcceptRichText(false);
  txtDisplay->setLineWrapMode(QTextEdit::WidgetWidth);

  Label1->setObjectName("Label1");
  Label1->setGeometry(twips(design::kLabel1));
  Label1->setFont(font);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setText(design::kLabel1Caption);

  Label2->setObjectName("Label2");
  Label2->setGeometry(twips(design::kLabel2));
  Label2->setFont(font);
  // Its box reaches past the bottom of the client area; top-aligned, the text stays inside.
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label2->setText(design::kLabel2Caption);

  cmdOk->setObjectName("cmdOk");
  cmdOk->setGeometry(twips(design::kCmdOk));
  cmdOk->setFont(font);
  cmdOk->setText(design::kCmdOkCaption);
  // Closing goes through closeEvent, as the close box does: the report ends the same way.
  connect(cmdOk, &QPushButton::clicked, this, &QWidget::close);
  cmdOk->setFocus();
}

std::string frmDisplay::DisplayText() const {
  QString text = txtDisplay->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\r'));
  return text.toStdString();
}

void frmDisplay::SetDisplayText(std::string vNewValue) {
  txtDisplay->setPlainText(QString::fromStdString(vNewValue));
}

void frmDisplay::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    cmdOk->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void frmDisplay::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  activateWindow();
}

}  // namespace quorvane::ui
