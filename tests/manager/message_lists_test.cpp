// The live lists inside the main window: rows from real datagrams, alarm rows
// and their completions, clearing, the details pane, header clicks, and a
// flood from logger that reaches the lists in a few batches and ends with
// the cap.
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <stdexcept>

#include "alarms/alarm_work_item.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "manager/lists/message_lists.h"
#include "manager/lists/sort_flags.h"
#include "manager/lists/syslog_list_model.h"
#include "tests/manager/window_fixture.h"

namespace ostrel::manager {
namespace {

using test::ServeFor;
using test::ServeUntil;
using test::WindowSetup;
using test::WindowUnderTest;

QStringList Column(const TReportListModel& m, int column) {
  QStringList out;
  for (int i = 0; i < m.Count(); ++i) out.push_back(m.Row(i).Cell(column));
  return out;
}

bool PoolIdle(WindowUnderTest& w) {
  auto* pool = w.form().Collector().Pool();
  return pool != nullptr && pool->OutstandingCount() == 0;
}

std::string Datagram(int n, const std::string& host = "web01") {
  return "<11>Dec 12 10:00:00 " + host + " app: message " + std::to_string(n);
}

TEST(LiveLists, EveryMessageAndEveryAlarmShowsAndNoAlarmRowStaysPending) {
  test::UdpSink sink;
  const int refused = test::ClosedTcpPort();
  WindowSetup setup;
  setup.sections =
      "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(sink.port()) +
      "\r\n[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(refused) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  ASSERT_GT(w.UdpPort(), 0);
  constexpr int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) test::SendDatagram(w.UdpPort(), Datagram(i));
  ASSERT_TRUE(ServeUntil([&] { return w.SysLogRows() == kMessages && PoolIdle(w); }));
  ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == 2 * kMessages; }));

  const TSysLogListModel& log = w.form().Lists().SysLogRows();
  const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_TRUE(time.match(log.Row(0).Caption).hasMatch()) << log.Row(0).Caption.toStdString();
  EXPECT_EQ(log.Row(0).SubItems, QStringList({"web01", "User Level", "Error",
                                              " message " + QString::number(kMessages - 1)}));
  EXPECT_EQ(log.Row(kMessages - 1).SubItems[3], " message 0");

  // Each message's alarms in channel order, newest on top; completions
  // arrive in any order, a refused e-mail at once, and none is lost.
  const TAlarmListModel& alarms = w.form().Lists().AlarmRows();
  QSet<QString> ids;
  for (int i = 0; i < alarms.Count(); ++i) {
    const ListRow& r = alarms.Row(i);
    ids.insert(r.Caption);
    const bool email = r.SubItems[2] == "Email";
    EXPECT_EQ(r.SubItems[2], email ? "Email" : "SysLog");
    EXPECT_EQ(r.SubItems[3], email ? "ops@example.test" : "127.0.0.1");
    EXPECT_EQ(r.SubItems[4], email ? "Error" : "Sent") << r.Caption.toStdString();
    EXPECT_TRUE(r.SubItems[1].startsWith("web01 User Level Error")) << r.SubItems[1].toStdString();
  }
  EXPECT_EQ(ids.size(), 2 * kMessages);
  EXPECT_EQ(alarms.Row(0).SubItems[2], "SysLog");
  EXPECT_EQ(alarms.Row(1).SubItems[2], "Email");
  // The last completion's row is the selected one.
  const QModelIndexList selected = w.ui().TntListViewAlarmMessage->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  ASSERT_TRUE(ServeUntil([&] { return sink.Received().size() == kMessages; }));
}

