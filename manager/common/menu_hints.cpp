#include "manager/common/menu_hints.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>

namespace ostrel::manager {

void ShowMenuHintsIn(QMenu& menu, QStatusBar& bar) {
  // `hovered` also reports the entries of sub-menus opened from this one.
  QObject::connect(&menu, &QMenu::hovered, &bar,
                   [&bar](QAction* action) { bar.showMessage(action->statusTip()); });
  QObject::connect(&menu, &QMenu::aboutToHide, &bar, [&bar] { bar.clearMessage(); });
}

}  // namespace ostrel::manager
