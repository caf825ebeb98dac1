// The alarm feed on its own: a storm of rows and completions reaches the
// alarm list in bounded batches per loop turn, holds only what the cap could
// show, ends with every surviving row's result, and folds the pool's
// refusals (also those refused before any row was made) into one summary row
// per channel and reason.
#include "manager/lists/alarm_row_feed.h"

#include <QSignalSpy>
#include <vector>

#include "foundation/line_folder.h"
#include "tests/manager/manager_support.h"
#include "tests/manager/qt_print.h"

namespace ostrel::manager {
namespace {

constexpr char kTooLong[] = "Execution queue is too long.";

AlarmRow Row(std::int32_t id, const std::string& method = "Email") {
  return {id, "2026-12-13 01:00:00", "web01 disk full " + std::to_string(id), method,
          "ops@example.test"};
}

class AlarmFeedTest : public ::testing::Test {
 protected:
  QString Status(std::int32_t id) const {
    const int row = model_.FindCaption(QString::number(id));
    return row < 0 ? QStringLiteral("no row") : model_.Row(row).SubItems[kAlarmStatusColumn - 1];
  }
  // Rows first..last as the inbox hands them over.
  void Add(std::int32_t first, std::int32_t last, const std::string& method = "Email") {
    std::vector<AlarmRow> rows;
    for (std::int32_t id = first; id <= last; ++id) rows.push_back(Row(id, method));
    feed_.AddRows(static_cast<int>(rows.size()),
                  [&rows](int i) -> const AlarmRow& { return rows[static_cast<std::size_t>(i)]; });
  }

