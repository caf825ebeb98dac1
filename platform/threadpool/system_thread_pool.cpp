#include "platform/threadpool/system_thread_pool.h"

#include <pthread.h>

#include <new>

namespace ostrel::platform {
namespace {
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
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
  (void)flags;
  std::lock_guard lock(mutex_);
  if (failure_code_ != 0) return failure_code_;
  try {
    pending_.push_back(std::move(work));
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  if (pending_.size() > idle_ && workers_ < kMaxWorkers) {
    if (!StartWorkerLocked() && workers_ == 0) {
      pending_.pop_back();
      return kErrorNotEnoughMemory;
    }
  }
  work_ready_.notify_one();
  return 0;
}

bool SystemThreadPool::StartWorkerLocked() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &SystemThreadPool::WorkerMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  ++workers_;
  return true;
}

void* SystemThreadPool::WorkerMain(void* self) {
  static_cast<SystemThreadPool*>(self)->WorkerLoop();
  return nullptr;
}

void SystemThreadPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool got =
        work_ready_.wait_for(lock, idle_timeout_, [this] { return !paused_ && !pending_.empty(); });
    --idle_;
    if (!got) {
      // Idle for the whole time-out; work held back by the pause gate keeps us.
      if (pending_.empty()) {
        --workers_;
        return;
      }
      continue;
    }
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    // More work than idle workers: hand the next item on instead of letting it wait.
    if (!pending_.empty()) work_ready_.notify_one();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // A work function's failure is its own; the worker goes on.
    }
    work = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
}

std::chrono::milliseconds SystemThreadPool::IdleTimeout() const {
  std::lock_guard lock(mutex_);
  return idle_timeout_;
}

void SystemThreadPool::SetIdleTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  idle_timeout_ = timeout;
  work_ready_.notify_all();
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
  work_ready_.notify_all();
}

}  // namespace ostrel::platform
