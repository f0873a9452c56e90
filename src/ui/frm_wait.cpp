#include "frm_wait.hpp"

#include "look.hpp"

#include <QLabel>
#include <QPalette>

namespace quorvane::ui {
namespace {

// The desktop's scroll-bar colour. Qt has no palette role for it, so its customary default stands.
const QColor kScrollBarColour(200, 200, 200);

}  // namespace

frmWait::frmWait(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      lblMsg(new QLabel(this)) {
  setObjectName("frmWait");
  setAttribute(Qt::WA_QuitOnClose, false);
  // The operator keeps working in the window that started the wait.
  setAttribute(Qt::WA_ShowWithoutActivating, true);

  const Twips twips;
  setFixedSize(twips(4680), twips(525));
  QPalette background = palette();
  background.setColor(QPalette::Window, kScrollBarColour);
  setPalette(background);
  setAutoFillBackground(true);

  lblMsg->setObjectName("lblMsg");
  lblMsg->setFont(SongTypeface(9));
  QPalette text = lblMsg->palette();
  text.setColor(QPalette::WindowText, Qt::black);
  lblMsg->setPalette(text);
  lblMsg->setAutoFillBackground(false);
  lblMsg->setText("正在准备数据,请稍候...");
  lblMsg->setGeometry(twips(1320, 195, 1980, 180));
  lblMsg->adjustSize();  // sizes itself to fit its text; its top-left corner stays
}

}  // namespace quorvane::ui