// A completion whose row cannot be updated is a log line, not a box, and
// the alarm's own failure line still follows.
TEST(LiveLists, AFailedRowUpdateIsLoggedAndTheAlarmsFailureLineFollows) {
  const int refused = test::ClosedTcpPort();
  WindowSetup setup;
  setup.sections = "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(refused) +
                   "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  int updates = 0;
  w.form().OnAlarmDone = [&](concurrency::TZoTPWorkItem&) {
    ++updates;
    throw std::runtime_error("row update broke");
  };
  test::SendDatagram(w.UdpPort(), Datagram(1));
  ASSERT_TRUE(ServeUntil([&] { return updates == 1 && PoolIdle(w); }));
  ServeFor(50);
  const auto log = w.folder.SystemLog();
  const auto at = [&](const std::string& prefix) {
    return std::find_if(log.begin(), log.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  const auto err = at("[ERROR] ERR00403 : Receiving thread error.");
  const auto failure = at("[ERROR] Alarming Message - SMTP : error ");
  ASSERT_NE(err, log.end()) << ::testing::PrintToString(log);
  ASSERT_NE(failure, log.end()) << ::testing::PrintToString(log);
  EXPECT_EQ(*err, "[ERROR] ERR00403 : Receiving thread error.") << "without the message";
  EXPECT_TRUE(w.log.boxes.empty());
}

TEST(LiveLists, ACompletionAfterTheAlarmListWasClearedChangesNothing) {
  test::SilentTcpPort silent;
  WindowSetup setup;
  setup.sections =
      "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(silent.port()) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n"
      "Timeout=3000\r\nReadTimeout=1000\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  test::SendDatagram(w.UdpPort(), Datagram(1));
  ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == 1; }));
  EXPECT_EQ(w.form().Lists().AlarmRows().Row(0).SubItems[4], "Pending");
  const int first_id = w.form().Lists().AlarmRows().Row(0).Caption.toInt();
  w.ui().ActionClearAlarmMessages->trigger();
  EXPECT_EQ(w.AlarmRows(), 0);
  ASSERT_TRUE(ServeUntil([&] { return PoolIdle(w); }));  // the item ends with its time-out
  EXPECT_EQ(w.AlarmRows(), 0);
  EXPECT_TRUE(w.log.boxes.empty());
  // The next alarm gets its own row and result.
  test::SendDatagram(w.UdpPort(), Datagram(2));
  ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == 1; }));
  ASSERT_TRUE(ServeUntil([&] { return PoolIdle(w); }));
  EXPECT_EQ(w.form().Lists().AlarmRows().Row(0).SubItems[4], "Error");
  EXPECT_EQ(w.form().Lists().AlarmRows().Row(0).Caption, QString::number(first_id + 1));
}

TEST(LiveLists, AnAlarmThePoolRefusesShowsErrorAtOnceWhileTheOthersWait) {
  // One alarm at a time and one waiting: the third is refused by the limit
  // and comes back before the first has ended.
  test::SilentTcpPort silent;
  WindowSetup setup;
  setup.alarming = "NoConcurrentAlarm=1\r\nNoQueuingAlarm=1\r\n";
  setup.sections =
      "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(silent.port()) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n"
      "Timeout=3000\r\nReadTimeout=1500\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  const TAlarmListModel& alarms = w.form().Lists().AlarmRows();
  std::vector<QString> ids;  // in the order the alarms were made
  auto status = [&](std::size_t i) {
    const int row = alarms.FindCaption(ids.at(i));
    return row < 0 ? QString() : alarms.Row(row).SubItems[4];
  };
  // The start-up step's version check takes a place first; it ends at once.
  ASSERT_TRUE(ServeUntil([&] { return PoolIdle(w); }));
  for (int i = 1; i <= 3; ++i) {
    test::SendDatagram(w.UdpPort(), Datagram(i));
    ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == i; }));
    ids.push_back(alarms.Row(0).Caption);
    if (i == 1) {
      ASSERT_TRUE(ServeUntil([&] { return w.form().Collector().Pool()->ExecutingCount() == 1; }));
    }
  }
  ASSERT_TRUE(ServeUntil([&] { return status(2) == "Error"; }));
  EXPECT_EQ(status(0), "Pending");
  EXPECT_EQ(status(1), "Pending");
  ASSERT_TRUE(ServeUntil([&] { return PoolIdle(w); }));
  EXPECT_EQ(status(0), "Error");
  EXPECT_EQ(status(1), "Error");
}

// ---- Clearing ----

