/*
 * Keeps one report list's rows, newest first, in a deque and serves them to views as a flat table
 * with display text and an alternating background. AddRowsOnTop first trims through TrimListView,
 * then pushes the new rows at the front inside one insert pair, so a view sees one removal and one
 * insertion per batch. SortByColumn reorders the rows through an index permutation, moves the
 * persistent indexes with them and records the direction in sorted_. CheckOrder then watches new
 * rows and edited cells, and drops sorted_ with SortLost at the first pair that is out of order.
 */
#include "manager/lists/report_list_model.h"

#include <QColor>
#include <algorithm>
#include <numeric>

#include "foundation/code_tables.h"
#include "manager/lists/sort_flags.h"

namespace ostrel::manager {

TReportListModel::TReportListModel(QStringList captions, QObject* parent)
    : QAbstractTableModel(parent), captions_(std::move(captions)) {}

int TReportListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, so no row ever has children.
  return parent.isValid() ? 0 : Count();
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TReportListModel::data(const QModelIndex& index, int role) const {
  // A stale index past the end gives an empty value rather than reading outside the deque.
  if (!index.isValid() || index.row() >= Count()) return {};
  return RowData(Row(index.row()), index.row(), index.column(), role);
}

QVariant TReportListModel::RowData(const ListRow& row, int index, int column, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return row.Cell(column);
    case Qt::BackgroundRole:
      return CustomDrawItem(index);
    default:
      return {};
  }
}

QVariant TReportListModel::CustomDrawItem(int index) {
  // Rows 0, 2, 4 and so on keep the view's background. Rows 1, 3 and so on get ListRowColor, so
  // the stripes follow positions as rows shift.
  if (index % 2 == 0) return {};
  const foundation::Color c = foundation::ListRowColor;
  return QColor(c.red, c.green, c.blue);
}

QVariant TReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display text is served; the vertical header and any other role get nothing.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < captions_.size()) {
    return captions_[section];
  }
  return {};
}

// Example: cap 5, 4 rows, 3 insertions. grow is 1, removed is 2 and removed_old is 2, so rows 2 to
// 3 go and all 3 new rows stay. Cap 5, 1 row, 10 insertions: grow is 4, removed is 6 and
// removed_old is 1, so 5 of the new rows stay.
int TReportListModel::TrimListView(int cap, int insertions) {
  if (insertions <= 0) return 0;
  // Each insertion takes one row off the bottom once the list holds `cap`
  // rows: an old row while any is left, then the oldest new one.
  const int count = Count();
  // A cap of 0 or below never trims: every insertion grows the list. A list already above the cap
  // has grow 0, so each insertion costs one row.
  const int grow = cap > 0 ? std::max(cap - count, 0) : insertions;
  const int removed = std::max(insertions - grow, 0);
  const int removed_old = std::min(removed, count);
  if (removed_old > 0) {
    beginRemoveRows({}, count - removed_old, count - 1);
    rows_.erase(rows_.end() - removed_old, rows_.end());
    endRemoveRows();
  }
  // The rows the cap would take beyond the old ones are the oldest of the batch, so they are not
  // counted as kept.
  return insertions - (removed - removed_old);
}

void TReportListModel::AddRowsOnTop(int batch, int cap, const std::function<ListRow(int)>& make) {
  if (batch <= 0) return;
  const int kept = TrimListView(cap, batch);
  // Built before the insertion starts, so a failing make leaves no half
  // insertion behind.
  std::vector<ListRow> fresh;
  fresh.reserve(static_cast<std::size_t>(kept));
  // Only the newest kept rows are built: with batch 10 and kept 5, make runs for 5 to 9, in
  // arrival order.
  for (int i = batch - kept; i < batch; ++i) fresh.push_back(make(i));
  if (fresh.empty()) return;
  beginInsertRows({}, 0, kept - 1);
  // Each push goes to the front, so the last row built, the newest, ends at index 0 and the batch
  // reads newest-first above the old rows.
  for (ListRow& row : fresh) rows_.push_front(std::move(row));
  endInsertRows();
  // The range ends at kept - 1, but CheckOrder also compares the last new row with the old row
  // just under it.
  CheckOrder(0, kept - 1);
}

