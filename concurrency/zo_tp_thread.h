// TZoTPThread: the alarm thread pool's manager thread ("ThreadPoolManagerThread").
//
// Scheduled items never pass through it: the pool decides at Schedule
// whether an item runs, waits or is refused, and a run that ends takes the
// next waiting item itself (see zo_tp_core.h). This thread keeps what no
// run's end can see:
// - MaxQueuedTime: a waiting item older than that, on the monotonic clock,
//   is refused ("Execution queue is too long." is refused at Schedule;
//   this one "Maximum wait time exceeded."); it sleeps until the oldest
//   deadline.
// - A raised limit or a lapsed channel share: it hands over what may run.
// - The stuck-loop watch, only while items are ready and no loop took one,
//   and the announcement of done items, only while some wait for it.
// With none of these due it waits for its events without a time-out.
// - The Control queue (items by handle, the limits, cancel) and the pool's
//   inbox (cancel all, cancel one, a missing system pool, which ends it).
// At its end no item is admitted any more, and every waiting item is
// reported as cancelled.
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
  void DrainControlQuietly();

  std::deque<TZoTPCore::Message> posted_;  // taken from the inbox, not yet handled
  platform::ObjectHandle work_event_ = platform::kNullHandle;
  std::uint64_t clock_subscription_ = 0;
  std::shared_ptr<TZoTPCore> core_;
  bool closing_ = false;
};

// Strict decimal conversion; throws "'<text>' is not a valid integer value".
std::int32_t ZoStrToInt(const std::string& text);

}  // namespace ostrel::concurrency