class ListsInWindow : public ::testing::Test {
 protected:
  ListsInWindow() : w(test::NotListening()) {}
  void SetUp() override {
    ASSERT_TRUE(w.started);
    SortColumnDescending.fill(false);
    for (int i = 0; i < 6; ++i) {
      lists().SysLogRows().AddRowOnTop(
          {QStringLiteral("2026-12-12 10:00:0%1").arg(i),
           {QStringLiteral("host%1").arg(i), "Kernel", i % 2 ? "Error" : "Alert",
            QStringLiteral("text %1").arg(i)}},
          0);
      lists().AlarmRows().AddRowOnTop({QString::number(i + 1), {"t", "m", "Email", "p", "Pending"}},
                                      0);
    }
  }
  void TearDown() override { SortColumnDescending.fill(false); }
  TMessageLists& lists() { return w.form().Lists(); }
  void Select(std::initializer_list<int> rows) {
    auto* selection = w.ui().TntListViewLog->selectionModel();
    selection->clearSelection();
    for (int r : rows)
      selection->select(lists().SysLogRows().index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void DoubleClick(QWidget* on) {
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, on->height() - 5),
                  on->mapToGlobal(QPointF(5, on->height() - 5)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(on, &e);
  }

  WindowUnderTest w;
};

TEST_F(ListsInWindow, EachClearCommandEmptiesItsLists) {
  struct Case {
    const char* command;
    int syslog_rows, alarm_rows;
  };
  const Case cases[] = {{"ActionClearAllMessages", 0, 0},
                        {"ActionClearSysLog", 0, 6},
                        {"ActionClearAlarmMessages", 6, 0},
                        {"ToolButtonClear", 0, 0}};
  for (const Case& c : cases) {
    SetUp();  // six more rows in each list
    const int log_before = w.SysLogRows(), alarms_before = w.AlarmRows();
    if (auto* a = w.form().findChild<QAction*>(c.command)) {
      a->trigger();
    } else {
      w.ui().ToolButtonClear->click();
    }
    EXPECT_EQ(w.SysLogRows(), c.syslog_rows ? log_before : 0) << c.command;
    EXPECT_EQ(w.AlarmRows(), c.alarm_rows ? alarms_before : 0) << c.command;
  }
}

TEST_F(ListsInWindow, ClearSelectedMessagesDeletesTheSelectedRowsOnly) {
  QAction* clear = lists().TntPopupMessage().findChild<QAction*>(QStringLiteral("ClearMessages"));
  ASSERT_NE(clear, nullptr);
  clear->trigger();  // nothing selected
  EXPECT_EQ(w.SysLogRows(), 6);
  Select({0, 2, 3});
  clear->trigger();
  EXPECT_EQ(Column(lists().SysLogRows(), 1), QStringList({"host4", "host1", "host0"}));
  EXPECT_EQ(w.AlarmRows(), 6);
}

// ---- Layout ----

TEST_F(ListsInWindow, TheSysLogListShowsFiveColumnsAndTheAlarmListHidesItsIdColumn) {
  struct Case {
    QTreeView* view;
    QStringList captions;
    int hidden;  // -1: none
  };
  const Case cases[] = {
      {w.ui().TntListViewLog, {"DateTime", "From IP", "Facility", "Severity", "Message"}, -1},
      {w.ui().TntListViewAlarmMessage,
       {"ID", "DateTime", "Message", "Alarm Methods", "Alarm Persons", "Status"},
       0},
  };
  for (const Case& c : cases) {
    const QString name = c.view->objectName();
    ASSERT_EQ(c.view->header()->count(), c.captions.size()) << name.toStdString();
    for (int column = 0; column < c.captions.size(); ++column) {
      EXPECT_EQ(c.view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                c.captions[column])
          << name.toStdString();
      EXPECT_EQ(c.view->isColumnHidden(column), column == c.hidden)
          << name.toStdString() << " column " << column;
    }
  }
}

// ---- Alarm rows ----

TEST_F(ListsInWindow, AnAlarmRowGoesOnTopPendingUnderTheCapReadAtEachCall) {
  AlarmRow alarm;
  alarm.TimeStamp = "2026-12-12 10:00:00";
  alarm.AlarmText = "web01 Kernel Error disk full";
  alarm.MethodName = "SNPP";
  alarm.Person = "5550199";
  struct Case {
    int show_log_item;
    std::int32_t id;
    int rows_after;
    const char* bottom_after;  // caption of the bottom row
  };
  // The fixture's rows are "6" on top down to "1".
  const Case cases[] = {{6, 41, 6, "2"}, {3, 42, 6, "3"}, {0, 43, 7, "3"}, {7, 44, 7, "4"}};
  for (const Case& c : cases) {
    foundation::UpdateSettings([&](foundation::Settings& s) { s.ShowLogItem = c.show_log_item; });
    alarm.ID = c.id;
    lists().AddAlarmRow(alarm);
    const TAlarmListModel& rows = lists().AlarmRows();
    ASSERT_EQ(rows.Count(), c.rows_after) << c.id;
    EXPECT_EQ(rows.Row(0).Caption, QString::number(c.id));
    EXPECT_EQ(rows.Row(0).SubItems,
              QStringList({"2026-12-12 10:00:00", "web01 Kernel Error disk full", "SNPP", "5550199",
                           "Pending"}));
    EXPECT_EQ(rows.Row(rows.Count() - 1).Caption, c.bottom_after) << c.id;
  }
  EXPECT_TRUE(w.log.boxes.empty());
}

// An item that sets its own status text, then raises or not.
class SentThenMaybeRaising final : public alarms::TAlarmWorkItem {
 public:
  explicit SentThenMaybeRaising(bool raise) : raise_(raise) {}

 protected:
  void Execute() override {
    Begin();
    if (raise_) throw std::runtime_error("channel broke");
  }

 private:
  bool raise_;
};

TEST_F(ListsInWindow, AnItemWhoseRunRaisedShowsErrorWhateverItSet) {
  concurrency::TZoThreadPoolManager pool;
  std::vector<concurrency::TZoTPWorkItemStatus> statuses;
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& item) {
    statuses.push_back(item.Status());
    lists().AlarmWorkItemDone(item);
  };
  lists().ActionClearAlarmMessagesExecute();
  AlarmRow alarm;
  alarm.ID = 99;  // no item of this pool
  lists().AddAlarmRow(alarm);
  const std::int32_t raised = pool.Schedule(std::make_unique<SentThenMaybeRaising>(true));
  const std::int32_t sent = pool.Schedule(std::make_unique<SentThenMaybeRaising>(false));
  // Completions come back only while this thread pumps, so the rows are
  // there first, as the collector's are.
  for (std::int32_t id : {raised, sent}) {
    alarm.ID = id;
    lists().AddAlarmRow(alarm);
  }
  ASSERT_TRUE(pool.WaitUntilIdle(30000));
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), concurrency::wisException), statuses.end());
  const TAlarmListModel& rows = lists().AlarmRows();
  auto status = [&](std::int32_t id) {
    const int row = rows.FindCaption(QString::number(id));
    return row < 0 ? QStringLiteral("no row") : rows.Row(row).SubItems[4];
  };
  EXPECT_EQ(status(raised), "Error");
  EXPECT_EQ(status(sent), "Sent");
  EXPECT_EQ(status(99), "Pending");
}

