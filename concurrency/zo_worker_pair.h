// Worker pair: an owner object on the thread that creates it, joined to one
// worker thread by two message queues (unit ZoWorkerPair).
//
// The Control queue carries owner -> worker messages, the Response queue
// worker -> owner messages and error reports. Every message is one record
// with all four fields (mask 15): Kind, Id, Reserved (0) and Data.
//   Control:  0 buffer, 1 string, 2 integer (4 bytes little-endian, else 0)
//   Response: 0 error report (Id = code) -> OnError, 1 -> OnMessage, 2 dropped
// In window mode (OnMessageEvent 0) the owner's hidden window receives
// message 1024 from the Response queue's reader thread and drains the queue
// on the owner's thread; in event mode the queue sets OnMessageEvent and the
// user (or a TZoWorkerMessagePump) calls ProcessResponses.
//
// Contract beyond the classic one:
// - Start never hangs: a failing or raising Initialize ends the wait and
//   comes back as result false with the worker's error in the owner.
// - Stop stops the worker, stops the Response reader thread and then drains
//   the queue directly, so every report the worker posted, the last ones
//   included, is delivered before Stop returns; so are the error reports it
//   could not post.
// - No wait on a queue is without a bound: its lock is waited on for at most
//   kZoQueueLockTimeoutMs (another program of the user may open a queue by
//   name and keep it), room for at most kZoPostRetryMs. A post that runs out
//   of either ends with result 1, a drain with "Unexpected timeout".
// - Post/SendString/SendInteger may be called from any thread; they are
//   serialised with each other and with Stop.
// - A handler that raises does not stop the drain of the records behind it;
//   the first exception is raised again once the queue is empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/zo_managed_class.h"
#include "concurrency/zo_named_thread.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {

class TZoMessageQueueReader;
class TZoMessageQueueWriter;
class TZoWorkerPairThread;
class TZoWorkerMessagePump;

inline constexpr const char* kZoWorkerPairPrefix = "/Zo/ZoWorkerPair/ThreadQueue/";
inline constexpr std::uint32_t kZoResponseNotification = platform::kMsgUser;  // 1024
inline constexpr std::int32_t kZoDefaultQueueSize = 1024;
// A post with retry waits at most this long for room in a full queue.
inline constexpr std::uint32_t kZoPostRetryMs = 10000;
// Error reports a worker keeps when it cannot post them; later ones are counted.
inline constexpr std::size_t kZoUnpostedReportsKept = 64;

// Message kinds.
inline constexpr std::uint32_t kZoKindBuffer = 0;  // Control; in Response: error report
inline constexpr std::uint32_t kZoKindString = 1;
inline constexpr std::uint32_t kZoKindInteger = 2;

// Post results.
inline constexpr std::uint8_t kZoPosted = 0;
inline constexpr std::uint8_t kZoPostLockTimedOut = 1;
inline constexpr std::uint8_t kZoPostNoRoom = 2;

// The 4 bytes of a 32-bit value in little-endian order, and back (0 unless
// exactly 4 bytes).
std::string ZoIntegerBytes(std::int32_t value);
std::int32_t ZoIntegerFromBytes(const std::string& data);

class TZoWorkerPairOwner : public TZoManagedClass {
 public:
  using ErrorEvent =
      std::function<void(TZoWorkerPairOwner& sender, std::int32_t code, const std::string& text)>;
  using MessageEvent =
      std::function<void(TZoWorkerPairOwner& sender, std::uint32_t id, const std::string& data)>;
  using WorkerCreatedEvent =
      std::function<void(TZoWorkerPairOwner& sender, TZoWorkerPairThread& worker)>;
  using WorkerFactory =
      std::function<std::unique_ptr<TZoWorkerPairThread>(const std::string& thread_name)>;

  TZoWorkerPairOwner();
  ~TZoWorkerPairOwner() override;  // Stop(); handler exceptions are dropped here

  std::string ClassName() const override { return "TZoWorkerPairOwner"; }

