// Hints of a free-standing menu (a context or tray menu, which has no parent
// to pass them on) in a window's status bar: the hovered entry's hint while
// the menu is open, nothing once it closes. Main thread only.
#pragma once

class QMenu;
class QStatusBar;

namespace ostrel::manager {

// Follows `menu` and its sub-menus; `bar` must outlive the menu.
void ShowMenuHintsIn(QMenu& menu, QStatusBar& bar);

}  // namespace ostrel::manager
