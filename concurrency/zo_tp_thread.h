// TZoTPThread: the alarm thread pool's manager thread ("ThreadPoolManagerThread").
//
// It alone keeps the waiting queue and decides what is handed to the system
// pool, what waits and what is refused:
// - MaxQueueLength > 0: an item arriving while that many wait is refused
//   (status 7 "Execution queue is too long."), once the items already
//   handed over have had their threads (kStartGrace at most).
// - MaxPooled > 0: at most that many items are handed over at a time.
// - MaxQueuedTime: an item that had to wait for room and has waited longer,
//   on the monotonic clock, is refused at the head of the queue (status 7
//   "Maximum wait time exceeded."), even when room has come meanwhile; an
//   item that arrives while there is room is handed over at once.
// An arriving item is handed over at once while there is room and nothing
// waits before it, so the queue limit counts only items no thread may take.
// Each wake drains everything posted so far (the pool's inbox, in order, and
// its Control queue) and hands over as many items as the limits allow.
// Refusals and cancellations are reported inline, and every run reports its
// own end, to the pool's backlog, which reaches the creating thread in
// batches. At its end it closes the inbox, reads what is left and reports
// every item it still holds as cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "concurrency/zo_tp_core.h"
#include "concurrency/zo_worker_pair.h"

namespace ostrel::concurrency {

inline constexpr const char* kZoTPThreadName = "ThreadPoolManagerThread";
inline constexpr std::chrono::milliseconds kStartGrace{50};

// Control message ids.
inline constexpr std::uint32_t kZoTPMsgEnqueue = 1;
inline constexpr std::uint32_t kZoTPMsgMaxPooled = 2;
inline constexpr std::uint32_t kZoTPMsgMaxQueuedTime = 3;
inline constexpr std::uint32_t kZoTPMsgMaxQueueLength = 4;
inline constexpr std::uint32_t kZoTPMsgMaxWaitOnTerminate = 5;
inline constexpr std::uint32_t kZoTPMsgCancelAll = 6;
inline constexpr std::uint32_t kZoTPMsgFinished = 7;
inline constexpr std::uint32_t kZoTPMsgCancelId = 8;

class TZoTPThread : public TZoWorkerPairThread {
 public:
  explicit TZoTPThread(const std::string& thread_name);
  ~TZoTPThread() override;

  // Called by the pool before the thread starts.
  void AttachCore(std::shared_ptr<TZoTPCore> core) { core_ = std::move(core); }

 protected:
  bool Initialize() override;
  void Run() override;
  void Cleanup() override;
  using TZoWorkerPairThread::ProcessMessage;
  void ProcessMessage(std::uint32_t msg_id, const std::string& data) override;
  void ProcessMessage(std::uint32_t msg_id, std::int32_t value) override;

 private:
  TZoTPWorkItem& ItemOf(std::int32_t value) const;
  void ProcessPosted();
  void Process(const TZoTPCore::Message& message);
  void Enqueue(TZoTPWorkItem& item);
  bool WaitingQueueFull();
  bool HasRoom() const;
  std::uint32_t DispatchQueue();
  bool StartWorkItem(TZoTPWorkItem& item);
  void CancelWorkItems(std::int32_t id);
  void ReportDone(TZoTPWorkItem& item);
  void DrainControlQuietly();

  std::int32_t max_pooled_ = 0;
  std::int32_t max_queued_time_ = 0;
  std::int32_t max_queue_length_ = 0;
  std::deque<TZoTPWorkItem*> waiting_;
  std::deque<TZoTPCore::Message> posted_;  // taken from the inbox, not yet handled
  platform::ObjectHandle work_event_ = platform::kNullHandle;
  std::uint64_t clock_subscription_ = 0;
  std::shared_ptr<TZoTPCore> core_;
  bool closing_ = false;
  std::uint64_t arrivals_ = 0;              // items enqueued so far
  std::uint64_t last_arrival_at_full_ = 0;  // arrivals_ when a pass last found no room
};

// Strict decimal conversion; throws "'<text>' is not a valid integer value".
std::int32_t ZoStrToInt(const std::string& text);

}  // namespace ostrel::concurrency
