// Test doubles for the pool tests: a clock the test moves, a ledger that
// records what happened to every item, and work items that block, raise or
// finish on command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "concurrency/zo_thread_pool_manager.h"
#include "concurrency/zo_tp_work_item.h"
#include "platform/msgwin/msgwin.h"
#include "tests/pool/wait_support.h"

namespace ostrel::pool_test {

using concurrency::TDateTime;
using concurrency::TZoTPWorkItem;

class ManualClock : public concurrency::TZoClock {
 public:
  TDateTime UtcNow() override {
    std::lock_guard guard(lock_);
    return utc_;
  }
  std::int64_t MonotonicMilliseconds() override {
    std::lock_guard guard(lock_);
    const std::int64_t now = mono_ms_;
    mono_ms_ += step_per_read_ms_;
    return now;
  }
  // Every read moves the monotonic clock on: each step of an item's road
  // then happens in a later tick than the one before.
  void SetStepPerRead(std::int64_t ms) {
    std::lock_guard guard(lock_);
    step_per_read_ms_ = ms;
  }
  std::uint64_t Subscribe(std::function<void()> wake) override {
    std::lock_guard guard(lock_);
    subscribers_[++next_] = std::move(wake);
    return next_;
  }
  void Unsubscribe(std::uint64_t token) override {
    std::lock_guard guard(lock_);
    subscribers_.erase(token);
  }
  // Moves both clocks on.
  void Advance(std::int64_t ms) { Move(ms, static_cast<double>(ms) / 86400000.0); }
  // Steps only the wall clock, as a time adjustment would.
  void StepWallClock(double days) { Move(0, days); }

 private:
  void Move(std::int64_t ms, double days) {
    std::lock_guard guard(lock_);
    mono_ms_ += ms;
    utc_ += days;
    for (auto& [token, wake] : subscribers_) wake();
  }
  std::mutex lock_;
  TDateTime utc_ = 46000.5;
  std::int64_t mono_ms_ = 1000000;
  std::int64_t step_per_read_ms_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
};

// One opening for items to block on.
class Gate {
 public:
  void Wait() {
    std::unique_lock guard(lock_);
    cv_.wait(guard, [this] { return open_; });
  }
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What happened to each item, by tag (the test's own number).
class Ledger {
 public:
  struct Entry {
    int executed = 0;
    int done = 0;
    int freed = 0;
    bool freed_before_done = false;
    std::int32_t id = 0;
    std::uint8_t status = 0;
    std::string message;
  };

  void Executed(int tag) {
    std::lock_guard guard(lock_);
    entries_[tag].executed++;
    executed_total_++;
    exec_order_.push_back(tag);
    executing_now_++;
    if (executing_now_ > max_concurrent_) max_concurrent_ = executing_now_;
  }
  void ExecuteEnded() {
    std::lock_guard guard(lock_);
    executing_now_--;
  }
  void Done(int tag, const TZoTPWorkItem& item) {
    std::lock_guard guard(lock_);
    Entry& e = entries_[tag];
    e.done++;
    done_total_++;
    e.id = item.ID();
    e.status = item.Status();
    e.message = item.StatusMessage();
    done_order_.push_back(tag);
  }
  void Freed(int tag) {
    std::lock_guard guard(lock_);
    Entry& e = entries_[tag];
    e.freed++;
    freed_total_++;
    if (e.done == 0) e.freed_before_done = true;
  }
  Entry Get(int tag) {
    std::lock_guard guard(lock_);
    return entries_[tag];
  }
  int DoneCount() {
    std::lock_guard guard(lock_);
    return done_total_;
  }
  int ExecutedCount() {
    std::lock_guard guard(lock_);
    return executed_total_;
  }
  int FreedCount() {
    std::lock_guard guard(lock_);
    return freed_total_;
  }
  int MaxConcurrent() {
    std::lock_guard guard(lock_);
    return max_concurrent_;
  }
  std::vector<int> DoneOrder() {
    std::lock_guard guard(lock_);
    return done_order_;
  }
  std::vector<int> ExecOrder() {
    std::lock_guard guard(lock_);
    return exec_order_;
  }

 private:
  std::mutex lock_;
  std::map<int, Entry> entries_;
  std::vector<int> done_order_;
  std::vector<int> exec_order_;
  int executing_now_ = 0;
  int executed_total_ = 0;
  int done_total_ = 0;
  int freed_total_ = 0;
  int max_concurrent_ = 0;
};

enum class Behaviour { kFinish, kBlock, kUntilCancelled, kRaise, kRaiseUnknown };

class TestItem : public TZoTPWorkItem {
 public:
  TestItem(Ledger& ledger, int tag, Behaviour behaviour = Behaviour::kFinish, Gate* gate = nullptr)
      : ledger_(ledger), tag_(tag), behaviour_(behaviour), gate_(gate) {}
  ~TestItem() override { ledger_.Freed(tag_); }
  int Tag() const { return tag_; }

 protected:
  void Execute() override {
    ledger_.Executed(tag_);
    struct End {
      Ledger& l;
      ~End() { l.ExecuteEnded(); }
    } end{ledger_};
    switch (behaviour_) {
      case Behaviour::kFinish:
        break;
      case Behaviour::kBlock:
        gate_->Wait();
        break;
      case Behaviour::kUntilCancelled:
        // Polls its mark as a long alarm would; the watchdog keeps a lost cancel from hanging.
        testing_support::WaitUntil([this] { return IsCanceled(); });
        break;
      case Behaviour::kRaise:
        throw std::runtime_error("send failed " + std::to_string(tag_));
      case Behaviour::kRaiseUnknown:
        throw 17;
    }
  }

 private:
  Ledger& ledger_;
  int tag_;
  Behaviour behaviour_;
  Gate* gate_;
};

// The same item as another kind: the pool gives each kind its own channel.
class OtherChannelItem : public TestItem {
 public:
  using TestItem::TestItem;
};

// Dispatches the calling thread's messages until `condition` holds (watchdog bound).
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = testing_support::kWatchdog) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    platform::PumpPendingMessages();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitForWindowMessage(5);
  }
}

}  // namespace ostrel::pool_test