// ---- Details pane ----

TEST_F(ListsInWindow, TheDetailsPaneShowsTheFirstSelectedRowAsPlainText) {
  w.form().show();
  lists().SysLogRows().AddRowOnTop(
      {"2026-12-12 11:00:00", {"<b>web</b>", "Mail System", "Notice", "a <i>b</i> &amp; c"}}, 0);
  QWidget* pane = w.ui().TntGroupBoxSysLogMessageDetails;
  QWidget* list = w.ui().TntListViewLog->viewport();
  DoubleClick(list);  // no row selected
  EXPECT_FALSE(pane->isVisible());

  Select({3, 0});
  DoubleClick(list);  // on the list's empty part, rows still selected
  ASSERT_TRUE(pane->isVisible());
  EXPECT_EQ(w.ui().TntLabelDateTime->text(), "2026-12-12 11:00:00");
  EXPECT_EQ(w.ui().TntLabelIP->text(), "<b>web</b>");
  EXPECT_EQ(w.ui().TntLabelFacility->text(), "Mail System");
  EXPECT_EQ(w.ui().TntLabelSeverity->text(), "Notice");
  EXPECT_EQ(w.ui().TntMemoSysLogMsg->toPlainText(), "a <i>b</i> &amp; c");
  for (QLabel* l : {w.ui().TntLabelDateTime, w.ui().TntLabelIP, w.ui().TntLabelFacility,
                    w.ui().TntLabelSeverity})
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
  ServeFor(50);
  // 200 wide, or wider when the time stamp needs it.
  EXPECT_EQ(pane->width(), std::max(200, pane->minimumSizeHint().width()));

  // The pane keeps its texts when the row goes; a double click on it hides it.
  Select({0});
  lists().ClearMessagesClick();
  EXPECT_EQ(w.ui().TntLabelIP->text(), "<b>web</b>");
  DoubleClick(w.ui().TntMemoSysLogMsg->viewport());
  EXPECT_FALSE(pane->isVisible());
  Select({});
  lists().SysLogRows().AddRowOnTop({"c", {"h2", "Kernel", "Debug", "t"}}, 0);
  Select({0});
  DoubleClick(list);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(w.ui().TntLabelIP->text(), "h2");
  DoubleClick(w.ui().TntPanelInfo);
  EXPECT_FALSE(pane->isVisible());
}

