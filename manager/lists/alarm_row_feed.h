// TAlarmRowFeed: hands the alarm list its rows and results in bounded
// batches, so a storm of alarms never holds the main thread.
//
// While the list is quiet a row or a result goes in at once. Once a loop
// turn has had its share (kRowsPerTurn rows, kResultsPerTurn results), the
// rest wait and go in at the end of the turn as one insertion and one pass
// over the list. What waits is bounded: the cap (ShowLogItem, read at each
// call) keeps no more than its newest rows, so of a hand-over only the
// newest cap rows are kept and at most twice the cap wait (rows folded away
// leave room; without a cap at most kMaxWaitingRows wait), and a result is
// kept only while its row waits or is listed; any other result finds
// nothing, as for a trimmed or cleared row.
//
// A refusal by the pool's limits (an item that never ran) whose row is still
// waiting is folded per channel and reason: `fold_burst` such rows a second
// pass, the others are dropped with their rows and come back as one summary
// row per channel and reason, "<reason> and N more like it in the last
// second." (caption empty, status "Error"), once their second has ended;
// alarms refused before any row was made (AddRefused) join that count.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/line_folder.h"
#include "manager/collector/inbox.h"
#include "manager/lists/alarm_list_model.h"

namespace ostrel::manager {

class TAlarmRowFeed final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRowsPerTurn = 256;
  static constexpr int kResultsPerTurn = 256;
  static constexpr int kMaxWaitingRows = 10000;

  struct Options {
    std::uint32_t fold_burst = 3;
    std::int64_t fold_interval_ms = 1000;
    foundation::LineFolder::Clock clock;  // the steady clock when empty
  };

  // `cap` gives ShowLogItem (0: no cap); `on_error` hears an insertion that
  // raised; `on_result` the list row of the last result a call or a pass set.
  TAlarmRowFeed(TAlarmListModel& model, std::function<int()> cap,
                std::function<void(const std::exception&)> on_error,
                std::function<void(int row)> on_result, Options options);
  TAlarmRowFeed(TAlarmListModel& model, std::function<int()> cap,
                std::function<void(const std::exception&)> on_error,
                std::function<void(int row)> on_result)
      : TAlarmRowFeed(model, std::move(cap), std::move(on_error), std::move(on_result), Options{}) {
  }

  // Rows 0 .. count - 1 in arrival order, "Pending" until their results.
  void AddRows(int count, const std::function<const AlarmRow&(int)>& row);
  // The result of item `id`: its status text; `refused` for an item the
  // pool's limits turned away, with the pool's `reason`.
  void Complete(std::int32_t id, const QString& status, bool refused, const std::string& reason);

  // `count` alarms of channel `method` refused before any item or row was
  // made: they only add to the channel's folded count for `reason`.
  void AddRefused(const std::string& method, const std::string& person, const std::string& reason,
                  std::uint64_t count);

  // Ends the turn now: what waits goes in (tests and the end of the program).
  void Flush();
  // Also reports every folded count, ended or not.
  void FlushAll();
  // The list was cleared: what waits goes too.
  void Clear();

  int WaitingRows() const { return static_cast<int>(waiting_index_.size()); }
  int WaitingResults() const { return static_cast<int>(results_.size()); }
  // Insertions into the list so far, rows folded into summaries so far.
  std::uint64_t Insertions() const { return insertions_; }
  std::uint64_t FoldedRows() const { return folded_rows_; }

 private:
  struct Waiting {
    AlarmRow row;
    std::optional<QString> status;  // a result that came while it waited
    std::optional<ListRow> ready;   // a summary row
    bool dropped = false;           // folded away
  };
  void StartTurn();
  void EndTurn();
  void InsertWaiting(int budget);
  void ApplyResults();
  // Pops the oldest waiting rows until at most `limit` are left.
  void Trim(int limit);
  static int Held(int cap);
  void PopFront();
  void AddSummaries(std::vector<foundation::LineFolder::Folded> ended);
  void FoldTick();
  // `ended` with the AddRefused counts added (and taken).
  std::vector<foundation::LineFolder::Folded> WithRefused(
      std::vector<foundation::LineFolder::Folded> ended);
  void Insert(int count, const std::function<ListRow(int)>& make);
  void TrackInserted(int first, int last);
  void TrackRemoved(int first, int last);
  void TrackAll();
  Waiting* FindWaiting(std::int32_t id);

  TAlarmListModel& model_;
  std::function<int()> cap_;
  std::function<void(const std::exception&)> on_error_;
  std::function<void(int)> on_result_;
  foundation::LineFolder folder_;
  QTimer fold_timer_;
  bool folded_since_tick_ = false;

  std::deque<Waiting> waiting_;  // oldest first
  std::uint64_t front_seq_ = 0;  // sequence number of waiting_.front()
  std::unordered_map<std::int32_t, std::uint64_t> waiting_index_;
  int live_ = 0;  // waiting rows not folded away, summaries included
  std::unordered_map<std::int32_t, int> listed_;  // IDs of the list's rows, with their counts
  std::unordered_map<std::int32_t, QString> results_;
  std::int32_t last_result_id_ = 0;
  bool select_pending_ = false;                             // a result came while its row waited
  std::unordered_map<std::string, AlarmRow> fold_rows_;     // the last folded row per key
  std::unordered_map<std::string, std::uint64_t> refused_;  // AddRefused counts per key

  bool turn_posted_ = false;
  int rows_this_turn_ = 0;
  int results_this_turn_ = 0;
  std::uint64_t insertions_ = 0;
  std::uint64_t folded_rows_ = 0;
};

}  // namespace ostrel::manager
