// TReportListModel: the rows of one report list for a QTreeView, newest on
// top, held in a deque.
//
// Every insertion is TrimListView (with a cap above 0 and the list at the
// cap or beyond, the bottom row goes; one row at most), then the row at
// index 0. So a full list keeps its length, and a list above a lowered cap
// keeps its length too. AddRowsOnTop gives a batch exactly that result with
// one removal and one insertion for the views, and never builds the rows of
// the batch that the cap would take at once. Sorting happens only on
// request (SortByColumn, a header click); new rows still go on top
// afterwards and the cap then takes the row that sorts last. The model
// remembers its last sort while the rows still run that way: a new row on
// top or a changed cell of that column that breaks the order ends it
// (SortLost), so a view never shows an arrow the rows do not follow. Every other
// row (odd index) has the ListRowColor background, computed when the row is
// painted, so the colours follow the positions. Subclasses add roles of
// their own. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "manager/common/list_row.h"

namespace ostrel::manager {

class TReportListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TReportListModel(QStringList captions, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The trims before `insertions` insertions in a row under `cap` (0: no
  // cap), done at once: the old rows they take go in one removal from the
  // bottom. Returns how many of the new rows would stay: the newest ones;
  // the cap would take the older ones as they came. TrimListView(cap) is
  // the trim before one insertion.
  int TrimListView(int cap, int insertions = 1);
  // Inserts `batch` rows in arrival order under `cap` (0: no cap);
  // make(i) builds row i of the batch and is called only for rows that stay.
  void AddRowsOnTop(int batch, int cap, const std::function<ListRow(int)>& make);
  void AddRowOnTop(ListRow row, int cap);
  void Clear();
  // Removes the rows at these indexes (any order, duplicates allowed).
  void RemoveRows(std::vector<int> rows);
  // Sorts by column c with CompareListItems(c - 1), then flips
  // SortColumnDescending[c]. The selection follows its rows.
  void SortByColumn(int column);
  struct SortOrder {
    int column;
    bool descending;
  };
  // The last sort while the rows still follow it; nothing before the first
  // sort and once a row broke the order.
  std::optional<SortOrder> Sorted() const { return sorted_; }

  int Count() const { return static_cast<int>(rows_.size()); }
  const ListRow& Row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  const QStringList& Captions() const { return captions_; }
  // The first row from the top whose caption is exactly `caption`; -1 if none.
  int FindCaption(const QString& caption) const;
  void SetCell(int row, int column, const QString& text);

 protected:
  // Display text and the row background; subclasses add their roles and
  // fall back to this.
  virtual QVariant RowData(const ListRow& row, int index, int column, int role) const;
  // The background of the row at `index`: ListRowColor when odd. This is
  // the custom-draw rule of both lists (TntListViewLogCustomDrawItem,
  // TntListViewAlarmMessageCustomDrawItem), applied as each row is painted.
  static QVariant CustomDrawItem(int index);

 signals:
  // The rows no longer run as the last sort put them.
  void SortLost();

 private:
  // Ends the remembered sort when the rows at `first` .. `last` + 1 are out
  // of its order.
  void CheckOrder(int first, int last);

  QStringList captions_;
  std::deque<ListRow> rows_;
  std::optional<SortOrder> sorted_;
};

}  // namespace ostrel::manager