// At 800 x 600 the time stamp shows whole; clearing the list empties and
// hides the pane.
TEST_F(ListsInWindow, TheDetailsPaneShowsTheWholeTimeStampAt800x600AndGoesWithTheClear) {
  w.form().show();
  w.ui().Action800X600->trigger();
  ServeFor(50);
  for (const char* command : {"ActionClearSysLog", "ActionClearAllMessages"}) {
    SCOPED_TRACE(command);
    lists().SysLogRows().AddRowOnTop(
        {"2026-12-12 23:59:58", {"192.168.100.200", "Clock Daemon Two", "Informational", "m"}}, 0);
    Select({0});
    DoubleClick(w.ui().TntListViewLog->viewport());
    ServeFor(50);
    QLabel& time = *w.ui().TntLabelDateTime;
    ASSERT_TRUE(time.isVisible());
    EXPECT_GE(time.width(), time.sizeHint().width()) << "the time stamp is cut";
    EXPECT_GE(w.ui().TntLabelIP->width(), w.ui().TntLabelIP->sizeHint().width());
    w.form().findChild<QAction*>(QString::fromLatin1(command))->trigger();
    EXPECT_FALSE(w.ui().TntGroupBoxSysLogMessageDetails->isVisible());
    for (QLabel* l : {w.ui().TntLabelDateTime, w.ui().TntLabelIP, w.ui().TntLabelFacility,
                      w.ui().TntLabelSeverity})
      EXPECT_TRUE(l->text().isEmpty());
    EXPECT_TRUE(w.ui().TntMemoSysLogMsg->toPlainText().isEmpty());
  }
}

// The pane's captions and values show whole, descenders included, with the
// window's font and with the larger one a 120 dots-per-inch screen gives.
TEST_F(ListsInWindow, TheDetailsPaneShowsItsLabelsWholeAtEachFontSize) {
  w.form().show();
  w.ui().Action800X600->trigger();
  lists().SysLogRows().AddRowOnTop(
      {"2026-12-12 23:59:58", {"192.168.100.200", "System Daemon", "Informational", "m"}}, 0);
  const QFont base = w.form().font();
  for (double scale : {1.0, 120.0 / 96.0}) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    w.form().setFont(font);
    Select({0});
    DoubleClick(w.ui().TntListViewLog->viewport());
    ServeFor(50);
    QWidget& panel = *w.ui().TntPanelInfo;
    EXPECT_FALSE(panel.geometry().intersects(w.ui().TntMemoSysLogMsg->geometry()))
        << "the memo covers the panel";
    const QList<QLabel*> labels = panel.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 9);
    for (QLabel* l : labels) {
      SCOPED_TRACE(l->objectName().toStdString() + " at " + std::to_string(scale));
      ASSERT_TRUE(l->isVisible());
      EXPECT_GE(l->height(), l->fontMetrics().height()) << "descenders cut";
      EXPECT_GE(l->height(), l->sizeHint().height());
      EXPECT_GE(l->width(), l->sizeHint().width());
      const QRect place(l->mapTo(&panel, QPoint(0, 0)), l->size());
      EXPECT_TRUE(panel.rect().contains(place)) << "cut by the panel's edge";
    }
  }
}

// ---- Sorting from the headers ----