  // Set before Start.
  ErrorEvent OnError;
  MessageEvent OnMessage;
  WorkerCreatedEvent OnWorkerCreated;
  platform::ObjectHandle OnMessageEvent = platform::kNullHandle;  // 0: window mode
  bool UseMessagePump = false;

  // Throws "ZoWorkerPair: queue size can only be set when worker is not active."
  void SetQueueSize(std::int32_t value);
  std::int32_t QueueSize() const { return queue_size_; }
  const std::string& PairName() const { return pair_name_; }
  platform::WindowHandle WindowHandle() const { return window_; }
  virtual bool IsActive() const;
  TZoWorkerPairThread* WorkerThread() const { return worker_.get(); }

  // Creates the queues and the worker; false with the worker's error when
  // its Initialize failed. Runs on the owner's thread.
  virtual bool Start(const std::string& thread_name, WorkerFactory factory);
  template <typename Worker>
  bool Start(const std::string& thread_name) {
    return Start(thread_name, [](const std::string& name) -> std::unique_ptr<TZoWorkerPairThread> {
      return std::make_unique<Worker>(name);
    });
  }
  // Stops the worker, delivers what it posted, releases everything. Always
  // true; a second call does nothing.
  virtual bool Stop();

  // Throws "ZoWorkerPair: Cannot post to thread because it is not active"
  // when inactive. 1 when the queue's lock is not had within its bound,
  // retry or not. Retry: while there is no room, sleep 1 ms between attempts
  // until posted, the worker is told to end or kZoPostRetryMs have passed
  // (then 1).
  std::uint8_t Post(std::uint32_t kind, std::int32_t msg_id, const std::string& data, bool retry);
  std::uint8_t SendString(std::int32_t msg_id, const std::string& data, bool retry);
  std::uint8_t SendInteger(std::int32_t msg_id, std::int32_t value, bool retry);

  // Reads the Response queue until it is empty, dispatching each record.
  virtual void ProcessResponses();

 protected:
  virtual void DispatchResponse(std::uint32_t kind, std::uint32_t id, std::uint32_t reserved,
                                const std::string& data);
  virtual void DoError(std::int32_t code, const std::string& text);
  virtual void DoMessage(std::uint32_t id, const std::string& data);
  virtual void BeforeResume() {}
  virtual std::intptr_t WndProc(platform::WindowMessage& message);

 private:
  void ReleaseQueues();

  std::unique_ptr<TZoWorkerMessagePump> pump_;
  platform::WindowHandle window_ = platform::kNoWindow;
  std::unique_ptr<TZoMessageQueueReader> response_reader_;
  std::int32_t queue_size_ = kZoDefaultQueueSize;
  std::unique_ptr<TZoMessageQueueWriter> control_writer_;
  bool starting_ = false;
  std::string pair_name_;
  std::unique_ptr<TZoWorkerPairThread> worker_;
  std::atomic<bool> active_{false};
  mutable std::mutex post_lock_;        // Post against Post and Stop
  std::recursive_mutex response_lock_;  // one drain at a time
};

// The owner's event types by their library names.
using TZoErrorEvent = TZoWorkerPairOwner::ErrorEvent;
using TZoWorkerMessageEvent = TZoWorkerPairOwner::MessageEvent;
using TZoWorkerCreatedEvent = TZoWorkerPairOwner::WorkerCreatedEvent;

// The class the alarm thread pool creates; it overrides nothing.
class TZoWorkerPairOwnerFriend : public TZoWorkerPairOwner {
 public:
  std::string ClassName() const override { return "TZoWorkerPairOwnerFriend"; }
};

class TZoWorkerPairThread : public TNamedThread {
 public:
  explicit TZoWorkerPairThread(const std::string& thread_name);
  ~TZoWorkerPairThread() override;

