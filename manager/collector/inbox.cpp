/*
 * Gathers syslog rows, alarm rows, per-channel refusal counts and message-box requests posted from
 * any thread into one pending batch under `mu_`, and hands that batch to the sink on the thread
 * that created the inbox. The first post after a drain sets `drain_queued_` and writes the eventfd
 * once. The notifier then reads it and starts the single-shot timer, whose timeout runs
 * `DrainNow`. `DrainNow` swaps out the whole batch and clears the flag, so the next post wakes the
 * loop again. `DrainAlarmsNow` takes only the alarm part, and the atomic flag lets it return
 * early.
 */
#include "manager/collector/inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace ostrel::manager {

// A `max_pending` of 0 is raised to 1, so a post always keeps its own row; with 1, each new row
// pushes out the waiting one as dropped.
MainThreadInbox::MainThreadInbox(Sink sink, std::size_t max_pending)
    : sink_(std::move(sink)), max_pending_(std::max<std::size_t>(max_pending, 1)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("MainThreadInbox: cannot make its eventfd");
  notifier_ = std::make_unique<QSocketNotifier>(wake_fd_, QSocketNotifier::Read);
  // The first post wakes the loop; the drain follows a moment later, so a
  // flood is handed over in batches of that moment's rows, and the posting
  // threads make no further wake-up call until it has run.
  drain_timer_.setSingleShot(true);
  drain_timer_.setInterval(kDrainDelayMs);
  connect(&drain_timer_, &QTimer::timeout, this, [this] { DrainNow(); });
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    std::uint64_t count = 0;
    // Reading resets the eventfd counter to zero, so the notifier stops reporting readiness; the
    // count itself is not used.
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    // A running timer is not restarted, so further wakes never push the drain back past its first
    // deadline.
    if (!drain_timer_.isActive()) drain_timer_.start();
  });
}

MainThreadInbox::~MainThreadInbox() {
  // The notifier goes before the descriptor it watches is closed.
  notifier_.reset();
  ::close(wake_fd_);
}

void MainThreadInbox::QueueDrainLocked() {
  // Callers hold `mu_`; only the first post since the last drain writes to the eventfd.
  if (drain_queued_) return;
  drain_queued_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void MainThreadInbox::PostRow(service::IntakeRow row) {
  std::lock_guard lock(mu_);
  // For example, with a limit of 3 and rows A, B, C waiting, posting D drops A and raises
  // `DroppedRows` to 1.
  if (pending_.Rows.size() >= max_pending_) {
    pending_.Rows.pop_front();
    ++pending_.DroppedRows;
  }
  pending_.Rows.push_back(std::move(row));
  QueueDrainLocked();
}

void MainThreadInbox::PostAlarms(std::vector<AlarmRow> rows) {
  if (rows.empty()) return;
  std::lock_guard lock(mu_);
  for (auto& r : rows) {
    if (pending_.Alarms.size() >= max_pending_) {
      pending_.Alarms.pop_front();
      ++pending_.DroppedAlarms;
    }
    pending_.Alarms.push_back(std::move(r));
  }
  alarms_waiting_.store(true, std::memory_order_release);
  QueueDrainLocked();
}

void MainThreadInbox::PostRefused(const std::vector<int>& channels) {
  if (channels.empty()) return;
  std::lock_guard lock(mu_);
  for (int c : channels) {
    // Indices outside the six counters, such as -1 or 6, add nothing.
    if (c >= 0 && c < static_cast<int>(pending_.Refused.size())) {
      ++pending_.Refused[static_cast<std::size_t>(c)];
    }
  }
  QueueDrainLocked();
}

void MainThreadInbox::PostBox(BoxKind kind, std::string text) {
  std::lock_guard lock(mu_);
  auto same = [&](const BoxRequest& b) { return b.Kind == kind && b.Text == text; };
  // A box with the same kind and text already waiting in this batch is not added twice.
  if (std::none_of(pending_.Boxes.begin(), pending_.Boxes.end(), same)) {
    // A storm of different texts is cut too: the screen cannot take more.
    if (pending_.Boxes.size() < 16) pending_.Boxes.push_back({kind, std::move(text)});
  }
  QueueDrainLocked();
}

void MainThreadInbox::DrainNow() {
  InboxBatch batch;
  {
    std::lock_guard lock(mu_);
    std::uint64_t count = 0;
    // Clearing the counter and `drain_queued_` together under the lock keeps them matched, so the
    // next post's write starts a fresh wake.
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    drain_queued_ = false;
    std::swap(batch, pending_);
    alarms_waiting_.store(false, std::memory_order_relaxed);
  }
  // A batch holding only drop counts still reaches the sink, so losses are shown.
  if (batch.Empty() && batch.DroppedRows == 0 && batch.DroppedAlarms == 0) return;
  ++batches_;
  if (sink_) sink_(batch);
}

void MainThreadInbox::DrainAlarmsNow() {
  // Acquire pairs with the release store in `PostAlarms`.
  if (!alarms_waiting_.load(std::memory_order_acquire)) return;
  InboxBatch batch;
  {
    std::lock_guard lock(mu_);
    std::swap(batch.Alarms, pending_.Alarms);
    // Rows and `DroppedRows` stay pending, and `drain_queued_` is untouched, so the timer's
    // `DrainNow` still delivers them.
    batch.DroppedAlarms = std::exchange(pending_.DroppedAlarms, 0);
    alarms_waiting_.store(false, std::memory_order_relaxed);
  }
  if (batch.Alarms.empty() && batch.DroppedAlarms == 0) return;
  ++batches_;
  if (sink_) sink_(batch);
}

}  // namespace ostrel::manager
