// Window size and placement rules of the manager.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace ostrel::manager {

struct InitialSize {
  QSize size;
  bool maximised = false;
};

// The main window's first size. Without SysInit.ini: a screen narrower than
// 1024 gives 800 x 572 maximised, else one lower than 1024 gives 900 x 680,
// else 1024 x 768. With it, the stored size - unless a side is below the
// window's minimum (0 included), which gives that default instead. Never
// larger than the available screen.
InitialSize InitialWindowSize(bool ini_missing, QSize screen, QSize available, QSize stored,
                              QSize minimum);

// Centres the window on the screen that holds it (the primary one at first),
// keeping it wholly on the available area.
void CentreOnScreen(QWidget& window);

}  // namespace ostrel::manager
