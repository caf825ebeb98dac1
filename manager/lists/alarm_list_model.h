// The alarm list's rows: caption "ID" (the work item's ID in decimal, a
// hidden column), then "DateTime", "Message", "Alarm Methods",
// "Alarm Persons", "Status" ("Pending" until the item's completion).
#pragma once

#include <cstdint>

#include "manager/collector/inbox.h"
#include "manager/lists/report_list_model.h"

namespace ostrel::manager {

inline constexpr int kAlarmStatusColumn = 5;

class TAlarmListModel final : public TReportListModel {
  Q_OBJECT
 public:
  explicit TAlarmListModel(QObject* parent = nullptr);

  static ListRow MakeRow(const AlarmRow& row);
  // The status of the first row from the top whose caption is the ID in
  // decimal, whole text ("1" never matches "11"); the row's index, or -1
  // when no row has it (trimmed, cleared) and nothing changed.
  int SetStatus(std::int32_t id, const QString& status);
};

}  // namespace ostrel::manager
