// Which window a message box or file dialog of the manager belongs to.
//
// DialogOwner() is the window the user is working in: the active modal
// window, else the active window. Boxes and file dialogs are never owners
// (they close first and would take their children along), nor is a splash;
// the window beneath them is used instead. Nothing when no lasting window is
// visible and active (before the main window shows).
//
// A box or dialog made with its owner as parent opens centred over it and
// is kept above it by the window manager; OnTopOfOwner() adds the owner's
// stay-on-top hint, so a box of an options window (which stays on top) is
// never hidden behind it. A window of its own that outlives its callers (the
// help) is hung on whichever owner calls it up with StandAboveWhileShown().
// Main thread only.
#pragma once

class QWidget;

namespace ostrel::manager {

QWidget* DialogOwner();

// Gives `dialog` the stay-on-top hint when its parent window has it; call
// after setting its modality (which drops the hint) and before showing it.
void OnTopOfOwner(QWidget& dialog);

// Makes the parentless `window` belong to `owner` for the window manager, as
// a box made with its owner as parent does: transient for it (so kept above
// it) and with the stay-on-top hint exactly when `owner` has it. Without an
// owner it stands on its own. A shown window takes the change in place: the
// same window where it is, never hidden and shown again.
void StandAbove(QWidget& window, const QWidget* owner);

// StandAbove() for as long as `owner` stays shown (a minimised owner still
// is): once it is hidden or gone, `window` stands on its own, without the
// stay-on-top hint, so it never stays above other applications; a shown
// `window` stays shown as it is, the same window where it was, and never
// takes the focus: an owner closed while it had the focus hands it back to
// the window the owner belongs to. Each call replaces the owner watched
// before; the watch ends with `window`.
void StandAboveWhileShown(QWidget& window, QWidget* owner);

}  // namespace ostrel::manager
