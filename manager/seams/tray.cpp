/*
 * Wraps a QSystemTrayIcon. Activation reasons are mapped to TrayActivation and passed, with the
 * cursor position, to OnActivated. A two-second timer polls tray availability and calls
 * OnAvailabilityChanged only when it changes. Add, Remove and Shown act on the icon directly.
 */
#include "manager/seams/tray.h"

#include <QCursor>
#include <QSystemTrayIcon>

namespace ostrel::manager {

QtTrayIcon::QtTrayIcon() : icon_(std::make_unique<QSystemTrayIcon>()) {
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Either callback may be unset; an activation then does nothing.
                     if (!OnActivated) return;
                     switch (reason) {
                       case QSystemTrayIcon::DoubleClick:
                         OnActivated(TrayActivation::kDoubleClick, QCursor::pos());
                         break;
                       case QSystemTrayIcon::Context:
                         OnActivated(TrayActivation::kContextMenu, QCursor::pos());
                         break;
                       default:
                         OnActivated(TrayActivation::kOther, QCursor::pos());
                         break;
                     }
                   });
  // Qt says nothing when the tray host ends or comes back: look now and then.
  available_ = QSystemTrayIcon::isSystemTrayAvailable();
  watch_.setInterval(2000);
  QObject::connect(&watch_, &QTimer::timeout, [this] {
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    // Only changes are reported: a tray gone for ten seconds gives one call, not five.
    if (now == available_) return;
    available_ = now;
    if (OnAvailabilityChanged) OnAvailabilityChanged(now);
  });
  watch_.start();
}

QtTrayIcon::~QtTrayIcon() = default;

// Asks Qt afresh instead of returning available_, which can lag by up to one poll interval.
bool QtTrayIcon::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTrayIcon::Add(const QIcon& icon, const QString& tip) {
  icon_->setIcon(icon);
  icon_->setToolTip(tip);
  icon_->show();
}

void QtTrayIcon::Remove() { icon_->hide(); }

bool QtTrayIcon::Shown() const { return icon_->isVisible(); }

}  // namespace ostrel::manager