TEST_F(ListsInWindow, AHeaderClickSortsItsListOnceAndNewRowsStillGoOnTop) {
  w.form().show();
  QHeaderView* header = w.ui().TntListViewLog->header();
  const int x = header->sectionViewportPosition(3) + 5;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  EXPECT_EQ(Column(lists().SysLogRows(), 3),
            QStringList({"Alert", "Alert", "Alert", "Error", "Error", "Error"}));
  EXPECT_TRUE(SortColumnDescending[3]);
  lists().SysLogRows().AddRowOnTop({"t", {"h", "Kernel", "Debug", "new"}}, 0);
  EXPECT_EQ(lists().SysLogRows().Row(0).SubItems[3], "new");
  // The alarm list's header of the same index now sorts descending.
  QHeaderView* alarm_header = w.ui().TntListViewAlarmMessage->header();
  QTest::mouseClick(
      alarm_header->viewport(), Qt::LeftButton, {},
      QPoint(alarm_header->sectionViewportPosition(0 + 1) + 5, alarm_header->height() / 2));
  EXPECT_TRUE(SortColumnDescending[1]);
  EXPECT_TRUE(SortColumnDescending[3]);
}

// The arrow stands on the column of each list's last sort and points the way
// its rows now run (the direction flags are shared by the two lists).
TEST_F(ListsInWindow, TheSortArrowStandsOnTheSortedColumn) {
  QHeaderView& log = *w.ui().TntListViewLog->header();
  QHeaderView& alarms = *w.ui().TntListViewAlarmMessage->header();
  EXPECT_TRUE(log.isSortIndicatorShown());
  EXPECT_EQ(log.sortIndicatorSection(), -1) << "no arrow before a sort";
  struct Click {
    QHeaderView* header;
    int column;
    Qt::SortOrder order;
  };
  const Click clicks[] = {
      {&log, 3, Qt::AscendingOrder},    {&log, 3, Qt::DescendingOrder},
      {&log, 1, Qt::AscendingOrder},    {&alarms, 1, Qt::DescendingOrder},
      {&alarms, 3, Qt::AscendingOrder},
  };
  for (const Click& c : clicks) {
    emit c.header->sectionClicked(c.column);
    EXPECT_EQ(c.header->sortIndicatorSection(), c.column);
    EXPECT_EQ(c.header->sortIndicatorOrder(), c.order) << c.column;
  }
  EXPECT_EQ(log.sortIndicatorSection(), 1) << "each list keeps its own arrow";
  // The rows run as the arrow says.
  QStringList hosts = Column(lists().SysLogRows(), 1);
  EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
}

// A row that breaks the order takes the arrow away; rows that keep it leave
// the arrow standing.
TEST_F(ListsInWindow, TheSortArrowGoesWhenARowBreaksTheOrder) {
  QHeaderView& log = *w.ui().TntListViewLog->header();
  QHeaderView& alarms = *w.ui().TntListViewAlarmMessage->header();
  emit log.sectionClicked(1);  // "From IP" ascending: host0 .. host5
  ASSERT_EQ(log.sortIndicatorSection(), 1);
  InboxBatch fits;
  fits.Rows.push_back({"2026-12-12 10:00:09", "host", "Kernel", "Error", "fits"});
  lists().TakeBatch(fits);
  EXPECT_EQ(log.sortIndicatorSection(), 1) << "\"host\" sorts before \"host0\"";
  InboxBatch breaks;
  breaks.Rows.push_back({"2026-12-12 10:00:10", "zz-host", "Kernel", "Error", "breaks"});
  lists().TakeBatch(breaks);
  EXPECT_EQ(log.sortIndicatorSection(), -1);
  EXPECT_EQ(lists().SysLogRows().Row(0).SubItems[0], "zz-host") << "still on top";

  // The alarm list sorted by "Status": a result that breaks the order.
  emit alarms.sectionClicked(5);
  ASSERT_EQ(alarms.sortIndicatorSection(), 5);
  lists().AlarmRows().SetStatus(3, QStringLiteral("Sent"));
  EXPECT_EQ(alarms.sortIndicatorSection(), -1);
  emit log.sectionClicked(1);
  EXPECT_EQ(log.sortIndicatorSection(), 1) << "the next sort brings it back";
}

// ---- Keeping the view ----

