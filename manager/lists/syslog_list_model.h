// The syslog list's rows: caption "DateTime", then "From IP", "Facility",
// "Severity", "Message".
//
// Both looks of a row are decided when it is painted, from the texts the
// intake wrote: the icon of column 0 is the severity icon of the Severity
// cell (17 Emergency .. 23 Informational, 24 for anything else), and the
// text colour of the whole row is FacilityColor[i] of the first facility
// name that equals the Facility cell exactly, FacilityColor[0] when none
// does (the [Message] settings current at that paint).
#pragma once

#include <QIcon>
#include <array>

#include "manager/lists/report_list_model.h"
#include "service/intake.h"

namespace ostrel::manager {

class TSysLogListModel final : public TReportListModel {
  Q_OBJECT
 public:
  explicit TSysLogListModel(QObject* parent = nullptr);

  static ListRow MakeRow(const service::IntakeRow& row);
  // The ImageActionList index of a Severity cell's icon.
  static int SeverityIcon(const QString& severity);
  // The FacilityColor index for a Facility cell.
  static int FacilityColorIndex(const QString& facility);

 protected:
  QVariant RowData(const ListRow& row, int index, int column, int role) const override;

 private:
  // The syslog list's further draw rule: the severity icon and the facility
  // colour of a row of the intake's shape; nothing otherwise.
  QVariant TntListViewLogAdvancedCustomDrawItem(const ListRow& row, int column, int role) const;

  std::array<QIcon, 8> severity_icons_;
};

}  // namespace ostrel::manager
