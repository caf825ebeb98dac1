#include "manager/seams/dialog_owner.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <utility>

#include "manager/seams/shown_owner.h"

namespace ostrel::manager {
namespace {

bool CanOwn(const QWidget& w) {
  if (qobject_cast<const QMessageBox*>(&w) || qobject_cast<const QFileDialog*>(&w)) return false;
  if (w.testAttribute(Qt::WA_DeleteOnClose)) return false;
  const Qt::WindowType type = w.windowType();
  return (type == Qt::Window || type == Qt::Dialog) && w.isVisible();
}

// Keeps a window hung on its owner only while the owner is shown. A child
// of the window, so it ends with it.
class OwnerWatch final : public QObject {
 public:
  explicit OwnerWatch(QWidget& window) : QObject(&window), window_(window) {}
  ~OwnerWatch() override { Watch(nullptr); }

  static OwnerWatch& Of(QWidget& window) {
    // No meta-object of its own, so no findChild.
    for (QObject* child : window.children()) {
      if (auto* watch = dynamic_cast<OwnerWatch*>(child)) return *watch;
    }
    return *new OwnerWatch(window);  // owned by `window`
  }

  void Watch(QWidget* owner) {
    if (owner_ == owner) return;
    if (owner_) owner_->removeEventFilter(this);
    QObject::disconnect(gone_);
    owner_ = owner;
    if (owner == nullptr) return;
    owner->installEventFilter(this);
    gone_ = connect(owner, &QObject::destroyed, this, [this] { Check(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == owner_ && e->type() == QEvent::Hide) {
      // Closed while the user works in it: the focus goes back to the
      // window it belongs to, as it would had the help never been opened
      // (a window manager that hands it to the window used last would pick
      // the help, left for the owner). The widget is no longer the active
      // window here; its native window still has the focus.
      QWidget* const up = owner_->parentWidget();
      const bool had_focus = owner_->windowHandle() != nullptr &&
                             QGuiApplication::focusWindow() == owner_->windowHandle();
      back_to_ = had_focus && up != nullptr ? up->window() : nullptr;
      Check();
    }
    return false;
  }

 private:
  // Looked at once the hide is through: a minimised owner is still visible.
  void Check() {
    QTimer::singleShot(0, this, [this] {
      if (owner_ && owner_->isVisible()) return;
      Watch(nullptr);
      StandAlone();
      const QPointer<QWidget> back = std::exchange(back_to_, nullptr);
      if (back && back->isVisible() && !back->isMinimized()) back->activateWindow();
    });
  }

  void StandAlone() { StandAbove(window_, nullptr); }

  QWidget& window_;
  QPointer<QWidget> owner_;
  QPointer<QWidget> back_to_;  // where the focus goes once the owner is gone
  QMetaObject::Connection gone_;
};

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
  if (window.isVisible() && handle != nullptr) {
    // In place: hidden and shown again it would be a new window to the
    // window manager, which places it and hands it the focus. The hint goes
    // to the native window, which takes it while shown; through the widget
    // it would make that window anew.
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on_top);
    window.overrideWindowFlags(flags);
    handle->setFlags(flags);
    SetShownOwner(*handle, above);
    return;
  }
  // The hint first: changing it may make the native window anew, without
  // its owner.
  window.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  window.winId();
  window.windowHandle()->setTransientParent(above);
}

void StandAboveWhileShown(QWidget& window, QWidget* owner) {
  QWidget* const top = owner != nullptr ? owner->window() : nullptr;
  OwnerWatch::Of(window).Watch(top);
  StandAbove(window, top);
}

}  // namespace ostrel::manager
