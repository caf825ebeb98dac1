// The facility colour lists of the options window.
//
// ColorItemDelegate draws one item of a colour list: the background (the
// highlight colour when selected, else white), the colour's name at left +
// 24 and a 20-wide swatch of the colour with a one-pixel outline. Name and
// colour come from the colour tables by row, not from the item's text. One
// delegate serves all 24 lists (the window owns it and sets it on each).
// TColorComboBox is the list itself: it draws its closed box with the same
// routine; with no selection the box is only filled.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

class QPainter;

namespace ostrel::manager {

// Draws colour item `index` (-1: background only) into `rect`.
void DrawColorItem(QPainter& painter, const QRect& rect, int index, bool selected,
                   const QPalette& palette);

class ColorItemDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kItemHeight = 13;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TColorComboBox final : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel::manager
