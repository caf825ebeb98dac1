// Sorting of both report lists.
//
// SortColumnDescending holds one flag per column index 0 to 5 for the whole
// process, shared by the syslog list and the alarm list: a click on column c
// of either list sorts it by c and then flips flag c, so the next click on
// column c of either list sorts the other way. Main thread only.
//
// CompareListItems(a, b, p): 0 when either row is missing; p = -1 compares
// the captions, otherwise the sub-items at index p (a missing sub-item is
// empty text). Texts are compared with the user's locale, case-sensitively
// (QString::localeAwareCompare, our stand-in for the system's locale word
// sort); the sign is turned when the flag of column p + 1 is set.
#pragma once

#include <array>

#include "manager/common/list_row.h"

namespace ostrel::manager {

inline constexpr int kSortColumns = 6;
extern std::array<bool, kSortColumns> SortColumnDescending;

int CompareListItems(const ListRow* item1, const ListRow* item2, int column);
// The same comparison in a given direction, whatever the flags now say.
int CompareListItemsAs(const ListRow* item1, const ListRow* item2, int column, bool descending);

}  // namespace ostrel::manager
