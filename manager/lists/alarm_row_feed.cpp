/*
 * Feeds alarm rows and their results into the alarm list model, at most a fixed share per
 * event-loop turn. A row or result goes straight in while the turn has room and nothing older
 * waits; otherwise it queues in waiting_ or results_, and EndTurn, posted by StartTurn, inserts
 * the queue as one batch and applies results in one pass. waiting_index_ maps an ID to a running
 * sequence number, so the slot is that number minus front_seq_. listed_ follows the model's
 * signals, so a result whose row neither waits nor is listed is dropped. Refused waiting rows pass
 * through folder_ by method and reason; rows it turns away return, with AddRefused counts, as
 * queued summary rows when the fold timer ticks or FlushAll runs.
 */
#include "manager/lists/alarm_row_feed.h"

#include <QDateTime>
#include <algorithm>
#include <vector>

#include "manager/lists/received_text.h"

namespace ostrel::manager {
namespace {

// AddSummaries recovers the method and the reason by cutting this key at its first newline.
std::string FoldKey(const std::string& method, const std::string& reason) {
  return method + '\n' + reason;
}

}  // namespace

TAlarmRowFeed::TAlarmRowFeed(TAlarmListModel& model, std::function<int()> cap,
                             std::function<void(const std::exception&)> on_error,
                             std::function<void(int row)> on_result, Options options)
    : model_(model),
      cap_(std::move(cap)),
      on_error_(std::move(on_error)),
      on_result_(std::move(on_result)),
      folder_(options.fold_burst, options.fold_interval_ms, std::move(options.clock)) {
  // Which IDs the list holds follows the model, whoever changes it.
  connect(&model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { TrackInserted(first, last); });
  // Connected to the about-to-be-removed signal because the rows must still be readable for
  // TrackRemoved to read their captions.
  connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) { TrackRemoved(first, last); });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { TrackAll(); });
  // Picks up rows the model already holds before any signal arrives.
  TrackAll();
  // The timer is only started once something has been folded, in Complete or AddRefused.
  fold_timer_.setInterval(static_cast<int>(folder_.IntervalMs()));
  connect(&fold_timer_, &QTimer::timeout, this, [this] { FoldTick(); });
}

// ---- The list's IDs ----

void TAlarmRowFeed::TrackInserted(int first, int last) {
  for (int r = first; r <= last; ++r) {
    bool ok = false;
    // Rows whose caption is not a number, such as summary rows with an empty caption, are not
    // tracked.
    const int id = model_.Row(r).Caption.toInt(&ok);
    // A count rather than a flag: the same ID may sit in several rows, and it stays listed until
    // the last of them is removed.
    if (ok) ++listed_[id];
  }
}

void TAlarmRowFeed::TrackRemoved(int first, int last) {
  for (int r = first; r <= last; ++r) {
    bool ok = false;
    const int id = model_.Row(r).Caption.toInt(&ok);
    if (!ok) continue;
    auto it = listed_.find(id);
    if (it != listed_.end() && --it->second <= 0) listed_.erase(it);
  }
}

void TAlarmRowFeed::TrackAll() {
  listed_.clear();
  if (model_.Count() > 0) TrackInserted(0, model_.Count() - 1);
}

// ---- Turns ----

void TAlarmRowFeed::StartTurn() {
  // At most one EndTurn is posted at a time; the zero-delay shot runs once control is back in the
  // event loop.
  if (turn_posted_) return;
  turn_posted_ = true;
  QTimer::singleShot(0, this, [this] { EndTurn(); });
}

void TAlarmRowFeed::EndTurn() {
  turn_posted_ = false;
  // Fresh budgets for the next turn's direct insertions and results.
  rows_this_turn_ = 0;
  results_this_turn_ = 0;
  // Rows are inserted before results are applied, so results for rows that waited find them.
  InsertWaiting(kRowsPerTurn);
  ApplyResults();
  if (select_pending_) {
    select_pending_ = false;
    // The row is looked up by caption because its position is known only after the insertion.
    const int row = model_.FindCaption(QString::number(last_result_id_));
    if (row >= 0 && on_result_) on_result_(row);
  }
  // Rows left for later turns (no cap): the next turn takes its share.
  if (!waiting_.empty()) StartTurn();
}

// Each EndTurn pops queued rows and clears results_ and select_pending_, so the loop ends once the
// queue is drained.
void TAlarmRowFeed::Flush() {
  while (!waiting_.empty() || !results_.empty() || select_pending_) EndTurn();
}

void TAlarmRowFeed::FlushAll() {
  // folder_.FlushAll also reports counts whose interval has not ended, so no folded row is left
  // unreported.
  AddSummaries(WithRefused(folder_.FlushAll()));
  fold_timer_.stop();
  Flush();
}

// Folded counts, fold_rows_ and refused_ are kept, so summaries still arrive after a clear.
void TAlarmRowFeed::Clear() {
  waiting_.clear();
  waiting_index_.clear();
  front_seq_ = 0;
  live_ = 0;
  results_.clear();
  select_pending_ = false;
}

