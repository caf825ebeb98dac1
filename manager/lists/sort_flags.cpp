/*
 * Holds the process-wide per-column direction flags and compares the cells of two rows with the
 * user's locale, turning the sign when descending.
 */
#include "manager/lists/sort_flags.h"

namespace ostrel::manager {

std::array<bool, kSortColumns> SortColumnDescending{};

int CompareListItems(const ListRow* item1, const ListRow* item2, int column) {
  // The argument is a sub-item index, so -1 (captions) reads flag 0; an index with no flag
  // compares ascending.
  const int flag = column + 1;
  const bool descending =
      flag >= 0 && flag < kSortColumns && SortColumnDescending[static_cast<std::size_t>(flag)];
  return CompareListItemsAs(item1, item2, column, descending);
}

int CompareListItemsAs(const ListRow* item1, const ListRow* item2, int column, bool descending) {
  if (item1 == nullptr || item2 == nullptr) return 0;
  const int r = QString::localeAwareCompare(item1->Cell(column + 1), item2->Cell(column + 1));
  return descending ? -r : r;
}

}  // namespace ostrel::manager
