#include "manager/collector/inbox.h"

#include <QMetaObject>
#include <algorithm>

namespace ostrel::manager {

MainThreadInbox::MainThreadInbox(Sink sink, std::size_t max_pending)
    : sink_(std::move(sink)), max_pending_(std::max<std::size_t>(max_pending, 1)) {}

void MainThreadInbox::QueueDrainLocked() {
  if (drain_queued_) return;
  drain_queued_ = true;
  // By name: the queued call is built and run inside Qt, and everything the
  // drain reads is handed over under mu_.
  QMetaObject::invokeMethod(this, "DrainNow", Qt::QueuedConnection);
}

void MainThreadInbox::PostRow(service::IntakeRow row) {
  std::lock_guard lock(mu_);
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
  QueueDrainLocked();
}

void MainThreadInbox::PostBox(BoxKind kind, std::string text) {
  std::lock_guard lock(mu_);
  auto same = [&](const BoxRequest& b) { return b.Kind == kind && b.Text == text; };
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
    drain_queued_ = false;
    std::swap(batch, pending_);
  }
  if (batch.Empty() && batch.DroppedRows == 0 && batch.DroppedAlarms == 0) return;
  ++batches_;
  if (sink_) sink_(batch);
}

}  // namespace ostrel::manager