// ---- Rows ----

void TAlarmRowFeed::Insert(int count, const std::function<ListRow(int)>& make) {
  // An exception from the model goes to on_error_ and is not passed on; insertions_ counts only
  // calls that returned.
  try {
    model_.AddRowsOnTop(count, cap_(), make);
    ++insertions_;
  } catch (const std::exception& e) {
    if (on_error_) on_error_(e);
  }
}

void TAlarmRowFeed::AddRows(int count, const std::function<const AlarmRow&(int)>& row) {
  if (count <= 0) return;
  StartTurn();
  const int cap = cap_();
  // Counts only the rows the model would keep: with cap 100 and 300 rows, 100 count against the
  // turn's 256.
  const int built = cap > 0 ? std::min(count, cap) : count;
  // Direct insertion only when nothing waits, so a new batch never lands above older rows that
  // still wait.
  if (waiting_.empty() && rows_this_turn_ + built <= kRowsPerTurn) {
    rows_this_turn_ += built;
    Insert(count, [&row](int i) { return TAlarmListModel::MakeRow(row(i)); });
    return;
  }
  // Only the newest rows could stay under the cap: the older ones are not
  // even copied.
  const int limit = cap > 0 ? cap : kMaxWaitingRows;
  // With cap 100 and count 300, i runs from 200 to 299.
  for (int i = std::max(0, count - limit); i < count; ++i) {
    const AlarmRow& r = row(i);
    // A later row with the same ID takes over the index entry.
    waiting_index_[r.ID] = front_seq_ + waiting_.size();
    waiting_.push_back(Waiting{r, std::nullopt, std::nullopt, false});
    ++live_;
  }
  Trim(Held(cap));
}

// With cap 100 up to 200 live rows wait.
int TAlarmRowFeed::Held(int cap) {
  // Twice the cap: rows folded away later leave room for older ones.
  return cap > 0 ? 2 * cap : kMaxWaitingRows;
}

void TAlarmRowFeed::PopFront() {
  Waiting& w = waiting_.front();
  if (!w.dropped) {
    // A folded row already took itself out of live_ in Complete.
    --live_;
    if (!w.ready) {
      auto it = waiting_index_.find(w.row.ID);
      // The entry is erased only if it still points at this slot; a newer row with the same ID may
      // own it.
      if (it != waiting_index_.end() && it->second == front_seq_) waiting_index_.erase(it);
    }
  }
  waiting_.pop_front();
  // Keeps sequence minus front_seq_ equal to the deque offset.
  ++front_seq_;
}

void TAlarmRowFeed::Trim(int limit) {
  while (!waiting_.empty() && (live_ > limit || waiting_.front().dropped)) PopFront();
  // Rows folded away in the middle: gone when they are many.
  if (static_cast<int>(waiting_.size()) > 2 * limit + 64) {
    std::deque<Waiting> kept;
    waiting_index_.clear();
    for (Waiting& w : waiting_) {
      if (w.dropped) continue;
      if (!w.ready) waiting_index_[w.row.ID] = front_seq_ + kept.size();
      kept.push_back(std::move(w));
    }
    waiting_ = std::move(kept);
  }
}

TAlarmRowFeed::Waiting* TAlarmRowFeed::FindWaiting(std::int32_t id) {
  auto it = waiting_index_.find(id);
  if (it == waiting_index_.end()) return nullptr;
  return &waiting_[static_cast<std::size_t>(it->second - front_seq_)];
}

void TAlarmRowFeed::InsertWaiting(int budget) {
  const int cap = cap_();
  // Trims to the cap, not to Held, since the list keeps no more than its cap.
  Trim(cap > 0 ? cap : kMaxWaitingRows);
  if (live_ == 0) {
    // Only dropped entries remain, so the whole deque can go.
    waiting_.clear();
    return;
  }
  // With a cap every waiting row goes (they are at most the cap); without
  // one the oldest `budget`, the others next turn.
  const int take = cap > 0 ? live_ : std::min(live_, budget);
  std::vector<ListRow> rows;
  rows.reserve(static_cast<std::size_t>(take));
  // Dropped entries are popped without adding a row, so the loop runs until take rows are built.
  while (static_cast<int>(rows.size()) < take && !waiting_.empty()) {
    Waiting& w = waiting_.front();
    // A row that cannot be made is reported and goes: kept, it would stop
    // every later turn at the same place.
    try {
      if (!w.dropped) {
        if (w.ready) {
          rows.push_back(std::move(*w.ready));
        } else {
          rows.push_back(TAlarmListModel::MakeRow(w.row));
          // SubItems excludes the caption, hence the minus one.
          if (w.status) rows.back().SubItems[kAlarmStatusColumn - 1] = *w.status;
        }
      }
    } catch (const std::exception& e) {
      if (on_error_) on_error_(e);
    }
    // Popped after the try, so a row that failed to build leaves the queue too.
    PopFront();
  }
  Insert(static_cast<int>(rows.size()),
         [&rows](int i) { return std::move(rows[static_cast<std::size_t>(i)]); });
}

