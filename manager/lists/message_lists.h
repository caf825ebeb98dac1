// TMessageLists: the main window's two live lists, their details pane, the
// syslog list's context menu TntPopupMessage and the clear and export
// commands. Part of TFormMenu; everything runs on the main thread.
//
// The collector's rows arrive through TakeBatch (the window's inbox:
// batched, on the main thread), so a flood costs one insertion per loop
// turn and the `ShowLogItem` cap holds after every batch. Alarm rows and
// results go through the alarm feed (alarm_row_feed.h): at once while the
// list is quiet, in bounded batches per loop turn in a storm, refusals by
// the pool's limits folded. An alarm row reads "Pending" until
// AlarmWorkItemDone gives its item's result; the collector hands a row over
// before its item can end, so a completion finds its row unless the row was
// trimmed or cleared, and then nothing changes. An item whose run raised
// shows "Error" whatever it had set.
//
// A header click sorts and puts the sort arrow on that column, pointing the
// way the rows now run. New rows still go on top; the first that breaks the
// order takes the arrow away. While rows arrive the syslog list keeps what
// the user looks at in place (view_anchor.h); a clicked alarm row the cap
// takes leaves the alarm list where it is. Clearing the syslog list also empties and hides the
// details pane, which grows beyond its design width when the time stamp
// needs it.
//
// The context menu's export items write the rows that were selected when
// the menu opened, also those that left the list or the selection while it
// was open; called without the menu, the rows selected now.
//
// Drawing is the models' (report_list_model.h, syslog_list_model.h).
// Texts reach the screen as plain text only (cells, labels, the memo).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "manager/collector/inbox.h"
#include "manager/export/export_format.h"
#include "manager/export/export_lines.h"
#include "manager/lists/alarm_list_model.h"
#include "manager/lists/alarm_row_feed.h"
#include "manager/lists/syslog_list_model.h"
#include "manager/seams/seams.h"

class QMenu;
class QEvent;
class QTreeView;
namespace Ui {
class TFormMenu;
}
namespace ostrel::concurrency {
class TZoTPWorkItem;
}

namespace ostrel::manager {

class TMessageLists final : public QObject {
  Q_OBJECT
 public:
  TMessageLists(Ui::TFormMenu& form, ManagerSeams& seams,
                std::function<void(const QString&)> show_status);
  ~TMessageLists() override;

  // A batch from the window's inbox: syslog rows, then alarm rows, each in
  // the order their threads posted them; the alarm rows as AddAlarmRow
  // would add them one by one.
  void TakeBatch(InboxBatch& batch);
  // TrimListView on the alarm list under ShowLogItem, then the row on top:
  // caption the ID in decimal, then the time stamp, alarm text, channel,
  // destination and "Pending". A failure is reported as ERR90002 (box and
  // system log); the item stays scheduled.
  void AddAlarmRow(const AlarmRow& row);
  // A finished alarm item, before the pool frees it.
  void AlarmWorkItemDone(concurrency::TZoTPWorkItem& item);

  // Handlers of the window.
  void TntListViewLogColumnClick(int column);
  void TntListViewAlarmMessageColumnClick(int column);
  void TntListViewLogDblClick();
  void TntMemoSysLogMsgDblClick();
  // Bound to the syslog list's click and selection; they do nothing.
  void TntListViewLogClick() {}
  void TntListViewLogSelectItem() {}
  void ActionClearAllMessagesExecute();
  void ActionClearSysLogExecute();
  void ActionClearAlarmMessagesExecute();
  void ClearMessagesClick();
  void ExportToCSVClick() { Export(ExportFormat::kCsv); }
  void ExportToExcelClick() { Export(ExportFormat::kExcel); }
  void ExportToTextClick() { Export(ExportFormat::kText); }
  void ExportToHTMLClick() { Export(ExportFormat::kHtml); }

  TSysLogListModel& SysLogRows() { return *log_rows_; }
  TAlarmListModel& AlarmRows() { return *alarm_rows_; }
  TAlarmRowFeed& AlarmFeed() { return *alarm_feed_; }
  QMenu& TntPopupMessage() { return *popup_message_; }
  // The selected rows of the syslog list, from the top.
  std::vector<ExportRow> SelectedSysLogRows() const;
  // Syslog rows handed over so far, the dropped ones included.
  std::uint64_t RowsReceived() const { return rows_received_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpViews();
  void ShowSortIndicator(QTreeView& view, const TReportListModel& rows);
  void ClearDetails();
  void BuildPopupMessage();
  void Export(ExportFormat format);
  // AddAlarmRow for rows 0 .. count - 1 in order, as one change of the list.
  void AddAlarmRows(int count, const std::function<const AlarmRow&(int)>& row);

  Ui::TFormMenu& form_;
  ManagerSeams& seams_;
  std::function<void(const QString&)> show_status_;
  std::unique_ptr<TSysLogListModel> log_rows_;
  std::unique_ptr<TAlarmListModel> alarm_rows_;
  bool alarm_current_dropped_ = false;  // the cap took the clicked alarm row
  std::unique_ptr<TAlarmRowFeed> alarm_feed_;
  std::unique_ptr<QMenu> popup_message_;
  // The selected rows as TntPopupMessage opened, while it is open.
  std::optional<std::vector<ExportRow>> menu_rows_;
  std::uint64_t rows_received_ = 0;
  bool details_sized_ = false;
};

}  // namespace ostrel::manager