// A window at 800 x 600 with a full list (ShowLogItem 100), rows arriving
// as the collector hands them over.
class ListViewWhileRowsArrive : public ::testing::Test {
 protected:
  ListViewWhileRowsArrive() : w(test::NotListening()) {}
  void SetUp() override {
    ASSERT_TRUE(w.started);
    w.form().show();
    w.ui().Action800X600->trigger();
    ServeFor(50);
    Arrive(100);
  }
  void Arrive(int rows) {
    InboxBatch batch;
    for (int i = 0; i < rows; ++i) {
      ++sent_;
      batch.Rows.push_back({"2026-12-12 10:00:00", "10.0.0.1", "Kernel", "Error",
                            "message " + std::to_string(sent_)});
    }
    w.form().Lists().TakeBatch(batch);
  }
  QTreeView& view() { return *w.ui().TntListViewLog; }
  const TSysLogListModel& rows() { return w.form().Lists().SysLogRows(); }
  // The row with this message text, -1 when it has gone.
  int RowOf(const QString& text) {
    for (int i = 0; i < rows().Count(); ++i)
      if (rows().Row(i).SubItems[3] == text) return i;
    return -1;
  }
  QRect Place(int row) { return view().visualRect(rows().index(row, 0)); }
  bool InSight(int row) { return view().viewport()->rect().intersects(Place(row)); }
  void Click(int row) {
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, Place(row).center());
  }
  int TopRow() { return view().indexAt(QPoint(1, 1)).row(); }

  WindowUnderTest w;
  int sent_ = 0;
};

TEST_F(ListViewWhileRowsArrive, AnUnselectedListAtTheTopKeepsShowingTheNewest) {
  for (int batch : {1, 30, 300}) {
    Arrive(batch);
    EXPECT_EQ(TopRow(), 0) << batch;
    EXPECT_EQ(rows().Row(0).SubItems[3].toStdString(), "message " + std::to_string(sent_));
  }
}

TEST_F(ListViewWhileRowsArrive, AClickedRowStaysWhereTheUserSeesIt) {
  Click(5);
  const QString chosen = rows().Row(5).SubItems[3];
  const int y = Place(5).top();
  for (int batch : {1, 3, 30}) {
    Arrive(batch);
    const int row = RowOf(chosen);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Place(row).top(), y) << batch << " rows arrived";
    EXPECT_TRUE(view().selectionModel()->isRowSelected(row));
    EXPECT_EQ(view().currentIndex().row(), row);
  }
}

// The fault a user met: a clicked row, then 300 messages; the list used to
// follow the moved current row to its oldest rows.
TEST_F(ListViewWhileRowsArrive, AClickedRowIsFollowedUntilTheCapTakesItThenTheNewestShow) {
  struct Case {
    const char* name;
    int per_batch;
  };
  const Case cases[] = {{"one batch", 300}, {"one row a turn", 1}, {"ten rows a turn", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Click(5);
    const QString chosen = rows().Row(5).SubItems[3];
    for (int sent = 0; sent < 300; sent += c.per_batch) {
      Arrive(c.per_batch);
      const int row = RowOf(chosen);
      if (row >= 0) {
        ASSERT_TRUE(InSight(row)) << "row " << row << " after " << sent + c.per_batch;
      } else {
        ASSERT_EQ(TopRow(), 0) << "after " << sent + c.per_batch;
      }
    }
    EXPECT_EQ(RowOf(chosen), -1);
    EXPECT_EQ(TopRow(), 0);
    EXPECT_EQ(rows().Row(0).SubItems[3].toStdString(), "message " + std::to_string(sent_));
    EXPECT_FALSE(view().currentIndex().isValid()) << "not moved to the bottom row";
  }
}

// Scrolled down without a selection, the rows in sight stay in sight.
TEST_F(ListViewWhileRowsArrive, AListScrolledDownStaysOnTheRowsInSight) {
  view().scrollTo(rows().index(40, 0), QAbstractItemView::PositionAtTop);
  const QString top = rows().Row(TopRow()).SubItems[3];
  Arrive(20);
  ASSERT_GE(RowOf(top), 0);
  EXPECT_EQ(TopRow(), RowOf(top));
}

// A clicked alarm row that the cap takes does not pull the list down to its
// oldest rows.
TEST_F(ListsInWindow, AClickedAlarmRowTheCapTakesLeavesTheListAtItsTop) {
  w.form().show();
  QTreeView& view = *w.ui().TntListViewAlarmMessage;
  AlarmRow alarm;
  for (std::int32_t id = 100; id < 200; ++id) {
    alarm.ID = id;
    lists().AddAlarmRow(alarm);
  }
  ServeFor(50);
  ASSERT_EQ(lists().AlarmRows().Count(), 100);
  ASSERT_GT(view.verticalScrollBar()->maximum(), 0) << "more rows than the view shows";
  const QRect first = view.visualRect(lists().AlarmRows().index(1, 1));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, first.center());
  ASSERT_EQ(view.currentIndex().row(), 1);
  for (std::int32_t id = 200; id < 300; ++id) {
    alarm.ID = id;
    lists().AddAlarmRow(alarm);
    ServeFor(1);
    // Half-way, long enough for the view's delayed scroll to the clicked
    // row, which has moved down by then: a slow machine gets there anyway.
    if (id == 250) ServeFor(QApplication::doubleClickInterval() + 300);
  }
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  EXPECT_EQ(lists().AlarmRows().Row(0).Caption, "299");
}

