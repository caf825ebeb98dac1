#include "manager/seams/dialog_owner.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

namespace ostrel::manager {
namespace {

bool CanOwn(const QWidget& w) {
  if (qobject_cast<const QMessageBox*>(&w) || qobject_cast<const QFileDialog*>(&w)) return false;
  if (w.testAttribute(Qt::WA_DeleteOnClose)) return false;
  const Qt::WindowType type = w.windowType();
  return (type == Qt::Window || type == Qt::Dialog) && w.isVisible();
}

}  // namespace

QWidget* DialogOwner() {
  QWidget* w = QApplication::activeModalWidget();
  if (w == nullptr) w = QApplication::activeWindow();
  while (w != nullptr && !CanOwn(*w)) {
    QWidget* up = w->parentWidget();
    w = up != nullptr ? up->window() : nullptr;
  }
  return w;
}

void OnTopOfOwner(QWidget& dialog) {
  const QWidget* owner = dialog.parentWidget();
  if (owner != nullptr && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
}

void StandAbove(QWidget& window, const QWidget* owner) {
  QWindow* const above = owner != nullptr ? owner->window()->windowHandle() : nullptr;
  const bool on_top =
      owner != nullptr && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  QWindow* const handle = window.windowHandle();
  if (handle != nullptr && handle->transientParent() == above &&
      window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on_top) {
    return;
  }
  if (window.isVisible()) window.hide();
  // The hint first: changing it may make the native window anew, without
  // its owner.
  window.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  window.winId();
  window.windowHandle()->setTransientParent(above);
}

}  // namespace ostrel::manager
