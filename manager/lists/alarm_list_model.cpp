/*
 * A report list model for alarms with six fixed captions; MakeRow puts an AlarmRow's ID in the
 * caption, and SetStatus later finds the row by that decimal text and changes only its Status
 * cell.
 */
#include "manager/lists/alarm_list_model.h"

#include "manager/lists/received_text.h"

namespace ostrel::manager {

TAlarmListModel::TAlarmListModel(QObject* parent)
    : TReportListModel({QStringLiteral("ID"), QStringLiteral("DateTime"), QStringLiteral("Message"),
                        QStringLiteral("Alarm Methods"), QStringLiteral("Alarm Persons"),
                        QStringLiteral("Status")},
                       parent) {}

ListRow TAlarmListModel::MakeRow(const AlarmRow& row) {
  // Each received text passes through ReceivedText; Status always starts as Pending.
  return {QString::number(row.ID),
          {ReceivedText(row.TimeStamp), ReceivedText(row.AlarmText), ReceivedText(row.MethodName),
           ReceivedText(row.Person), QStringLiteral("Pending")}};
}

int TAlarmListModel::SetStatus(std::int32_t id, const QString& status) {
  const int row = FindCaption(QString::number(id));
  if (row >= 0) SetCell(row, kAlarmStatusColumn, status);
  return row;
}

}  // namespace ostrel::manager