  // Guarded reads and writes of the error and the Initialize result.
  std::int32_t LastError() const;
  std::string LastErrorMessage() const;
  bool InitializedOK() const;
  platform::ObjectHandle InitializedEvent() const;
  void SetInitializedOK(bool value);
  void SetLastError(std::int32_t code);
  void SetLastErrorMessage(const std::string& text);
  // Stores the error; a non-zero code is also posted once as an error
  // report. One that cannot be posted (the lock not had within its bound, no
  // room) is kept for the owner's Stop, the first kZoUnpostedReportsKept of
  // them; the rest are counted in one more report. Always false.
  bool SetError(std::int32_t code, const std::string& text);
  // Takes the reports SetError kept (code, text), oldest first.
  std::vector<std::pair<std::int32_t, std::string>> TakeUnpostedReports();
  bool ClearError();
  // SetError(-2, the system text of LastError).
  bool SetErrorFromSystem();

  // Opens the Control reader (signalling ControlEvent) and the Response writer.
  void AttachQueues(const std::string& pair_name, std::int32_t queue_size);
  const std::string& PairName() const { return pair_name_; }
  std::int32_t QueueSize() const { return queue_size_; }
  platform::ObjectHandle ControlEvent() const { return control_event_; }

  // A kind 1 message to the owner. Throws "ZoworkerPair: Failed to post
  // message into the Response queue. Reason: %d." when not posted.
  void SendToOwner(std::uint32_t msg_id, const std::string& data);
  // The same without raising: the post result.
  std::uint8_t TrySendToOwner(std::uint32_t msg_id, const std::string& data);

 protected:
  virtual void Cleanup() {}
  virtual bool Initialize() { return true; }
  virtual void Run() = 0;
  virtual void DispatchControl(std::uint32_t kind, std::uint32_t id, std::uint32_t reserved,
                               const std::string& data);
  // The base versions throw "ZoWorkerPair: Override the ProcessMessage method."
  virtual void ProcessMessage(std::uint32_t msg_id, const std::string& data);
  virtual void ProcessMessage(std::uint32_t msg_id, std::int32_t value);
  // buffer is a malloc'ed copy (nullptr for empty data), freed after the call
  // unless the handler takes it and sets it to nullptr.
  virtual void ProcessMessage(std::uint32_t msg_id, void*& buffer, std::int32_t length);

  // Reads the Control queue until it is empty; called by Run.
  void ProcessControlQueue();

  void Work() final;

 private:
  mutable std::mutex lock_;  // the critical section
  std::int32_t last_error_ = 0;
  std::string last_error_message_;
  bool initialized_ok_ = false;
  platform::ObjectHandle initialized_event_ = platform::kNullHandle;
  std::string pair_name_;
  std::int32_t queue_size_ = 0;
  platform::ObjectHandle control_event_ = platform::kNullHandle;
  std::unique_ptr<TZoMessageQueueReader> control_reader_;
  std::unique_ptr<TZoMessageQueueWriter> response_writer_;
  std::mutex response_write_lock_;  // the writer is one queue object
  std::vector<std::pair<std::int32_t, std::string>> unposted_reports_;  // under lock_
  std::size_t unposted_dropped_ = 0;                                    // under lock_
};

// The pump thread of event mode: calls the owner's ProcessResponses each
// time OnMessageEvent is set. Throws "TZoWorkerMessagePump.Create: owner =
// nil" / "...: owner.OnMessageEvent = 0".
class TZoWorkerMessagePump : public TNamedThread {
 public:
  explicit TZoWorkerMessagePump(TZoWorkerPairOwner* owner);
  ~TZoWorkerMessagePump() override;

 protected:
  void Work() override;

 private:
  TZoWorkerPairOwner* owner_;
};

// Posts one message into a queue known by name (it must exist); 1 when the
// queue's lock is not had within its bound. Retry: while there is no room,
// sleep 1 ms between attempts until posted, the queue's reader is gone or
// kZoPostRetryMs have passed (then 1).
std::uint8_t PostToNamedQueue(const std::string& queue_name, std::int32_t queue_size,
                              std::uint32_t kind, std::int32_t msg_id, const std::string& data,
                              bool retry);
std::uint8_t PostIntegerToNamedQueue(const std::string& queue_name, std::int32_t queue_size,
                                     std::int32_t msg_id, std::int32_t value, bool retry);

}  // namespace ostrel::concurrency
