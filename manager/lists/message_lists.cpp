#include "manager/lists/message_lists.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "alarms/alarm_work_item.h"
#include "concurrency/zo_tp_work_item.h"
#include "foundation/code_tables.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "manager/common/pictures.h"
#include "manager/export/list_export.h"
#include "manager/lists/sort_flags.h"
#include "manager/lists/view_anchor.h"
#include "service/alarm_channels.h"
#include "ui_form_menu.h"

namespace ostrel::manager {
namespace {

constexpr int kDetailsWidth = 200;

struct ColumnWidth {
  int column;
  int width;                             // the design width, in pixels
  std::vector<std::string_view> widest;  // texts the column must show whole
  bool icon = false;
};

// The design widths suit the system's small font; with a wider one a
// column grows until its fixed-form texts (time stamps, facility and
// severity names) show whole.
void SetWidths(QTreeView& view, const std::vector<ColumnWidth>& widths) {
  const QFontMetrics metrics(view.font());
  const int padding =
      2 * view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 8;
  for (const ColumnWidth& w : widths) {
    int width = w.width;
    for (std::string_view text : w.widest) {
      const int need = metrics.horizontalAdvance(
                           QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))) +
                       padding + (w.icon ? view.iconSize().width() + 4 : 0);
      width = std::max(width, need);
    }
    view.header()->resizeSection(w.column, width);
  }
}

std::vector<std::string_view> Names(const auto& table) {
  return std::vector<std::string_view>(table.begin(), table.end());
}

}  // namespace

