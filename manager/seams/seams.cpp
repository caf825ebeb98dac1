/*
 * Fills each seam of the bundle with its Qt implementation, and the service control with the
 * platform's factory result; the returned struct owns them all.
 */
#include "manager/seams/seams.h"

#include "manager/seams/win_service.h"

namespace ostrel::manager {

ManagerSeams MakeQtSeams() {
  ManagerSeams s;
  s.boxes = std::make_unique<QtMessageBoxes>();
  s.tray = std::make_unique<QtTrayIcon>();
  s.help = std::make_unique<QtHelpViewer>();
  s.urls = std::make_unique<QtUrlOpener>();
  s.files = std::make_unique<QtFileChooser>();
  s.services = MakeManagerServiceControl();
  return s;
}

}  // namespace ostrel::manager
