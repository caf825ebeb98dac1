/*
 * Keeps a work item's status, status message and cancel flag behind lock_, so pool threads and
 * other threads read and set them consistently. RunOnPoolThread is the body run on a pool thread.
 * It skips Execute if the item was cancelled. Otherwise it marks the item completed, runs Execute,
 * and records any exception as wisException. ExecutingChanged brackets the run.
 */
#include "concurrency/zo_tp_work_item.h"

#include <exception>

#include "concurrency/zo_tp_core.h"

namespace ostrel::concurrency {

TZoTPWorkItemStatus TZoTPWorkItem::Status() const {
  std::lock_guard lock(lock_);
  return status_;
}

std::string TZoTPWorkItem::StatusMessage() const {
  std::lock_guard lock(lock_);
  return status_message_;
}

void TZoTPWorkItem::SetStatus(TZoTPWorkItemStatus status, const std::string& message) {
  std::lock_guard lock(lock_);
  status_ = status;
  status_message_ = message;
}

// Assigning the message may throw while allocating. If it does, the message is cleared and the new
// status is still kept.
void TZoTPWorkItem::SetStatusQuietly(TZoTPWorkItemStatus status, const char* message) noexcept {
  std::lock_guard lock(lock_);
  status_ = status;
  try {
    status_message_ = message;
  } catch (...) {
    status_message_.clear();  // the status alone: the report still goes out
  }
}

void TZoTPWorkItem::Cancel() {
  {
    std::lock_guard lock(lock_);
    canceled_ = true;
    status_ = wisCanceled;
    status_message_.clear();
  }
  CancelRunning();
}

bool TZoTPWorkItem::IsCanceled() const {
  std::lock_guard lock(lock_);
  return canceled_;
}

std::string TZoTPWorkItem::ControlQueueName() const {
  std::lock_guard lock(lock_);
  // Returns an empty string when no name was set.
  return control_queue_name_ ? *control_queue_name_ : std::string();
}

std::int32_t TZoTPWorkItem::QueueSize() const {
  std::lock_guard lock(lock_);
  return queue_size_;
}

std::string TZoTPWorkItem::WorkerPairName() const {
  std::lock_guard lock(lock_);
  return worker_pair_name_ ? *worker_pair_name_ : std::string();
}

void TZoTPWorkItem::RunOnPoolThread() {
  bool skipped = false;
  {
    std::lock_guard lock(lock_);
    // The check and the status change share one locked section. A Cancel either lands first, and
    // Execute is skipped, or lands later and overwrites wisCompleted with wisCanceled.
    if (canceled_) {  // marked before the start: Execute never runs
      skipped = true;
    } else {
      status_ = wisCompleted;
      status_message_.clear();
    }
  }
  if (skipped) {
    CanceledBeforeRun();
    return;
  }
  // Only items that actually reach Execute are counted. Every exception from Execute is caught, so
  // the matching -1 is always reached.
  if (core_ != nullptr) core_->ExecutingChanged(+1);
  try {
    Execute();
  } catch (const std::exception& e) {
    SetStatusQuietly(wisException, e.what());
  } catch (...) {
    SetStatusQuietly(wisException, "TZoTPWorkItem: Execute raised an unknown exception.");
  }
  if (core_ != nullptr) core_->ExecutingChanged(-1);
}

}  // namespace ostrel::concurrency