TMessageLists::TMessageLists(Ui::TFormMenu& form, ManagerSeams& seams,
                             std::function<void(const QString&)> show_status)
    : form_(form),
      seams_(seams),
      show_status_(std::move(show_status)),
      log_rows_(std::make_unique<TSysLogListModel>()),
      alarm_rows_(std::make_unique<TAlarmListModel>()) {
  alarm_feed_ = std::make_unique<TAlarmRowFeed>(
      *alarm_rows_, [] { return foundation::CurrentSettings()->ShowLogItem; },
      [this](const std::exception& e) {
        const std::string text = std::string("ERR90002 : ") + e.what();
        foundation::WriteSystemLog(text, foundation::llError);
        seams_.boxes->Show(BoxKind::kError, text);
      },
      [this](int row) {
        // Selected, not scrolled to: a busy list does not jump about.
        form_.TntListViewAlarmMessage->selectionModel()->select(
            alarm_rows_->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      });
  SetUpViews();
  BuildPopupMessage();
}

TMessageLists::~TMessageLists() {
  // The views outlive this object only briefly; they must not keep a model.
  form_.TntListViewLog->viewport()->removeEventFilter(this);
  form_.TntListViewLog->setModel(nullptr);
  form_.TntListViewAlarmMessage->setModel(nullptr);
}

void TMessageLists::SetUpViews() {
  QTreeView& log = *form_.TntListViewLog;
  log.setModel(log_rows_.get());
  log.setUniformRowHeights(true);
  log.setRootIsDecorated(false);
  log.setIconSize(QSize(16, 16));
  log.header()->setSectionsClickable(true);
  log.header()->setStretchLastSection(true);
  // The arrow marks the column of the last sort; none before the first.
  log.header()->setSortIndicatorShown(true);
  log.header()->setSortIndicator(-1, Qt::AscendingOrder);
  constexpr std::string_view kTimeStamp = "0000-00-00 00:00:00";
  SetWidths(log, {{0, 130, {kTimeStamp}, true},
                  {1, 100, {"000.000.000.000"}},
                  {2, 80, Names(foundation::FacilityNames)},
                  {3, 80, Names(foundation::SeverityNames)}});

  QTreeView& alarms = *form_.TntListViewAlarmMessage;
  // A clicked alarm row the cap takes would hand the current row to its
  // neighbour at the bottom, and the view would scroll there. Connected
  // before the view takes the model, so this runs first.
  connect(alarm_rows_.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            QItemSelectionModel* selection = form_.TntListViewAlarmMessage->selectionModel();
            if (selection == nullptr) return;
            const QModelIndex current = selection->currentIndex();
            if (current.isValid() && current.row() >= first && current.row() <= last) {
              selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
              alarm_current_dropped_ = true;
            }
          });
  // The view may have followed that row down (the view scrolls to a clicked
  // row a moment after the click); with it gone and nothing selected, the
  // newest rows are what there is to look at.
  connect(alarm_rows_.get(), &QAbstractItemModel::rowsRemoved, this, [this] {
    if (!alarm_current_dropped_) return;
    alarm_current_dropped_ = false;
    QTreeView& view = *form_.TntListViewAlarmMessage;
    if (view.selectionModel() == nullptr || !view.selectionModel()->hasSelection()) {
      view.scrollToTop();
    }
  });
  alarms.setModel(alarm_rows_.get());
  alarms.setUniformRowHeights(true);
  alarms.setRootIsDecorated(false);
  alarms.header()->setSectionsClickable(true);
  alarms.header()->setStretchLastSection(false);
  alarms.header()->setSortIndicatorShown(true);
  alarms.header()->setSortIndicator(-1, Qt::AscendingOrder);
  alarms.setColumnHidden(0, true);
  SetWidths(alarms, {{1, 130, {kTimeStamp}},
                     {3, 125, Names(foundation::AlarmMethodNames)},
                     {5, 100, {"Pending"}}});
  alarms.header()->setSectionResizeMode(2, QHeaderView::Stretch);
  alarms.header()->setSectionResizeMode(4, QHeaderView::Stretch);

  // A row that breaks the order takes the arrow away.
  connect(log_rows_.get(), &TReportListModel::SortLost, this,
          [this] { form_.TntListViewLog->header()->setSortIndicator(-1, Qt::AscendingOrder); });
  connect(alarm_rows_.get(), &TReportListModel::SortLost, this, [this] {
    form_.TntListViewAlarmMessage->header()->setSortIndicator(-1, Qt::AscendingOrder);
  });
  connect(log.header(), &QHeaderView::sectionClicked, this,
          [this](int c) { TntListViewLogColumnClick(c); });
  connect(alarms.header(), &QHeaderView::sectionClicked, this,
          [this](int c) { TntListViewAlarmMessageColumnClick(c); });
  connect(&log, &QAbstractItemView::clicked, this, [this] { TntListViewLogClick(); });
  connect(log.selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { TntListViewLogSelectItem(); });
  connect(&log, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    popup_message_->popup(form_.TntListViewLog->viewport()->mapToGlobal(at));
  });
  // Double clicks anywhere on the list (also on its empty part) and on the
  // pane, its info panel and the memo.
  log.viewport()->installEventFilter(this);
  form_.TntGroupBoxSysLogMessageDetails->installEventFilter(this);
  form_.TntPanelInfo->installEventFilter(this);
  form_.TntMemoSysLogMsg->viewport()->installEventFilter(this);
}

void TMessageLists::BuildPopupMessage() {
  popup_message_ = std::make_unique<QMenu>();
  popup_message_->setObjectName(QStringLiteral("TntPopupMessage"));
  // Rows arrive while the menu is open and the cap may take the selected
  // ones: what the user picked is what the menu opened on. An item's
  // handler runs once the menu has closed, so that is let go after it.
  connect(popup_message_.get(), &QMenu::aboutToShow, this,
          [this] { menu_rows_ = SelectedSysLogRows(); });
  connect(popup_message_.get(), &QMenu::aboutToHide, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!popup_message_->isVisible()) menu_rows_.reset();
    });
  });
  QMenu* export_to =
      popup_message_->addMenu(QIcon(pictures::ActionImage(16)), QStringLiteral("Export to..."));
  export_to->setObjectName(QStringLiteral("ExportTo"));
  export_to->menuAction()->setStatusTip(
      QStringLiteral("Click to export selected message(s) to..."));
  export_to->menuAction()->setToolTip(export_to->menuAction()->statusTip());
  const std::pair<const char*, void (TMessageLists::*)()> formats[] = {
      {"CSV", &TMessageLists::ExportToCSVClick},
      {"Excel", &TMessageLists::ExportToExcelClick},
      {"Text", &TMessageLists::ExportToTextClick},
      {"HTML", &TMessageLists::ExportToHTMLClick}};
  for (auto [caption, handler] : formats) {
    QAction* a = export_to->addAction(QString::fromLatin1(caption));
    a->setObjectName(QStringLiteral("ExportTo") + QString::fromLatin1(caption));
    connect(a, &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
  }
  QAction* clear = popup_message_->addAction(QIcon(pictures::ActionImage(5)),
                                             QStringLiteral("Clear Selected Message(s)"));
  clear->setObjectName(QStringLiteral("ClearMessages"));
  clear->setStatusTip(QStringLiteral("Click to clear selected message(s)..."));
  clear->setToolTip(clear->statusTip());
  connect(clear, &QAction::triggered, this, [this] { ClearMessagesClick(); });
}