  int cap_ = 100;
  std::int64_t now_ = 0;
  int clock_reads_ = 0;
  std::vector<int> selected_;
  TAlarmListModel model_;
  TAlarmRowFeed feed_{model_,
                      [this] { return cap_; },
                      [](const std::exception& e) { ADD_FAILURE() << e.what(); },
                      [this](int row) { selected_.push_back(row); },
                      {3, 1000, [this] {
                         ++clock_reads_;
                         return now_;
                       }}};
};

TEST_F(AlarmFeedTest, AStormOfCompletionsReachesTheListInBoundedBatchesAndEndsComplete) {
  struct Case {
    int cap;
    int messages;  // rows handed over in batches of 500, each completed at once
  };
  for (const Case c : {Case{100, 40000}, Case{0, 3000}}) {
    SCOPED_TRACE(c.cap);
    cap_ = c.cap;
    feed_.Clear();
    model_.Clear();
    QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
    std::int32_t id = 1;
    int peak_waiting = 0, peak_results = 0;
    // The whole storm comes within one loop turn, as one delivery of the
    // pool's done items does: every even ID is sent, every odd one fails.
    while (id <= c.messages) {
      const std::int32_t last = id + 499;
      Add(id, last);
      for (std::int32_t done = id; done <= last; ++done) {
        feed_.Complete(done, done % 2 == 0 ? "Sent" : "Error", false, {});
      }
      peak_waiting = std::max(peak_waiting, feed_.WaitingRows());
      peak_results = std::max(peak_results, feed_.WaitingResults());
      id = last + 1;
    }
    // Within the turn: one share of rows went in at once, nothing else.
    int rows_in_turn = 0;
    for (const auto& args : inserted) rows_in_turn += args.at(2).toInt() - args.at(1).toInt() + 1;
    EXPECT_LE(rows_in_turn, TAlarmRowFeed::kRowsPerTurn);
    EXPECT_LE(changed.size(), TAlarmRowFeed::kResultsPerTurn);
    const int bound = c.cap > 0 ? 2 * c.cap : TAlarmRowFeed::kMaxWaitingRows;
    EXPECT_LE(peak_waiting, bound);
    EXPECT_LE(peak_results, bound);

    ASSERT_TRUE(test::ServeUntil([&] { return feed_.WaitingRows() == 0; }));
    const int want = c.cap > 0 ? c.cap : c.messages;
    ASSERT_EQ(model_.Count(), want);
    // The newest rows, newest on top, each with its own result.
    for (int r = 0; r < model_.Count(); ++r) {
      const std::int32_t row_id = c.messages - r;
      ASSERT_EQ(model_.Row(r).Caption, QString::number(row_id)) << r;
      EXPECT_EQ(model_.Row(r).SubItems[kAlarmStatusColumn - 1], row_id % 2 == 0 ? "Sent" : "Error")
          << row_id;
    }
    // Later turns went in as few insertions, not one per batch.
    EXPECT_LE(inserted.size(), 2 + c.messages / TAlarmRowFeed::kRowsPerTurn);
  }
}

TEST_F(AlarmFeedTest, ResultsOfListedRowsBeyondATurnsShareWaitForOnePass) {
  cap_ = 0;
  Add(1, 200);
  test::ServeFor(10);
  Add(201, 400);
  test::ServeFor(10);  // a new turn
  ASSERT_EQ(model_.Count(), 400);
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  // Completions of every listed row, and of rows never listed (ignored).
  for (std::int32_t id = 1; id <= 400; ++id) feed_.Complete(id, "Sent", false, {});
  for (std::int32_t id = 5000; id < 15000; ++id) feed_.Complete(id, "Sent", false, {});
  EXPECT_EQ(changed.size(), TAlarmRowFeed::kResultsPerTurn);
  EXPECT_EQ(feed_.WaitingResults(), 400 - TAlarmRowFeed::kResultsPerTurn);
  ASSERT_TRUE(test::ServeUntil([&] { return feed_.WaitingResults() == 0; }));
  for (std::int32_t id = 1; id <= 400; ++id) EXPECT_EQ(Status(id), "Sent") << id;
  // The last result's row is the one selected.
  ASSERT_FALSE(selected_.empty());
  EXPECT_EQ(selected_.back(), model_.FindCaption(QStringLiteral("400")));
}

TEST_F(AlarmFeedTest, RefusalsFoldIntoOneSummaryRowPerChannelAndReasonEachSecond) {
  cap_ = 100;
  test::ServeFor(10);
  // This turn's share goes to rows cleared at once; the storm's rows wait.
  Add(1, 300);
  Add(301, 600);
  model_.Clear();
  feed_.Clear();
  // A storm within the turn: e-mail and SNMP refused by the pool, and one
  // e-mail item that ran and failed (never folded: it keeps its row). Of
  // each hand-over only the newest 100 rows could show.
  std::int32_t id = 1000;
  std::int32_t ran_id = 0;
  for (int round = 0; round < 20; ++round) {
    const std::int32_t first = id;
    std::vector<AlarmRow> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(Row(id++, i % 3 == 2 ? "SNMP" : "Email"));
    feed_.AddRows(static_cast<int>(rows.size()),
                  [&rows](int i) -> const AlarmRow& { return rows[static_cast<std::size_t>(i)]; });
    for (int i = 0; i < 300; ++i) {
      const bool ran = round == 19 && i == 298;
      if (ran) ran_id = first + i;
      feed_.Complete(first + i, "Error", !ran, ran ? std::string() : kTooLong);
    }
    EXPECT_LE(feed_.WaitingRows(), 2 * cap_);
  }
  ASSERT_TRUE(test::ServeUntil([&] { return feed_.WaitingRows() == 0; }));
  // Within the second: the burst of each key, and the item that ran.
  EXPECT_EQ(feed_.FoldedRows(), 20u * 100u - 2u * 3u - 1u);
  ASSERT_EQ(model_.Count(), 2 * 3 + 1);
  for (int r = 0; r < model_.Count(); ++r)
    EXPECT_EQ(model_.Row(r).Cell(kAlarmStatusColumn), "Error");
  EXPECT_EQ(model_.Row(0).Caption, QString::number(ran_id));

  // Alarms the collector refused before making rows join their channel's count.
  feed_.AddRefused("SNMP", "ops@example.test", kTooLong, 500);
  EXPECT_EQ(model_.Count(), 2 * 3 + 1);

  // The counts come back once their second has ended.
  now_ += 1000;
  feed_.Complete(5, "Error", true, kTooLong);  // no row: changes nothing
  test::ServeFor(1100);
  feed_.Flush();
  ASSERT_EQ(model_.Count(), 2 * 3 + 1 + 2);
  QStringList summaries;
  for (int r = 0; r < 2; ++r) {
    const ListRow& row = model_.Row(r);
    EXPECT_TRUE(row.Caption.isEmpty());
    EXPECT_EQ(row.Cell(kAlarmStatusColumn), "Error");
    EXPECT_EQ(row.Cell(4), "ops@example.test");
    summaries << row.Cell(3) + ": " + row.Cell(2);
  }
  summaries.sort();
  // Of each hand-over's newest 100 rows 66 were e-mail and 34 SNMP.
  const int email = 20 * 66 - 3 - 1, snmp = 20 * 34 - 3 + 500;
  EXPECT_EQ(
      summaries,
      QStringList({QStringLiteral("Email: Execution queue is too long. and %1 more like it in "
                                  "the last second.")
                       .arg(email),
                   QStringLiteral("SNMP: Execution queue is too long. and %1 more like it in "
                                  "the last second.")
                       .arg(snmp)}));
}

// The fold timer may tick a little before the second it waits for has
// ended (the clock here stands still through two ticks): the count still
// comes back once that second is over, without another refusal.
TEST_F(AlarmFeedTest, AFoldedCountComesBackAfterTicksThatCameTooEarly) {
  test::ServeFor(10);
  // This turn's share goes to rows cleared at once; the storm's rows wait.
  Add(1, 300);
  Add(301, 600);
  model_.Clear();
  feed_.Clear();
  Add(1000, 1099);
  ASSERT_EQ(feed_.WaitingRows(), 100);
  for (std::int32_t id = 1000; id <= 1099; ++id) feed_.Complete(id, "Error", true, kTooLong);
  EXPECT_EQ(feed_.FoldedRows(), 97u);
  const int reads = clock_reads_;
  ASSERT_TRUE(test::ServeUntil([&] { return clock_reads_ >= reads + 2; }));

  now_ += 1000;
  auto summary = [&]() -> QString {
    for (int r = 0; r < model_.Count(); ++r)
      if (model_.Row(r).Caption.isEmpty()) return model_.Row(r).Cell(2);
    return {};
  };
  ASSERT_TRUE(test::ServeUntil([&] { return !summary().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(summary(), "Execution queue is too long. and 97 more like it in the last second.");
  EXPECT_EQ(model_.Count(), 3 + 1);
}

}  // namespace
}  // namespace ostrel::manager
