// TViewAnchor: keeps what the user looks at in a list view while rows go in
// at the top and out at the bottom.
//
// Made before the change and ended after it. A list scrolled to its top
// with no row selected keeps showing the newest rows. Otherwise the row the
// user looks at keeps its place on screen: the current row when it is
// selected and in sight, else the first selected row in sight, else the top
// row of the view. When the change took that row and no row is selected
// any more, the view goes back to the newest rows; with a selection left it
// stays still. A current row the change removed is dropped rather than
// moved to the bottom row, which would scroll the view to the oldest rows.
// Main thread only.
#pragma once

#include <QPersistentModelIndex>

class QAbstractItemView;

namespace ostrel::manager {

class TViewAnchor {
 public:
  explicit TViewAnchor(QAbstractItemView& view);
  ~TViewAnchor();
  TViewAnchor(const TViewAnchor&) = delete;
  TViewAnchor& operator=(const TViewAnchor&) = delete;

 private:
  bool InSight(const QModelIndex& index) const;

  QAbstractItemView& view_;
  bool follow_newest_ = false;
  bool auto_scroll_ = false;
  int vertical_ = 0;
  int horizontal_ = 0;
  QPersistentModelIndex anchor_;
  int rows_above_ = 0;  // rows in sight above the anchor
  QPersistentModelIndex current_;
};

}  // namespace ostrel::manager
