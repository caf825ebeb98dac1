// TZoTPWorkItem: one unit of work for the alarm thread pool.
//
// A descendant overrides Execute(), which runs on a system pool thread. From
// Schedule() on, the pool owns the item: it comes back exactly once through
// the pool's OnWorkItemDone on the pool's creating thread and is freed right
// after. The handler reads ID, Status, StatusMessage and EnqueueTime.
//
// Cancellation is per item: Cancel() marks this item (status 6). A mark set
// before the run starts skips Execute; a mark set during Execute lets it run
// to its end (it may poll IsCanceled()), and status 6 stays unless Execute
// raises (status 4). Status and message are written under the item's own
// lock, so a cancel never overlaps the pool thread's write. After marking,
// Cancel() calls CancelRunning(), where an item that waits on the network
// ends those waits, so a cancelled run returns promptly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_item_list.h"

namespace ostrel::concurrency {

using TZoTPWorkItemStatus = std::uint8_t;
inline constexpr TZoTPWorkItemStatus wisCompleted = 0;
inline constexpr TZoTPWorkItemStatus wisPostFailed = 1;
inline constexpr TZoTPWorkItemStatus wisPostTimedOut = 2;
inline constexpr TZoTPWorkItemStatus wisQueueFull = 3;
inline constexpr TZoTPWorkItemStatus wisException = 4;
inline constexpr TZoTPWorkItemStatus wisSystemPoolFailed = 5;
inline constexpr TZoTPWorkItemStatus wisCanceled = 6;
inline constexpr TZoTPWorkItemStatus wisRejected = 7;

inline constexpr const char* kQueueTooLongText = "Execution queue is too long.";
inline constexpr const char* kMaxWaitExceededText = "Maximum wait time exceeded.";

// Options of Schedule.
inline constexpr std::uint8_t kWorkItemIoThread = 0x1;
inline constexpr std::uint8_t kWorkItemLongFunction = 0x2;

class TZoThreadPoolManager;
class TZoTPThread;
class TZoTPWaitingRoom;
struct TZoTPCore;

class TZoTPWorkItem {
 public:
  TZoTPWorkItem() = default;
  virtual ~TZoTPWorkItem() = default;
  TZoTPWorkItem(const TZoTPWorkItem&) = delete;
  TZoTPWorkItem& operator=(const TZoTPWorkItem&) = delete;

  std::int32_t ID() const { return id_; }
  TDateTime EnqueueTime() const { return enqueue_time_; }
  std::uint8_t Options() const { return options_; }
  TZoTPWorkItemStatus Status() const;
  std::string StatusMessage() const;
  void SetStatus(TZoTPWorkItemStatus status, const std::string& message);

  // Marks this item cancelled (status 6), then CancelRunning().
  void Cancel();
  bool IsCanceled() const;

  // Set when the item is queued: the manager's Control queue and pair name.
  std::string ControlQueueName() const;
  std::int32_t QueueSize() const;
  std::string WorkerPairName() const;

 protected:
  // The work; runs on a system pool thread. May raise anything (status 4).
  virtual void Execute() {}

  // The frame around a run: skips a cancelled item, else status 0, Execute,
  // status 4 with the message of whatever it raised.
  virtual void RunOnPoolThread();

  // Called once when the pool reports this item cancelled without Execute
  // having run (cancelled while waiting or handed over, or left at the
  // pool's end): an item that carries its own result sets it here. Must not
  // raise.
  virtual void CanceledBeforeRun() noexcept {}

  // Runs on the cancelling thread (the one calling Cancel or CancelAll), possibly while
  // Execute runs on another: interrupt the run's waits here. Must neither
  // block nor raise; the item is alive for the whole call.
  virtual void CancelRunning() noexcept {}

 private:
  friend class TZoThreadPoolManager;
  friend class TZoTPThread;
  friend struct TZoTPCore;
  friend class TZoTPWaitingRoom;
  friend class TZoTPItemList;

  // SetStatus for the pool's own reports: never raises; when the message
  // cannot be stored the status goes out alone.
  void SetStatusQuietly(TZoTPWorkItemStatus status, const char* message) noexcept;

  // Where the item is, guarded by the pool core's lock.
  enum class RunState { kScheduled, kHandedOver, kRunning, kEnded, kClaimed };

  mutable std::mutex lock_;  // status, message, cancel mark, queue names
  TZoTPWorkItemStatus status_ = wisCompleted;
  std::string status_message_;
  bool canceled_ = false;
  std::shared_ptr<const std::string> control_queue_name_;  // the pool's, never null once scheduled
  std::int32_t queue_size_ = 0;
  std::shared_ptr<const std::string> worker_pair_name_;

  // Written by Schedule before the item is handed to the manager thread.
  std::int32_t id_ = 0;
  TDateTime enqueue_time_ = 0;
  std::int64_t enqueue_monotonic_ms_ = 0;
  std::uint8_t options_ = 0;
  std::uint64_t arrival_ = 0;  // the pool's arrival number
  std::int32_t channel_ = -1;  // the waiting room's channel of this class
  std::uint32_t handle_ = 0;
  RunState run_state_ = RunState::kScheduled;
  TZoTPCore* core_ = nullptr;  // set while a pool thread runs the item
  TZoTPLink links_[2];         // by TZoTPChain, guarded as the list holding it
};

}  // namespace ostrel::concurrency
