#include "frm_wait.hpp"

#include "look.hpp"

#include <qdrawutil.h>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace quorvane::ui {
namespace {

// The desktop's scroll-bar colour. Qt has no palette role for it, so its customary default stands.
const QColor kScrollBarColour(200, 200, 200);

// A fixed dialog frame: three pixels at 96 dpi around the client area, its outer two drawn as a
// raised edge.
constexpr int kFrameTwips = 45;

}  // namespace

frmWait::frmWait(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      lblMsg(new QLabel(this)) {
  setObjectName("frmWait");
  setAttribute(Qt::WA_QuitOnClose, false);
  // The operator keeps working in the window that started the wait.
  setAttribute(Qt::WA_ShowWithoutActivating, true);

  const Twips twips;
  const int frame = twips(kFrameTwips);
  setFixedSize(twips(design::kWaitClient) + QSize(2 * frame, 2 * frame));
  QPalette background = palette();
  background.setColor(QPalette::Window, kScrollBarColour);
  setPalette(background);
  setAutoFillBackground(true);

  lblMsg->setObjectName("lblMsg");
  lblMsg->setFont(SongTypeface(design::kSongPoints));
  QPalette text = lblMsg->palette();
  text.setColor(QPalette::WindowText, Qt::black);
  lblMsg->setPalette(text);
  lblMsg->setAutoFillBackground(false);
  lblMsg->setText(design::kLblMsgCaption);
  lblMsg->setGeometry(twips(design::kLblMsg).translated(frame, frame));
  lblMsg->adjustSize();  // sizes itself to fit its text; its top-left corner stays
}

// No window manager decorates a frameless window: the window draws its frame itself.
void frmWait::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  qDrawWinPanel(&painter, rect(), palette(), false);
}

}  // namespace quorvane::ui
