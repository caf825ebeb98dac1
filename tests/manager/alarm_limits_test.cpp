// The alarm limits in the running manager: a NoConcurrentAlarm or
// NoQueuingAlarm changed with Apply in the Options window holds for the
// alarms that follow (from the collector's next tick, a quarter second), with
// the pool the window made at its start; the pool's backlog stays within
// the limits while the main thread does not serve; and the refusals of a
// storm that has stopped come back as counts in the log and the rows without
// a later alarm to bring them.
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "manager/lists/message_lists.h"
#include "manager/windows/form_settings.h"
#include "manager/windows/options_windows.h"
#include "platform/host/descriptor_share.h"
#include "platform/host/open_files.h"
#include "service/tcp_budget.h"
#include "tests/manager/qt_print.h"
#include "tests/manager/window_fixture.h"

namespace ostrel::manager {
namespace {

using test::ServeUntil;
using test::WindowSetup;
using test::WindowUnderTest;

// Apply as the user presses it, with `field` set to `value`. The fixture
// listens on a port the system chose (0 stored), which Apply refuses: the
// form gets the port in use instead.
void ApplyOption(TFormMenu& menu, int udp_port, const char* field, int value) {
  TFormSettings& options = FormSettingsOf(menu);
  options.show();
  auto* port = options.findChild<QLineEdit*>(QStringLiteral("TntEditSysLogPort"));
  ASSERT_NE(port, nullptr);
  port->setText(QString::number(udp_port));
  auto* edit = options.findChild<QLineEdit*>(QString::fromLatin1(field));
  ASSERT_NE(edit, nullptr) << field;
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QCoreApplication::sendEvent(edit, &in);
  edit->setText(QString::number(value));
  auto* ok = options.findChild<QPushButton*>(QStringLiteral("TntButtonOK"));
  ASSERT_NE(ok, nullptr);
  ASSERT_TRUE(ok->isEnabled());
  ok->click();
  options.hide();
}

int ErrorRows(WindowUnderTest& w) {
  const TAlarmListModel& rows = w.form().Lists().AlarmRows();
  int n = 0;
  for (int r = 0; r < rows.Count(); ++r) n += rows.Row(r).Cell(kAlarmStatusColumn) == "Error";
  return n;
}

TEST(AlarmLimits, AChangedLimitHoldsInTheRunningManagerAtOnce) {
  // A peer that takes connections and never answers holds each e-mail alarm
  // for its 30 s read time-out, far beyond every wait below.
  test::SilentTcpPort silent;
  WindowSetup setup;
  setup.alarming = "NoConcurrentAlarm=1\r\nNoQueuingAlarm=10\r\n";
  setup.sections =
      "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(silent.port()) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n"
      "Timeout=30000\r\nReadTimeout=30000\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  concurrency::TZoThreadPoolManager* pool = w.form().Collector().Pool();
  ASSERT_NE(pool, nullptr);
  // The start-up version check takes a place first; it ends at once.
  ASSERT_TRUE(ServeUntil([&] { return pool->OutstandingCount() == 0; }));

  for (int i = 0; i < 3; ++i)
    test::SendDatagram(w.UdpPort(), "<11>web01 app: disk " + std::to_string(i));
  ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == 3 && pool->ExecutingCount() == 1; }));

  // More at once: the two waiting ones start while the first still waits
  // for its peer, which under the old limit could not happen for 30 s.
  ApplyOption(w.form(), w.UdpPort(), "TntEditMaxConAlarm", 3);
  EXPECT_EQ(foundation::CurrentSettings()->NoConcurrentAlarm, 3);
  ASSERT_TRUE(ServeUntil([&] { return pool->ExecutingCount() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(pool->Destroyed(), false);
  EXPECT_EQ(w.form().Collector().PoolsCreated(), 1);

  // A shorter queue: of three more alarms one waits and two are refused at
  // once (with the old queue of 10 none would end before the time-outs).
  ApplyOption(w.form(), w.UdpPort(), "TntEditNoQueuingAlarms", 1);
  w.form().Collector().Tick();  // the collector's next look at the settings, now
  EXPECT_EQ(ErrorRows(w), 0);
  for (int i = 3; i < 6; ++i)
    test::SendDatagram(w.UdpPort(), "<11>web01 app: disk " + std::to_string(i));
  ASSERT_TRUE(ServeUntil([&] { return ErrorRows(w) == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(pool->ExecutingCount(), 3);
  EXPECT_EQ(pool->OutstandingCount(), 4);
}

// The split of the open-file limit follows the alarm options: the first
// channel enabled (as the Alarming Options' Apply publishes it) gives the
// alarms their share before the first of them runs, and a higher Max
// Concurrent Alarms applied in the Options window a bigger one at the
// collector's next tick, taken from the TCP connections' part.
TEST(AlarmLimits, TheDescriptorSplitFollowsTheAlarmOptions) {
  test::SilentTcpPort silent;
  WindowSetup setup;
  setup.alarming = "NoConcurrentAlarm=10\r\n";  // and no channel
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  TManagerCollector& collector = w.form().Collector();
  const service::TcpBudget none = collector.DescriptorBudget();
  EXPECT_EQ(none.for_alarms, 0u);
  EXPECT_EQ(platform::AlarmDescriptors().Limit(), 0u);
  const std::size_t files = none.kept - service::kKeptForFiles;
  const auto want = [&](std::size_t alarms) {
    return service::TcpBudgetFor(platform::CurrentOpenFileLimit().soft, files, alarms);
  };

  foundation::UpdateSettings([&](foundation::Settings& s) {
    s.SmtpEnable = true;
    s.SmtpIP = "127.0.0.1";
    s.SmtpPort = silent.port();
    s.SmtpEmailAddress = "ops@example.test";
    s.SmtpFromAddress = "ostrel@example.test";
    s.SmtpTimeout = s.SmtpReadTimeout = 30000;
  });
  concurrency::TZoThreadPoolManager* pool = collector.Pool();
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(ServeUntil([&] { return pool->OutstandingCount() == 0; }));
  test::SendDatagram(w.UdpPort(), "<11>web01 app: disk full");
  // Running, held by the silent peer: it found its descriptor.
  ASSERT_TRUE(ServeUntil([&] { return w.AlarmRows() == 1 && pool->ExecutingCount() == 1; }));
  EXPECT_EQ(ErrorRows(w), 0);
  EXPECT_EQ(collector.DescriptorBudget().for_alarms, want(10).for_alarms);
  EXPECT_EQ(platform::AlarmDescriptors().Limit(), want(10).for_alarms);

  ApplyOption(w.form(), w.UdpPort(), "TntEditMaxConAlarm", 100);
  collector.Tick();  // the collector's next look at the settings, now
  const service::TcpBudget b = collector.DescriptorBudget();
  EXPECT_EQ(b.for_alarms, want(100).for_alarms);
  EXPECT_GT(b.for_alarms, want(10).for_alarms);
  EXPECT_EQ(b.max_connections, want(100).max_connections);
  EXPECT_EQ(platform::AlarmDescriptors().Limit(), b.for_alarms);
  EXPECT_EQ(collector.IdTCPSysLogServer.DescriptorSlots.load(), want(100).max_connections);
}

TEST(AlarmLimits, WhileTheMainThreadIsBusyThePoolsBacklogStaysWithinTheLimits) {
  // Every alarm but the first two is refused; while the main thread serves
  // nothing, none of those refusals can be handed back to it.
  test::SilentTcpPort silent;
  WindowSetup setup;
  setup.system_lines = "SysLogBufferSize=65535\r\n";
  setup.alarming = "NoConcurrentAlarm=1\r\nNoQueuingAlarm=1\r\n";
  setup.sections =
      "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(silent.port()) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=ostrel@example.test\r\n"
      "Timeout=30000\r\nReadTimeout=30000\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  concurrency::TZoThreadPoolManager* pool = w.form().Collector().Pool();
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(ServeUntil([&] { return pool->OutstandingCount() == 0; }));
  const std::int64_t bound = TManagerCollector::OutstandingBound(*foundation::CurrentSettings());

  // Small bursts, each written to the backup before the next goes: the
  // socket drops none however busy the machine, and the main thread serves
  // nothing meanwhile.
  constexpr int kMessages = 6000, kBurst = 50;
  const auto handled = [&](int sent) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.folder.BackupLines().size() < static_cast<std::size_t>(sent)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  for (int sent = 0; sent < kMessages;) {
    for (int i = 0; i < kBurst; ++i, ++sent)
      test::SendDatagram(w.UdpPort(), "<11>web01 app: disk " + std::to_string(sent));
    ASSERT_TRUE(handled(sent)) << sent;
  }
  EXPECT_LE(pool->OutstandingCount(), bound);
  // The flood was real: far more messages came in than the bound.
  ASSERT_TRUE(ServeUntil(
      [&] { return static_cast<std::int64_t>(w.form().Lists().RowsReceived()) >= 4 * bound / 3; }));

  // The refusals come back as a count in a summary row, not one row each.
  const TAlarmListModel& rows = w.form().Lists().AlarmRows();
  auto summary = [&] {
    for (int r = 0; r < rows.Count(); ++r) {
      if (rows.Row(r).Caption.isEmpty()) return r;
    }
    return -1;
  };
  ASSERT_TRUE(ServeUntil([&] { return summary() >= 0; }, std::chrono::seconds(10)));
  const ListRow& row = rows.Row(summary());
  EXPECT_TRUE(row.Cell(2).startsWith("Execution queue is too long. and "))
      << row.Cell(2).toStdString();
  EXPECT_EQ(row.Cell(3), "Email");
  EXPECT_EQ(row.Cell(kAlarmStatusColumn), "Error");
}

// Refused forwards in the system log: lines written one by one plus the
// counts of folded ones.
std::size_t LoggedRefusals(const std::vector<std::string>& log, std::size_t* summaries) {
  const std::string line =
      "[ERROR] Alarming Message - SysLog : error  Execution queue is too long.";
  const std::string more = " more like it in the last second.";
  std::size_t total = 0;
  *summaries = 0;
  for (const std::string& l : log) {
    if (l == line) ++total;
    if (l.rfind(line + " and ", 0) == 0 && l.size() > more.size() &&
        l.compare(l.size() - more.size(), more.size(), more) == 0) {
      total += std::stoul(l.substr(line.size() + 5));
      ++*summaries;
    }
  }
  return total;
}

TEST(AlarmLimits, TheRefusalsOfAStormThatStoppedReachTheLogAndTheRowsWithoutALaterAlarm) {
  test::UdpSink forward;
  WindowSetup setup;
  setup.show_log_item = 5000;  // no row is trimmed
  setup.system_lines = "SysLogBufferSize=65535\r\n";
  setup.alarming = "NoConcurrentAlarm=1\r\nNoQueuingAlarm=1\r\n";
  setup.sections =
      "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(forward.port()) +
      "\r\n";
  WindowUnderTest w(setup);
  ASSERT_TRUE(w.started);
  concurrency::TZoThreadPoolManager* pool = w.form().Collector().Pool();
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(ServeUntil([&] { return pool->OutstandingCount() == 0; }));

  // Bursts the socket holds whole, each handed to the intake at once.
  constexpr int kMessages = 400, kBurst = 50;
  for (int sent = 0; sent < kMessages;) {
    for (int i = 0; i < kBurst; ++i, ++sent)
      test::SendDatagram(w.UdpPort(), "<13>Dec 12 10:00:00 web01 app: msg " + std::to_string(sent));
    ASSERT_TRUE(ServeUntil([&] { return w.folder.BackupLines().size() >= std::size_t(sent); }))
        << sent;
  }

  // Silence from here on. Of the rows, those sent, those refused one by one
  // and the counts of the summary rows, if any.
  const TAlarmListModel& rows = w.form().Lists().AlarmRows();
  struct Tally {
    std::size_t sent = 0, refused = 0, summaries = 0;
  };
  auto tally = [&] {
    Tally t;
    for (int r = 0; r < rows.Count(); ++r) {
      const ListRow& row = rows.Row(r);
      if (row.Caption.isEmpty()) {
        const std::string text = row.Cell(2).toStdString();
        const std::string head = "Execution queue is too long. and ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        t.refused += std::stoul(text.substr(head.size()));
        ++t.summaries;
      } else if (row.Cell(kAlarmStatusColumn) == "Sent") {
        ++t.sent;
      } else if (row.Cell(kAlarmStatusColumn) == "Error") {
        ++t.refused;
      }
    }
    return t;
  };
  std::size_t log_summaries = 0;
  ASSERT_TRUE(ServeUntil([&] {
    const Tally t = tally();
    return t.sent + t.refused == kMessages &&
           LoggedRefusals(w.folder.SystemLog(), &log_summaries) == t.refused;
  })) << tally().sent
      << " sent, " << tally().refused << " refused in the rows, "
      << LoggedRefusals(w.folder.SystemLog(), &log_summaries) << " in the log";
  // Rows listed before their results keep them; only waiting ones fold.
  // Whether any line folds depends on the machine's pace (a slow one spreads
  // the refusals over seconds): the sums above hold either way.
  EXPECT_GT(tally().sent, 0u);
}

}  // namespace
}  // namespace ostrel::manager
