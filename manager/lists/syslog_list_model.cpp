/*
 * Builds syslog rows from intake rows and adds the syslog draw rule on top of the base model. Each
 * cell is decoded with ReceivedText. At paint time the Severity cell picks one of eight preloaded
 * icons for column 0, and the Facility cell picks the row's text colour from the current settings.
 * Rows without exactly four sub-items fall back to the base look only.
 */
#include "manager/lists/syslog_list_model.h"

#include <QColor>

#include "foundation/code_tables.h"
#include "foundation/settings.h"
#include "manager/common/pictures.h"
#include "manager/lists/received_text.h"

namespace ostrel::manager {
namespace {

constexpr int kFirstSeverityIcon = 17;
constexpr int kOtherSeverityIcon = 24;
// Severity cells with their own icon, in icon order 17 to 23.
constexpr std::array<std::string_view, 7> kIconSeverities = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational"};

// Exact, case-sensitive equality: "warning" does not match "Warning".
bool SameText(const QString& a, std::string_view b) {
  return a == QLatin1StringView(b.data(), static_cast<qsizetype>(b.size()));
}

}  // namespace

TSysLogListModel::TSysLogListModel(QObject* parent)
    : TReportListModel(
          {QStringLiteral("DateTime"), QStringLiteral("From IP"), QStringLiteral("Facility"),
           QStringLiteral("Severity"), QStringLiteral("Message")},
          parent) {
  // Eight icons, 17 to 24: seven for the named severities and one for the rest. The table holds
  // them, so SeverityIcon minus 17 always indexes it.
  for (int i = 0; i < 8; ++i) {
    severity_icons_[static_cast<std::size_t>(i)] =
        QIcon(pictures::ActionImage(kFirstSeverityIcon + i));
  }
}

ListRow TSysLogListModel::MakeRow(const service::IntakeRow& row) {
  // The time becomes the caption, so sorting by column 0 compares time texts, and the four other
  // fields become the sub-items in header order.
  return {ReceivedText(row.Time),
          {ReceivedText(row.Source), ReceivedText(row.Facility), ReceivedText(row.Severity),
           ReceivedText(row.Text)}};
}

int TSysLogListModel::SeverityIcon(const QString& severity) {
  for (std::size_t i = 0; i < kIconSeverities.size(); ++i) {
    // Example: "Warning" is entry 4, so it gives 21; any unlisted text gives 24.
    if (SameText(severity, kIconSeverities[i])) return kFirstSeverityIcon + static_cast<int>(i);
  }
  return kOtherSeverityIcon;
}

int TSysLogListModel::FacilityColorIndex(const QString& facility) {
  for (std::size_t i = 0; i < foundation::FacilityNames.size(); ++i) {
    if (SameText(facility, foundation::FacilityNames[i])) return static_cast<int>(i);
  }
  // An unknown facility falls back to entry 0 of FacilityColor.
  return 0;
}

QVariant TSysLogListModel::RowData(const ListRow& row, int index, int column, int role) const {
  QVariant drawn = TntListViewLogAdvancedCustomDrawItem(row, column, role);
  // The syslog rule answers icon and text colour. Display text and the striped background still
  // come from the base model.
  return drawn.isValid() ? drawn : TReportListModel::RowData(row, index, column, role);
}

QVariant TSysLogListModel::TntListViewLogAdvancedCustomDrawItem(const ListRow& row, int column,
                                                                int role) const {
  // The rule applies to rows of the intake's shape only.
  if (row.SubItems.size() != 4) return {};
  if (role == Qt::DecorationRole && column == 0) {
    // SubItems[2] is the Severity cell, because the caption holds the time and the sub-items start
    // at From IP.
    return severity_icons_[static_cast<std::size_t>(SeverityIcon(row.SubItems[2]) -
                                                    kFirstSeverityIcon)];
  }
  if (role == Qt::ForegroundRole) {
    // Settings are read at each paint, so changed facility colours show at the next repaint.
    // SubItems[1] is the Facility cell.
    const foundation::Color c =
        foundation::CurrentSettings()
            ->FacilityColor[static_cast<std::size_t>(FacilityColorIndex(row.SubItems[1]))];
    return QColor(c.red, c.green, c.blue);
  }
  return {};
}

}  // namespace ostrel::manager
