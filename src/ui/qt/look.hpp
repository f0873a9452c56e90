// What the component's windows share: lengths in twips, the Song typeface, and how a window is put
// on the desktop.
//
// Thread-safety: GUI thread only, like the widgets they serve.
#pragma once

#include "ui/design.hpp"

#include <QFont>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace quorvane::ui {

// Converts twips (1/1440 inch) to pixels for a screen: 15 twips make a pixel at 96 dpi, and more on
// a screen of higher logical dpi, so that a window keeps its proportions there.
class Twips {
 public:
  // screen null: the primary screen, or 96 dpi when there is none.
  explicit Twips(const QScreen* screen = nullptr);

  int operator()(int twips) const;
  QSize operator()(design::TwipsSize size) const;
  QRect operator()(const design::TwipsRect& rect) const;

 private:
  qreal dpi_;
};

// The Song typeface (design::kSong, "宋体") at the given size, regular weight. Debian's fontconfig
// maps neither that name nor SimSun to a Chinese font, so the list goes on to the CJK fonts a Linux
// desktop has and Chinese text is drawn, never boxes.
QFont SongTypeface(int points);

// Centres window's frame on its screen, again once a window manager has framed it, and, on X11,
// keeps it out of the task bar and leaves a window without a title with no caption. Call it before
// every show: the window manager drops the task-bar state when a window is hidden.
void PrepareToShow(QWidget* window);

}  // namespace quorvane::ui
