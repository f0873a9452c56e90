#include "look.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvane::ui {
namespace {

constexpr qreal kTwipsPerInch = 1440.0;
constexpr qreal kBaseDpi = 96.0;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Qt has no window flag for this on X11. Qt merges the states it sets itself into what it finds
// on the unmapped window, so the hint survives the show.
void KeepOutOfTaskBar(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || window->isVisible()) return;
  xcb_connection_t* connection = x11->connection();
  auto id = static_cast<xcb_window_t>(window->winId());
  xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
  xcb_atom_t skip = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;

  Reply<xcb_get_property_reply_t> current(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
    auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
    for (uint32_t i = 0; i < current->value_len; ++i)
      if (atoms[i] == skip) return;
  }
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &skip);
  xcb_flush(connection);
}

// With an empty title Qt names an X11 window after the application; a window that must carry no
// caption has the names removed again before it is mapped.
void RemoveCaption(QWidget* window) {
  if (!window->windowTitle().isEmpty() || window->isVisible()) return;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* connection = x11->connection();
  auto id = static_cast<xcb_window_t>(window->winId());
  for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    if (xcb_atom_t atom = InternAtom(connection, name); atom != XCB_ATOM_NONE)
      xcb_delete_property(connection, id, atom);
  xcb_delete_property(connection, id, XCB_ATOM_WM_NAME);
  xcb_delete_property(connection, id, XCB_ATOM_WM_ICON_NAME);
  xcb_flush(connection);
}

// A window manager frames a window only once it is mapped, after it was centred as if it had no
// frame, and the frame sits low by half its title bar. Centres the window again whenever its
// frame has changed.
class KeepCentred : public QObject {
 public:
  explicit KeepCentred(QWidget* window) : QObject(window), window_(window) {
    setObjectName("KeepCentred");
    window->installEventFilter(this);
  }

  void Centre() {
    const QScreen* screen = window_->screen();
    if (!screen) return;
    centred_with_ = window_->frameGeometry().size();
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        window_->isVisible() && window_->frameGeometry().size() != centred_with_)
      Centre();
    return false;
  }

 private:
  QWidget* window_;
  QSize centred_with_;
};

}  // namespace

Twips::Twips(const QScreen* screen) : dpi_(kBaseDpi) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) dpi_ = screen->logicalDotsPerInchX();
}

int Twips::operator()(int twips) const {
  return qRound(twips * dpi_ / kTwipsPerInch);
}

QSize Twips::operator()(design::TwipsSize size) const {
  return QSize((*this)(size.width), (*this)(size.height));
}

QRect Twips::operator()(const design::TwipsRect& rect) const {
  return QRect((*this)(rect.left), (*this)(rect.top), (*this)(rect.width), (*this)(rect.height));
}

QFont SongTypeface(int points) {
  QFont font;
  font.setFamilies({design::kSong, "SimSun", "NSimSun", "Noto Serif CJK SC", "AR PL UMing CN",
                    "WenQuanYi Zen Hei", "Noto Sans CJK SC"});
  font.setPointSize(points);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

void PrepareToShow(QWidget* window) {
  auto* centring = window->findChild<KeepCentred*>("KeepCentred", Qt::FindDirectChildrenOnly);
  if (!centring) centring = new KeepCentred(window);  // owned by the window
  centring->Centre();
  KeepOutOfTaskBar(window);
  RemoveCaption(window);
}

}  // namespace quorvane::ui
