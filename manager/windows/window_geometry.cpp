/*
 * Computes the main window's first size and keeps windows centred and wholly on their screen's
 * available area.
 */
#include "manager/windows/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ostrel::manager {

InitialSize InitialWindowSize(bool ini_missing, QSize screen, QSize available, QSize stored,
                              QSize minimum) {
  InitialSize r;
  auto by_screen = [&] {
    if (screen.width() < 1024) {
      r.size = QSize(800, 572);
      // Only the narrow-screen default maximises; a stored size never does.
      r.maximised = true;
    } else if (screen.height() < 1024) {
      r.size = QSize(900, 680);
    } else {
      r.size = QSize(1024, 768);
    }
  };
  // std::max(1, ...) makes a zero side fall back even when the minimum is 0: a stored 640 x 0 with
  // minimum 0 x 0 gives the screen default.
  if (ini_missing || stored.width() < std::max(1, minimum.width()) ||
      stored.height() < std::max(1, minimum.height())) {
    by_screen();
  } else {
    r.size = stored;
  }
  // Clamping follows either branch: a 1280 x 1024 screen with 1280 x 984 available keeps 1024 x
  // 768, while a stored 1600 x 1200 becomes 1280 x 984.
  if (available.isValid() && !available.isEmpty()) r.size = r.size.boundedTo(available);
  return r;
}

void CentreOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(area.center());
  // Never off the screen: the title bar stays reachable.
  frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
  frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  window.move(frame.topLeft());
}

}  // namespace ostrel::manager
