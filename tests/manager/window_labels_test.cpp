// The main window's labels at its smallest: every one shows whole, neither
// cut by the edge of what holds it nor covered by another widget, with the
// details pane open. Registered twice: at the screen's 96 dots per inch and
// with QT_FONT_DPI=120, whose larger fonts and metrics need more room.
#include <QLabel>
#include <QMouseEvent>
#include <QTreeView>
#include <cstdlib>
#include <string>

#include "manager/lists/message_lists.h"
#include "tests/manager/window_fixture.h"

namespace ostrel::test {
namespace {

// The dots per inch the run was started with.
int ExpectedDpi() {
  const char* dpi = std::getenv("QT_FONT_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

// `w` in `window`'s coordinates, cut to what every widget holding it shows.
QRect ShownPart(const QWidget& w, const QWidget& window) {
  QRect shown(w.mapTo(&window, QPoint(0, 0)), w.size());
  for (const QWidget* up = w.parentWidget(); up != nullptr && up != &window;
       up = up->parentWidget()) {
    shown &= QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
  }
  return shown;
}

bool Related(const QWidget& a, const QWidget& b) {
  return a.isAncestorOf(&b) || b.isAncestorOf(&a);
}

// What is wrong with `label` as it stands in `window`; empty when nothing.
std::string Fault(const QLabel& label, const QWidget& window) {
  const std::string name =
      label.objectName().isEmpty()
          ? std::string("a label of ") + label.parentWidget()->objectName().toStdString()
          : label.objectName().toStdString();
  const int needed = label.hasHeightForWidth() ? label.heightForWidth(label.width())
                                               : label.minimumSizeHint().height();
  if (label.height() < needed || label.height() < label.sizeHint().height()) {
    return name + " is " + std::to_string(label.height()) + " pixels high, its text needs " +
           std::to_string(std::max(needed, label.sizeHint().height()));
  }
  const QRect place(label.mapTo(&window, QPoint(0, 0)), label.size());
  const QRect shown = ShownPart(label, window);
  if (shown != place) {
    return name + " is cut to " + std::to_string(shown.width()) + "x" +
           std::to_string(shown.height()) + " of " + std::to_string(place.width()) + "x" +
           std::to_string(place.height()) + " by what holds it";
  }
  for (const QWidget* other : window.findChildren<QWidget*>()) {
    if (other == &label || !other->isVisible() || other->isWindow() || Related(label, *other))
      continue;
    if (ShownPart(*other, window).intersects(place)) {
      return name + " is covered by " + other->metaObject()->className() + " " +
             other->objectName().toStdString();
    }
  }
  return {};
}

TEST(WindowLabels, EveryLabelIsWholeAtTheMinimumSizeWithTheDetailsPaneOpen) {
  WindowUnderTest w;
  ASSERT_TRUE(w.started);
  w.form().show();
  ASSERT_EQ(w.form().logicalDpiY(), ExpectedDpi()) << "the run's font resolution";
  SendDatagram(w.UdpPort(), "<13>Dec 12 23:59:58 gateway-07 sshd[42]: Failed password for admin");
  ASSERT_TRUE(ServeUntil([&] { return w.SysLogRows() == 1; }));

  // As the user does it: the window at its smallest, a double click on the
  // row.
  w.form().resize(w.form().minimumSize());
  ASSERT_TRUE(ServeUntil([&] { return w.form().size() == w.form().minimumSize(); }));
  QTreeView& list = *w.ui().TntListViewLog;
  list.setCurrentIndex(list.model()->index(0, 0));
  const QPoint row = list.visualRect(list.model()->index(0, 0)).center();
  QMouseEvent click(QEvent::MouseButtonDblClick, row, list.viewport()->mapToGlobal(row),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list.viewport(), &click);
  ASSERT_TRUE(w.ui().TntGroupBoxSysLogMessageDetails->isVisible());
  ServeFor(50);
  ASSERT_EQ(w.form().size(), w.form().minimumSize());

  int checked = 0;
  for (const QLabel* label : w.form().findChildren<QLabel*>()) {
    if (!label->isVisible() || label->window() != &w.form()) continue;
    ++checked;
    EXPECT_EQ(Fault(*label, w.form()), "")
        << "at " << w.form().width() << "x" << w.form().height() << ", " << ExpectedDpi() << " dpi";
  }
  // The header picture, the animation, the status panel and the details
  // pane's nine.
  EXPECT_GE(checked, 12);
}

}  // namespace
}  // namespace ostrel::test
