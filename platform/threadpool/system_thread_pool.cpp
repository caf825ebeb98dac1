#include "platform/threadpool/system_thread_pool.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <new>
#include <thread>

namespace ostrel::platform {
namespace {
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
// Workers started per starvation check: a burst of blocking work has its
// hundreds of threads within a few milliseconds.
constexpr std::size_t kStartsPerCheck = 32;
constexpr std::size_t kMonitorStackBytes = 64 * 1024;
}  // namespace

// The monitor starts with the pool, so the threads of the process are
// the workers and this one from the start.
SystemThreadPool::SystemThreadPool()
    : eager_workers_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxWorkers)) {
  monitor_started_ = StartThreadLocked(&SystemThreadPool::MonitorMain, kMonitorStackBytes);
}

SystemThreadPool& SystemThreadPool::Instance() {
  // Never destroyed: detached workers may outlive static destruction.
  static SystemThreadPool* pool = new SystemThreadPool;
  return *pool;
}

bool SystemThreadPool::Available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::uint32_t SystemThreadPool::Queue(std::function<void()> work, std::uint32_t flags) {
  std::unique_lock lock(mutex_);
  if (failure_code_ != 0) return failure_code_;
  const bool at_once = (flags & kWtRunAtOnce) != 0;
  try {
    if (at_once) {
      pending_.push_front(std::move(work));
    } else {
      pending_.push_back(std::move(work));
    }
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  if (Sleeper* sleeper = PopIdleLocked()) {
    // Woken after the lock is let go: the worker does not wake only to wait
    // for it.
    lock.unlock();
    sleeper->wake.notify_one();
    return 0;
  }
  const bool eager = workers_ < eager_workers_ || (flags & kWtExecuteLongFunction) != 0;
  if (eager && workers_ < kMaxWorkers && StartWorkerLocked()) return 0;
  if (at_once && workers_ < kMaxWorkers + kRunAtOnceWorkers && StartWorkerLocked()) return 0;
  if (workers_ == 0) {
    if (at_once) {
      pending_.pop_front();
    } else {
      pending_.pop_back();
    }
    return kErrorNotEnoughMemory;
  }
  // Every worker is busy: the monitor starts more if they stay stuck.
  if (!monitor_started_) {
    monitor_started_ = StartThreadLocked(&SystemThreadPool::MonitorMain, kMonitorStackBytes);
  }
  // Only a monitor waiting for work needs the wake; one inside its check's
  // delay looks at the queue when the delay ends.
  if (monitor_idle_) starving_.notify_one();
  return 0;
}

void SystemThreadPool::WakeAllLocked() {
  ++wake_all_;
  for (Sleeper* sleeper : idle_stack_) sleeper->wake.notify_one();
}

bool SystemThreadPool::StartWorkerLocked() {
  // Whatever the worker will keep under the lock is made here, where a
  // failure only means no worker: the worker's own loop never allocates, so
  // no exception can leave it.
  try {
    idle_stack_.reserve(workers_ + 1);
    while (spare_sleepers_.size() < unclaimed_sleepers_ + 1) {
      sleepers_.push_back(std::make_unique<Sleeper>());
      spare_sleepers_.reserve(sleepers_.size());
      spare_sleepers_.push_back(sleepers_.back().get());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!StartThreadLocked(&SystemThreadPool::WorkerMain, kStackBytes)) return false;
  ++workers_;
  ++unclaimed_sleepers_;
  return true;
}

bool SystemThreadPool::StartThreadLocked(void* (*main)(void*), std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, main, this);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

void* SystemThreadPool::WorkerMain(void* self) {
  static_cast<SystemThreadPool*>(self)->WorkerLoop();
  return nullptr;
}

void* SystemThreadPool::MonitorMain(void* self) {
  static_cast<SystemThreadPool*>(self)->MonitorLoop();
  return nullptr;
}

SystemThreadPool::Sleeper* SystemThreadPool::PopIdleLocked() {
  if (idle_stack_.empty()) return nullptr;
  Sleeper* sleeper = idle_stack_.back();
  idle_stack_.pop_back();
  sleeper->woken = true;
  return sleeper;
}

SystemThreadPool::Sleeper* SystemThreadPool::TakeSleeperLocked() {
  // StartWorkerLocked kept one for this worker.
  Sleeper* sleeper = spare_sleepers_.back();
  spare_sleepers_.pop_back();
  --unclaimed_sleepers_;
  return sleeper;
}

void SystemThreadPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  Sleeper* const me = TakeSleeperLocked();
  for (;;) {
    ++idle_;
    bool got = !paused_ && !pending_.empty();
    bool timed_out = false;
    const auto idle_since = std::chrono::steady_clock::now();
    while (!got && !timed_out) {
      me->woken = false;
      idle_stack_.push_back(me);
      const std::uint64_t seen = wake_all_;
      // Read on every wake: a changed time-out applies to workers already idle.
      timed_out = !me->wake.wait_until(lock, idle_since + idle_timeout_,
                                       [&] { return me->woken || wake_all_ != seen; });
      if (me->woken) {
        timed_out = false;  // told to look, also when the work is taken already
      } else {
        idle_stack_.erase(std::find(idle_stack_.begin(), idle_stack_.end(), me));
      }
      got = !paused_ && !pending_.empty();
    }
    --idle_;
    if (!got) {
      // Idle for the whole time-out; work held back by the pause gate keeps us.
      if (pending_.empty()) {
        --workers_;
        spare_sleepers_.push_back(me);
        return;
      }
      continue;
    }
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    ++started_work_;
    // More work left: the next idle worker takes it instead of letting it
    // wait (woken once the lock is free).
    Sleeper* const next = pending_.empty() ? nullptr : PopIdleLocked();
    in_work_.fetch_add(1);
    lock.unlock();
    if (next != nullptr) next->wake.notify_one();
    try {
      work();
    } catch (...) {
      // A work function's failure is its own; the worker goes on.
    }
    work = nullptr;  // captured state is released outside the lock
    in_work_.fetch_sub(1);
    lock.lock();
  }
}

// Lives as long as the process. Waits while no work is queued; with work
// queued it looks every StarvationDelay() whether any worker took work
// meanwhile, and starts workers when none did and every worker is busy
// (blocked in its work, as alarms waiting for a server are).
void SystemThreadPool::MonitorLoop() {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // its short waits are meant as they are
  std::unique_lock lock(mutex_);
  for (;;) {
    monitor_idle_ = true;
    starving_.wait(lock, [this] { return !paused_ && !pending_.empty(); });
    monitor_idle_ = false;
    const std::uint64_t seen = started_work_;
    // A whole delay: new work arriving meanwhile does not cut it short.
    const auto deadline = std::chrono::steady_clock::now() + StarvationDelay();
    while (starving_.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
    // A woken worker that has not run yet waits for a processor, not for
    // work: more threads would not help it.
    // Only workers inside their work functions can be stuck there; one that
    // waits for this pool's lock is about to take the next item.
    if (paused_ || pending_.empty() || started_work_ != seen || idle_ > 0 ||
        in_work_.load() < workers_) {
      continue;
    }
    const std::size_t wanted = std::min(pending_.size(), kStartsPerCheck);
    for (std::size_t i = 0; i < wanted && workers_ < kMaxWorkers; ++i) {
      if (!StartWorkerLocked()) break;
    }
  }
}

std::chrono::milliseconds SystemThreadPool::IdleTimeout() const {
  std::lock_guard lock(mutex_);
  return idle_timeout_;
}

void SystemThreadPool::SetIdleTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  idle_timeout_ = timeout;
  WakeAllLocked();
}

std::size_t SystemThreadPool::WorkerCount() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

std::size_t SystemThreadPool::IdleWorkerCount() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

std::size_t SystemThreadPool::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void SystemThreadPool::SetAvailableForTesting(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void SystemThreadPool::SetQueueFailureForTesting(std::uint32_t error_code) {
  std::lock_guard lock(mutex_);
  failure_code_ = error_code;
}

void SystemThreadPool::PauseForTesting() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void SystemThreadPool::ResumeForTesting() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  WakeAllLocked();
  starving_.notify_one();
}

}  // namespace ostrel::platform