// A highlighted alarm row stays with its row while new rows push it down.
TEST_F(ListsInWindow, TheAlarmListsSelectionFollowsItsRow) {
  QTreeView& view = *w.ui().TntListViewAlarmMessage;
  view.selectionModel()->select(lists().AlarmRows().index(1, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view.setCurrentIndex(lists().AlarmRows().index(1, 1));
  const QString chosen = lists().AlarmRows().Row(1).Caption;
  AlarmRow alarm;
  for (std::int32_t id : {70, 71, 72}) {
    alarm.ID = id;
    lists().AddAlarmRow(alarm);
  }
  const QModelIndexList selected = view.selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(lists().AlarmRows().Row(selected[0].row()).Caption, chosen);
  EXPECT_EQ(lists().AlarmRows().Row(view.currentIndex().row()).Caption, chosen);
}

// ---- A flood ----

TEST(LiveLists, AFloodFromLoggerComesInAFewBatchesAndEndsWithTheCap) {
  WindowSetup setup;
  setup.show_log_item = 100;
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  w.form().show();
  constexpr int kFlood = 20000;
  const auto lines = w.folder.path() / "flood.txt";
  {
    std::ofstream out(lines);
    for (int i = 1; i <= kFlood; ++i)
      out << "flood " << std::setw(5) << std::setfill('0') << i << "\n";
  }
  const std::uint64_t batches_before = w.form().Inbox().Batches();
  test::Background logger({"logger", "--rfc3164", "-d", "-n", "127.0.0.1", "-P",
                           std::to_string(w.UdpPort()), "-t", "flood", "-f", lines.string()});
  ASSERT_TRUE(logger.Started());
  ASSERT_TRUE(ServeUntil([&] { return !logger.Running(); }, std::chrono::seconds(120)));
  EXPECT_EQ(logger.ExitStatus(), 0);
  // logger's end says nothing of what still waits in the socket or the
  // listener's queue, and rows matching the backup for a moment neither:
  // the listener may be between two batches. The stop ends the intake, so
  // the backup is final; what the inbox holds is handed over now, and each
  // backup line has made exactly one row.
  w.form().ActionStopExecute();
  w.form().Inbox().DrainNow();
  const std::vector<std::string> backup = w.folder.BackupLines();
  ASSERT_EQ(w.form().Lists().RowsReceived(), backup.size());
  // In a few large batches, not one per message: each batch is a loop turn
  // the window spends on its lists.
  const std::uint64_t batches = w.form().Inbox().Batches() - batches_before;
  EXPECT_GE(batches, 1u);
  EXPECT_LT(batches * 10, w.form().Lists().RowsReceived())
      << batches << " batches for " << w.form().Lists().RowsReceived() << " rows";
  ASSERT_GE(w.form().Lists().RowsReceived(), 100u);

  // Exactly the cap, newest on top, in the order they came.
  const TSysLogListModel& rows = w.form().Lists().SysLogRows();
  ASSERT_EQ(rows.Count(), 100);
  const std::string& last_backup = backup.back();
  EXPECT_NE(last_backup.find(rows.Row(0).SubItems[3].toStdString()), std::string::npos)
      << last_backup;
  for (int i = 1; i < rows.Count(); ++i)
    EXPECT_GT(rows.Row(i - 1).SubItems[3], rows.Row(i).SubItems[3]) << i;
}

}  // namespace
}  // namespace ostrel::manager
