/*
 * Paints colour list items from the foundation colour tables by row index. DrawColorItem draws the
 * fill, the name and the swatch. The delegate calls it for each popup row and adds the style's
 * focus frame. TColorComboBox lets the style draw an empty closed box, then paints the current
 * item into the box's edit field with the same routine.
 */
#include "manager/windows/color_combo_box.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

#include "foundation/code_tables.h"

namespace ostrel::manager {

void DrawColorItem(QPainter& painter, const QRect& rect, int index, bool selected,
                   const QPalette& palette) {
  // save/restore keep this routine's pen and brush changes out of the caller's painter, including
  // the QStylePainter that paintEvent goes on using.
  painter.save();
  painter.fillRect(rect, selected ? palette.color(QPalette::Highlight) : QColor(Qt::white));
  const auto count = static_cast<int>(foundation::ColorNames.size());
  // Rows outside the table, including -1 for no selection, get only the background.
  if (index >= 0 && index < count) {
    const auto i = static_cast<std::size_t>(index);
    painter.setPen(selected ? palette.color(QPalette::HighlightedText)
                            : palette.color(QPalette::Text));
    const std::string_view name = foundation::ColorNames[i];
    painter.drawText(rect.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    const foundation::Color c = foundation::ColorValues[i];
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(QColor(c.red, c.green, c.blue));
    // Outline included: 20 wide, from one pixel inside the top to one inside the bottom.
    painter.drawRect(QRect(rect.left() + 1, rect.top() + 1, 19, rect.height() - 3));
  }
  painter.restore();
}

void ColorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  DrawColorItem(*painter, option.rect, index.row(), selected, option.palette);
  if ((option.state & QStyle::State_HasFocus) && option.widget) {
    QStyleOptionFocusRect focus;
    focus.initFrom(option.widget);
    focus.rect = option.rect;
    focus.state = option.state;
    focus.backgroundColor = option.palette.color(QPalette::Highlight);
    option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter,
                                          option.widget);
  }
}

QSize ColorItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // Example: with a font 16 pixels high the row is max(13, 18) = 18 high, and the width grows by
  // 24 to make room for the swatch.
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  // Never lower than the text needs, with the larger fonts of this desktop.
  return {base.width() + 24, std::max(kItemHeight, option.fontMetrics.height() + 2)};
}

void TColorComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // Clearing text and icon stops the style from drawing the item as plain text, which
  // DrawColorItem replaces with the name and the swatch.
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // The box's own focus stands in for selection, so the closed box shows the highlight colour only
  // while it has the focus.
  DrawColorItem(painter, field, currentIndex(), hasFocus(), palette());
}

}  // namespace ostrel::manager
