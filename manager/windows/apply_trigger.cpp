/*
 * Turns user activity on watched controls into calls to one callback. Watch installs this object
 * as an event filter and connects each control's user-only change signal; eventFilter fires the
 * callback on each FocusIn and still passes the event on. RevealField walks up from a widget,
 * selecting the tab page that holds it at every tab level, then focuses it.
 */
#include "manager/windows/apply_trigger.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>

namespace ostrel::manager {

ApplyTrigger::ApplyTrigger(std::function<void()> on_enter, QObject* parent)
    : QObject(parent), on_enter_(std::move(on_enter)) {}

void ApplyTrigger::Watch(QWidget& control) {
  control.installEventFilter(this);
  auto enter = [this] { on_enter_(); };
  if (auto* edit = qobject_cast<QLineEdit*>(&control)) {
    connect(edit, &QLineEdit::textEdited, this, enter);
  } else if (auto* list = qobject_cast<QComboBox*>(&control)) {
    connect(list, &QComboBox::activated, this, enter);
    // An editable list's inner line edit takes the focus and the typing itself, so it needs its
    // own filter and text signal.
    if (QLineEdit* line = list->lineEdit()) {
      line->installEventFilter(this);
      connect(line, &QLineEdit::textEdited, this, enter);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
    connect(button, &QAbstractButton::clicked, this, enter);
  }
}

bool ApplyTrigger::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) on_enter_();
  return QObject::eventFilter(watched, event);
}

void RevealField(QWidget& field) {
  QWidget* child = &field;
  for (QWidget* p = field.parentWidget(); p != nullptr; child = p, p = p->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(p);
    if (stack == nullptr) continue;
    if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
      tabs->setCurrentWidget(child);
    }
  }
  if (field.isEnabled()) field.setFocus(Qt::OtherFocusReason);
}

}  // namespace ostrel::manager
