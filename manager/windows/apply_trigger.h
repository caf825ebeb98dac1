// Enables a window's Apply button when the user enters or changes one of
// its settings controls: on focus entry, as the windows bind it, and on any
// change the user makes without the control taking the focus first (a wheel
// turn over a list, a click on a box), so no edit is dropped silently.
// Changes made by code do not count. Main thread only.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace ostrel::manager {

class ApplyTrigger final : public QObject {
  Q_OBJECT
 public:
  ApplyTrigger(std::function<void()> on_enter, QObject* parent);
  // Line edits, multi-line texts (focus only), lists, check boxes and buttons.
  void Watch(QWidget& control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> on_enter_;
};

// Selects, in every page control above `field`, the page that holds it, then
// gives it the focus when it can take it.
void RevealField(QWidget& field);

}  // namespace ostrel::manager