// ---- Rows ----

void TMessageLists::TakeBatch(InboxBatch& batch) {
  const int cap = foundation::CurrentSettings()->ShowLogItem;
  rows_received_ += batch.Rows.size() + batch.DroppedRows;
  if (!batch.Rows.empty()) {
    const TViewAnchor anchor(*form_.TntListViewLog);
    log_rows_->AddRowsOnTop(static_cast<int>(batch.Rows.size()), cap, [&batch](int i) {
      return TSysLogListModel::MakeRow(batch.Rows[static_cast<std::size_t>(i)]);
    });
  }
  AddAlarmRows(static_cast<int>(batch.Alarms.size()), [&batch](int i) -> const AlarmRow& {
    return batch.Alarms[static_cast<std::size_t>(i)];
  });
  foundation::SettingsSnapshot s;
  for (std::size_t c = 0; c < batch.Refused.size(); ++c) {
    if (batch.Refused[c] == 0) continue;  // the common case: nothing refused
    if (!s) s = foundation::CurrentSettings();
    const auto channel = static_cast<service::AlarmChannel>(c);
    alarm_feed_->AddRefused(service::AlarmChannelName(channel),
                            service::AlarmAddressee(channel, *s), concurrency::kQueueTooLongText,
                            batch.Refused[c]);
  }
}

void TMessageLists::AddAlarmRow(const AlarmRow& row) {
  AddAlarmRows(1, [&row](int) -> const AlarmRow& { return row; });
}

void TMessageLists::AddAlarmRows(int count, const std::function<const AlarmRow&(int)>& row) {
  alarm_feed_->AddRows(count, row);
}

void TMessageLists::AlarmWorkItemDone(concurrency::TZoTPWorkItem& item) {
  auto* alarm = dynamic_cast<alarms::TAlarmWorkItem*>(&item);
  if (alarm == nullptr) return;
  const concurrency::TZoTPWorkItemStatus code = item.Status();
  const bool raised = code == concurrency::wisException;
  const QString status = QString::fromStdString(raised ? alarms::kStatusError : alarm->StatusText);
  // Items the pool's limits turned away before they ran.
  const bool refused = code == concurrency::wisRejected || code == concurrency::wisQueueFull ||
                       code == concurrency::wisPostTimedOut ||
                       code == concurrency::wisSystemPoolFailed;
  alarm_feed_->Complete(item.ID(), status, refused, refused ? item.StatusMessage() : std::string());
}

// ---- Sorting ----

void TMessageLists::TntListViewLogColumnClick(int column) {
  log_rows_->SortByColumn(column);
  ShowSortIndicator(*form_.TntListViewLog, *log_rows_);
}

void TMessageLists::TntListViewAlarmMessageColumnClick(int column) {
  alarm_rows_->SortByColumn(column);
  ShowSortIndicator(*form_.TntListViewAlarmMessage, *alarm_rows_);
}

