// One row of a report list: the caption (column 0) and the sub-items
// (columns 1 on), as the system's list views hold them.
#pragma once

#include <QString>
#include <QStringList>

namespace ostrel::manager {

struct ListRow {
  QString Caption;
  QStringList SubItems;

  // Column 0 is the caption, column c the sub-item c - 1; a column the row
  // does not have reads as empty text.
  QString Cell(int column) const {
    if (column == 0) return Caption;
    const int i = column - 1;
    return i >= 0 && i < SubItems.size() ? SubItems[i] : QString();
  }
};

}  // namespace ostrel::manager