void TReportListModel::AddRowOnTop(ListRow row, int cap) {
  // The batch has one row and make is called at most once, so moving out of the captured row is
  // done only once.
  AddRowsOnTop(1, cap, [&row](int) { return std::move(row); });
}

void TReportListModel::Clear() {
  // An empty list emits no reset, so views do not lose their state for nothing.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void TReportListModel::RemoveRows(std::vector<int> rows) {
  // Sorted and de-duplicated first, so a repeated index removes one row once and the runs can be
  // found by adjacency.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, one contiguous run at a time.
  auto it = rows.rbegin();
  // Working from the largest index down keeps the smaller indexes still to be handled valid.
  // Example: {1, 2, 3, 7} removes row 7, then rows 1 to 3.
  while (it != rows.rend()) {
    const int last = *it;
    int first = last;
    ++it;
    while (it != rows.rend() && *it == first - 1) {
      first = *it;
      ++it;
    }
    // A run reaching outside the list is skipped whole; a run that is partly valid is skipped too.
    if (first < 0 || last >= Count()) continue;
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
  }
}

void TReportListModel::SortByColumn(int column) {
  // Column 0 sorts by caption, because CompareListItems gets column - 1 = -1. Columns from
  // kSortColumns up do nothing.
  if (column < 0 || column >= kSortColumns) return;
  std::vector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  // The order is found on indexes and is stable, so rows with equal cells keep their current
  // relative order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return CompareListItems(&Row(a), &Row(b), column - 1) < 0;
  });
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> new_place(order.size());
  std::deque<ListRow> sorted;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // new_place maps each old row to its new position, so persistent indexes such as the selection
    // and the current row can be moved after the rows are.
    new_place[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
  }
  rows_ = std::move(sorted);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) {
    to.push_back(index(new_place[static_cast<std::size_t>(i.row())], i.column()));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  // The direction just used is recorded before the shared flag flips. A later check must use this
  // direction, not the flipped flag.
  bool& descending = SortColumnDescending[static_cast<std::size_t>(column)];
  sorted_ = SortOrder{column, descending};
  descending = !descending;
}

void TReportListModel::CheckOrder(int first, int last) {
  if (!sorted_) return;
  // Once lost, no row is compared again until the next sort: a burst into a
  // sorted list costs a few comparisons, not one per row for ever.
  const int end = std::min(last + 1, Count() - 1);
  for (int i = std::max(first, 0); i < end; ++i) {
    // The stored direction is used because SortColumnDescending has already flipped since the
    // sort.
    if (CompareListItemsAs(&Row(i), &Row(i + 1), sorted_->column - 1, sorted_->descending) > 0) {
      sorted_.reset();
      emit SortLost();
      return;
    }
  }
}

int TReportListModel::FindCaption(const QString& caption) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Linear from the top, so with duplicate captions the newest row wins.
    if (rows_[i].Caption == caption) return static_cast<int>(i);
  }
  return -1;
}

void TReportListModel::SetCell(int row, int column, const QString& text) {
  // An out-of-range row or column is ignored silently, with no signal.
  if (row < 0 || row >= Count() || column < 0 || column >= columnCount()) return;
  ListRow& r = rows_[static_cast<std::size_t>(row)];
  if (column == 0) {
    r.Caption = text;
  } else {
    while (r.SubItems.size() < column) r.SubItems.push_back(QString());
    r.SubItems[column - 1] = text;
  }
  emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
  // Only an edit in the sorted column can break the order. The pairs (row-1, row) and (row, row+1)
  // are checked where they exist.
  if (sorted_ && sorted_->column == column) CheckOrder(row - 1, row);
}

}  // namespace ostrel::manager