void TMessageLists::ShowSortIndicator(QTreeView& view, const TReportListModel& rows) {
  const std::optional<TReportListModel::SortOrder> sorted = rows.Sorted();
  if (!sorted) return;
  view.header()->setSortIndicator(sorted->column,
                                  sorted->descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---- Details ----

void TMessageLists::TntListViewLogDblClick() {
  const std::vector<ExportRow> selected = SelectedSysLogRows();
  if (selected.empty()) return;
  const ListRow& row = selected.front().Row;
  form_.TntLabelDateTime->setText(row.Caption);
  form_.TntLabelIP->setText(row.Cell(1));
  form_.TntLabelFacility->setText(row.Cell(2));
  form_.TntLabelSeverity->setText(row.Cell(3));
  form_.TntMemoSysLogMsg->setPlainText(row.Cell(4));
  QGroupBox& pane = *form_.TntGroupBoxSysLogMessageDetails;
  // In a short window the memo gives way down to two lines, so it never
  // covers the captions above it: left to itself it asks for the full
  // length of its scroll bar.
  QPlainTextEdit& memo = *form_.TntMemoSysLogMsg;
  memo.setMinimumHeight(2 * memo.fontMetrics().lineSpacing() +
                        2 * static_cast<int>(std::ceil(memo.document()->documentMargin())) +
                        2 * memo.frameWidth());
  pane.setVisible(true);
  // The design width suits the system's small font; with a wider one the
  // pane grows until the time stamp shows whole.
  const int width = std::max(kDetailsWidth, pane.minimumSizeHint().width());
  pane.setMinimumWidth(width);
  if (!details_sized_ || form_.TntSplitterSysLog->sizes().value(1) < width) {
    details_sized_ = true;
    const int total = form_.TntSplitterSysLog->width();
    form_.TntSplitterSysLog->setSizes({std::max(total - width, 1), width});
  }
}

void TMessageLists::TntMemoSysLogMsgDblClick() {
  form_.TntGroupBoxSysLogMessageDetails->setVisible(false);
}

void TMessageLists::ClearDetails() {
  for (QLabel* value :
       {form_.TntLabelDateTime, form_.TntLabelIP, form_.TntLabelFacility, form_.TntLabelSeverity}) {
    value->clear();
  }
  form_.TntMemoSysLogMsg->clear();
  TntMemoSysLogMsgDblClick();
}

bool TMessageLists::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == form_.TntListViewLog->viewport()) {
      TntListViewLogDblClick();
      return true;
    }
    if (watched == form_.TntGroupBoxSysLogMessageDetails || watched == form_.TntPanelInfo ||
        watched == form_.TntMemoSysLogMsg->viewport()) {
      TntMemoSysLogMsgDblClick();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- Clearing ----

void TMessageLists::ActionClearAllMessagesExecute() {
  ActionClearSysLogExecute();
  ActionClearAlarmMessagesExecute();
}

void TMessageLists::ActionClearSysLogExecute() {
  log_rows_->Clear();
  ClearDetails();
}

void TMessageLists::ActionClearAlarmMessagesExecute() {
  alarm_feed_->Clear();
  alarm_rows_->Clear();
}

void TMessageLists::ClearMessagesClick() {
  const QModelIndexList selected = form_.TntListViewLog->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& i : selected) rows.push_back(i.row());
  log_rows_->RemoveRows(std::move(rows));
}

// ---- Export ----

std::vector<ExportRow> TMessageLists::SelectedSysLogRows() const {
  const QModelIndexList selected = form_.TntListViewLog->selectionModel()->selectedRows();
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& i : selected) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  std::vector<ExportRow> out;
  out.reserve(rows.size());
  for (int r : rows) out.push_back({r, log_rows_->Row(r)});
  return out;
}

void TMessageLists::Export(ExportFormat format) {
  const std::vector<ExportRow> rows = menu_rows_ ? *menu_rows_ : SelectedSysLogRows();
  ExportSelectedRows(format, log_rows_->Captions(), rows,
                     ExportContext{*seams_.files, *seams_.boxes, show_status_});
}

}  // namespace ostrel::manager
