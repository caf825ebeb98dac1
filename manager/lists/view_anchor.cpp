/*
 * Saves a list view's scroll state and an anchor row when constructed, and restores the view
 * around that row when destroyed, so it must wrap the model change. The constructor turns off
 * auto-scroll, and the destructor puts it back, clears a current index whose row was removed, and
 * then scrolls to the top, to the anchor or to the old scroll value.
 */
#include "manager/lists/view_anchor.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <algorithm>

namespace ostrel::manager {

TViewAnchor::TViewAnchor(QAbstractItemView& view)
    : view_(view),
      auto_scroll_(view.hasAutoScroll()),
      vertical_(view.verticalScrollBar()->value()),
      horizontal_(view.horizontalScrollBar()->value()),
      current_(view.currentIndex()) {
  const QItemSelectionModel* selection = view.selectionModel();
  const bool selected = selection != nullptr && selection->hasSelection();
  // Only a view at scroll position 0 with nothing selected follows the newest rows.
  follow_newest_ = vertical_ == 0 && !selected;
  // The row under the viewport's top-left corner is the top row in sight.
  const QModelIndex top = view.indexAt(QPoint(1, 1));
  QModelIndex anchor = top;
  if (selected) {
    const QModelIndex current = view.currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row()) && InSight(current)) {
      anchor = current;
    } else {
      for (const QModelIndex& row : selection->selectedRows()) {
        if (InSight(row)) {
          anchor = row;
          break;
        }
      }
    }
  }
  anchor_ = anchor;
  // Example: anchor row 12 with row 9 on top gives rows_above_ 3.
  if (top.isValid() && anchor.isValid()) rows_above_ = anchor.row() - top.row();
  // A removed current row moves the current index, and the view would
  // scroll to wherever it lands.
  view_.setAutoScroll(false);
}

TViewAnchor::~TViewAnchor() {
  view_.setAutoScroll(auto_scroll_);
  QItemSelectionModel* selection = view_.selectionModel();
  // current_ became invalid because its row was removed, while the selection model moved its
  // current index elsewhere; that moved index is dropped without touching the selection.
  if (selection != nullptr && !current_.isValid() && selection->currentIndex().isValid()) {
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  const bool selected = selection != nullptr && selection->hasSelection();
  if (follow_newest_ || (!anchor_.isValid() && !selected)) {
    view_.scrollToTop();
  } else if (anchor_.isValid() && view_.model() != nullptr) {
    // Example: three rows inserted move the anchor from 12 to 15; with rows_above_ 3, row 12 goes
    // to the top, as before the change.
    const int top = std::max(anchor_.row() - rows_above_, 0);
    view_.scrollTo(view_.model()->index(top, 0), QAbstractItemView::PositionAtTop);
  } else {
    // The anchor row is gone but a selection is left, so the old scroll value is restored.
    view_.verticalScrollBar()->setValue(vertical_);
  }
  view_.horizontalScrollBar()->setValue(horizontal_);
}

bool TViewAnchor::InSight(const QModelIndex& index) const {
  return view_.viewport()->rect().intersects(view_.visualRect(index));
}

}  // namespace ostrel::manager