// ---- Results ----

void TAlarmRowFeed::Complete(std::int32_t id, const QString& status, bool refused,
                             const std::string& reason) {
  if (Waiting* w = FindWaiting(id)) {
    // Selection waits for EndTurn, which finds the row after it has been inserted.
    last_result_id_ = id;
    select_pending_ = true;
    if (!refused) {
      w->status = status;
      return;
    }
    const std::string key = FoldKey(w->row.MethodName, reason);
    std::vector<foundation::LineFolder::Folded> ended;
    // Admit keeps the row when its key is still within the burst; ended gets the counts whose
    // interval has ended.
    if (folder_.Admit(key, &ended)) {
      w->status = status;
    } else {
      // The last folded row of each key supplies the summary's person.
      fold_rows_[key] = w->row;
      w->dropped = true;
      waiting_index_.erase(id);
      // Counted out of live_ now; PopFront and Trim skip it later.
      --live_;
      ++folded_rows_;
      folded_since_tick_ = true;
      if (!fold_timer_.isActive()) fold_timer_.start();
    }
    AddSummaries(std::move(ended));
    return;
  }
  if (listed_.find(id) == listed_.end()) return;  // trimmed or cleared
  StartTurn();
  // Direct only while no earlier result waits, so a queued result is never overtaken.
  if (results_.empty() && results_this_turn_ < kResultsPerTurn) {
    ++results_this_turn_;
    const int row = model_.SetStatus(id, status);
    if (row >= 0 && on_result_) on_result_(row);
    return;
  }
  // A later result for the same ID replaces the earlier one.
  results_[id] = status;
  last_result_id_ = id;
  select_pending_ = true;
}

void TAlarmRowFeed::ApplyResults() {
  if (results_.empty()) return;
  // One pass from the top: the first row with the ID takes its result.
  for (int r = 0; r < model_.Count() && !results_.empty(); ++r) {
    bool ok = false;
    const int id = model_.Row(r).Caption.toInt(&ok);
    if (!ok) continue;
    auto it = results_.find(id);
    if (it == results_.end()) continue;
    model_.SetCell(r, kAlarmStatusColumn, it->second);
    results_.erase(it);
  }
  // Results whose rows were no longer found are dropped.
  results_.clear();
}

// ---- Folding ----

std::vector<foundation::LineFolder::Folded> TAlarmRowFeed::WithRefused(
    std::vector<foundation::LineFolder::Folded> ended) {
  for (auto& [key, count] : refused_) {
    auto same =
        std::find_if(ended.begin(), ended.end(),
                     [&key](const foundation::LineFolder::Folded& f) { return f.key == key; });
    if (same != ended.end()) {
      same->count += count;
    } else {
      ended.push_back({key, count});
    }
  }
  refused_.clear();
  return ended;
}

void TAlarmRowFeed::AddRefused(const std::string& method, const std::string& person,
                               const std::string& reason, std::uint64_t count) {
  if (count == 0) return;
  const std::string key = FoldKey(method, reason);
  refused_[key] += count;
  // Creates an empty row for the key when no folded row exists, and only sets its person.
  fold_rows_.try_emplace(key).first->second.Person = person;
  folded_rows_ += count;
  folded_since_tick_ = true;
  if (!fold_timer_.isActive()) fold_timer_.start();
}

void TAlarmRowFeed::AddSummaries(std::vector<foundation::LineFolder::Folded> ended) {
  if (ended.empty()) return;
  const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  for (const auto& f : ended) {
    const std::size_t cut = f.key.find('\n');
    const std::string method = f.key.substr(0, cut);
    const std::string reason = cut == std::string::npos ? std::string() : f.key.substr(cut + 1);
    std::string person;
    if (auto it = fold_rows_.find(f.key); it != fold_rows_.end()) {
      person = it->second.Person;
      fold_rows_.erase(it);
    }
    ListRow row{
        QString(),
        {now, ReceivedText(foundation::FoldedSummary(reason, f.count, folder_.IntervalMs())),
         ReceivedText(method), ReceivedText(person), QStringLiteral("Error")}};
    // Summary rows carry no ID and are not in waiting_index_, so no result can reach them.
    waiting_.push_back(Waiting{AlarmRow{}, std::nullopt, std::move(row), false});
    ++live_;
  }
  // Summaries count as live rows and are trimmed with the rest.
  Trim(Held(cap_()));
  StartTurn();
}

void TAlarmRowFeed::FoldTick() {
  AddSummaries(WithRefused(folder_.Flush()));
  // Only once every count has come back: a tick may come a little before
  // the interval it waits for has ended.
  if (!folded_since_tick_ && !folder_.HoldsCounts()) fold_timer_.stop();
  // Cleared so the next tick sees only what was folded since this one.
  folded_since_tick_ = false;
}

}  // namespace ostrel::manager
