// The owner of a window that is shown, as an X11 window manager reads it
// (WM_TRANSIENT_FOR). Qt writes it only as it maps a window, so an owner
// changed later would need the window hidden and shown again: a window the
// manager takes for new, placing it and handing it the focus.
// SetShownOwner() changes it on the shown window in place: hung on `owner`,
// or without one as Qt hangs a window of its type when it maps it (a dialog
// on the program's client leader, so it stays with the program; any other
// type on nothing). The window's transientParent() is set to match. Only
// the latter on other window systems. Main thread only.
#pragma once

class QWindow;

namespace ostrel::manager {

void SetShownOwner(QWindow& window, QWindow* owner);

}  // namespace ostrel::manager
