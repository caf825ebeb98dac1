/*
 * Implements the worker pair: an owner that writes the Control queue and reads the Response queue
 * under one pair name, and a worker thread that opens the opposite ends and runs Initialize, Run
 * and Cleanup. Start makes the queues, then the worker, attaches the worker's queues and blocks
 * until the worker reports on Initialize, so its result is known when Start returns. DrainQueue
 * empties either queue for ProcessResponses and ProcessControlQueue, and RetryPost backs both Post
 * and PostToNamedQueue. Stop ends the worker first, then drains the Response queue and replays the
 * reports the worker kept unposted, raising the first handler exception only after everything is
 * released.
 */
#include "concurrency/zo_worker_pair.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_token.h"
#include "platform/kernel/last_error.h"

namespace ostrel::concurrency {
namespace {

// The mask of a record with all four fields; every post writes it and every read requires exactly
// it.
constexpr std::uint8_t kAllFields = 15;

std::string MessageOf(const std::exception& e) { return e.what(); }

// Reads `reader` until it is empty, dispatching every record even when a
// dispatch raises; the first exception is raised again at the end.
template <typename Dispatch>
void DrainQueue(TZoMessageQueueReader& reader, const char* timeout_text, const char* format_text,
                Dispatch&& dispatch) {
  // Only the first failure is kept; later handler exceptions and queue errors are dropped once one
  // is held.
  std::exception_ptr first;
  for (;;) {
    ZoQueueRecord record;
    std::uint8_t r = reader.GetRecord(kZoQueueLockTimeoutMs, record);
    // A record read whole but without all four fields counts as malformed: it becomes a format
    // error and reading goes on.
    if (r == kZoQueueResultDone && record.flags != kAllFields) r = kZoQueueResultFormat;
    if (r == kZoQueueResultDone) {
      try {
        dispatch(record);
      } catch (...) {
        // The loop goes on after a raising handler; e.g. with three records where the second
        // raises, the third is still dispatched, then the second's exception is raised again.
        if (!first) first = std::current_exception();
      }
      continue;
    }
    // On a read, NoRoom means nothing is left; this is the only exit without an error.
    if (r == kZoQueueResultNoRoom) break;  // empty
    if (!first) {
      first = std::make_exception_ptr(
          std::runtime_error(r == kZoQueueResultTimeout ? timeout_text : format_text));
    }
    // A lock timeout ends the drain, since waiting again would meet the same stuck holder; a
    // format error does not.
    if (r == kZoQueueResultTimeout) break;
    // A bad record (the ring is reset): read on, there may be newer records.
  }
  if (first) std::rethrow_exception(first);
}

// A lock not had within its bound is not waited on again: its holder is stuck.
std::uint8_t RetryPost(TZoMessageQueue& queue, std::uint32_t kind, std::int32_t msg_id,
                       const std::string& data, bool retry, const std::function<bool()>& go_on) {
  // Each attempt posts a full-mask record with Reserved 0; the id is cast to unsigned, keeping the
  // bit pattern of a negative id.
  auto post = [&] {
    return queue.PostRecord(kZoQueueLockTimeoutMs, kAllFields, kind,
                            static_cast<std::uint32_t>(msg_id), 0, data);
  };
  std::uint8_t r = post();
  // A lock timeout is never retried, and without retry the queue's own result comes back
  // unchanged; only a post that found no room reaches the loop.
  if (r == kZoPosted || r == kZoQueueResultTimeout || !retry) return r;
  // The deadline is on the steady clock, so changes to the wall clock cannot stretch or cut the
  // kZoPostRetryMs window.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kZoPostRetryMs);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r = post();
  } while (r != kZoPosted && r != kZoQueueResultTimeout && go_on() &&
           std::chrono::steady_clock::now() < deadline);
  // Every exit other than success, whether a lock timeout in the loop, go_on turning false or the
  // deadline, comes back as kZoPostLockTimedOut.
  return r == kZoPosted ? r : kZoPostLockTimedOut;
}

}  // namespace

// Byte i holds bits 8*i to 8*i+7, low byte first; e.g. 0x01020304 gives the bytes 04 03 02 01, and
// -1 gives four 0xFF bytes.
std::string ZoIntegerBytes(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

std::int32_t ZoIntegerFromBytes(const std::string& data) {
  // Data of any other length, the empty string included, decodes as 0, so a short record is never
  // read past its end.
  if (data.size() != 4) return 0;
  std::uint32_t v = 0;
  // Each char is widened through unsigned char so bytes above 0x7F do not sign-extend into the
  // higher bits.
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------- owner

TZoWorkerPairOwner::TZoWorkerPairOwner() = default;

TZoWorkerPairOwner::~TZoWorkerPairOwner() {
  try {
    Stop();
  } catch (...) {
    // Handlers' exceptions cannot leave a destructor.
  }
}

void TZoWorkerPairOwner::SetQueueSize(std::int32_t value) {
  // Start reads the size to create both queues and hands it to the worker, so a change while
  // active would no longer match the queues in use.
  if (IsActive()) {
    throw std::runtime_error("ZoWorkerPair: queue size can only be set when worker is not active.");
  }
  queue_size_ = value;
}

bool TZoWorkerPairOwner::IsActive() const { return active_.load(); }

bool TZoWorkerPairOwner::Start(const std::string& thread_name, WorkerFactory factory) {
  // starting_ is raised for the whole call and cleared on every exit; DoError checks it, so
  // reports drained by the cleanup Stop of a failed Start never reach OnError.
  struct StartingFlag {
    bool& flag;
    explicit StartingFlag(bool& f) : flag(f) { flag = true; }
    ~StartingFlag() { flag = false; }
  } starting(starting_);

  bool ok = false;
  try {
    pair_name_ = TZoToken::NewTokenName(kZoWorkerPairPrefix);
    const auto size = static_cast<std::uint32_t>(queue_size_);
    // Event mode: the Response reader signals OnMessageEvent. Otherwise a hidden window is made
    // first so the reader can send it kZoResponseNotification, which WndProc turns into a drain on
    // this thread.
    if (OnMessageEvent != platform::kNullHandle) {
      response_reader_ =
          std::make_unique<TZoMessageQueueReader>(pair_name_ + "/Response", size, OnMessageEvent);
    } else {
      window_ = platform::CreateMessageWindow(
          [this](platform::WindowMessage& msg) { return WndProc(msg); });
      response_reader_ = std::make_unique<TZoMessageQueueReader>(pair_name_ + "/Response", size,
                                                                 window_, kZoResponseNotification);
    }
    // The Control writer exists before the worker attaches its reader to the same name.
    control_writer_ = std::make_unique<TZoMessageQueueWriter>(pair_name_ + "/Control", size);
    {
      // worker_ and active_ are set under post_lock_, the lock Post takes, so a concurrent Post
      // sees either no worker or an active one.
      std::lock_guard guard(post_lock_);
      worker_ = factory(thread_name);
      if (!worker_) throw std::runtime_error("ZoWorkerPair: no worker was created");
      active_.store(true);
    }
    // Attached before worker_->Start, so Initialize and Run find both queues in place.
    worker_->AttachQueues(pair_name_, queue_size_);
    // The pump's constructor throws when OnMessageEvent is unset; that lands in the catch below
    // and fails Start.
    if (UseMessagePump) pump_ = std::make_unique<TZoWorkerMessagePump>(this);
    if (OnWorkerCreated) OnWorkerCreated(*this, *worker_);
    BeforeResume();
    worker_->Start();
    // Initialize has returned (or the body ended) once either event is set;
    // both are this process's unnamed events, which no other program can reach.
    const platform::ObjectHandle events[] = {worker_->InitializedEvent(),
                                             worker_->TerminatedEvent()};
    // A wait for any one of the two; Work sets the initialized event after Initialize returns or
    // raises, and the terminated event covers a body that ended.
    platform::WaitForObjects(events, false, platform::kInfinite);
    ok = worker_->InitializedOK();
    if (!ok) {
      // The worker's code is copied, or -1 when it left 0, and its message, or the fatal exception
      // text when the message is empty.
      const std::string text = worker_->LastErrorMessage();
      SetError(worker_->LastError() != 0 ? worker_->LastError() : -1,
               text.empty() && !worker_->FatalExceptionMessage().empty()
                   ? worker_->FatalExceptionMessage()
                   : text);
    }
  } catch (const std::exception& e) {
    // Any exception while making queues, window, worker or pump fails Start with code -1 and its
    // text instead of escaping.
    SetError(-1, MessageOf(e));
    ok = false;
  }
  if (!ok) {
    try {
      // The partial state is cleaned through Stop; starting_ is still set, so a failure comes back
      // only as false.
      Stop();
    } catch (...) {
      // Reports read while starting are not raised (LastError carries them).
    }
  }
  return ok;
}

bool TZoWorkerPairOwner::Stop() {
  // The pump goes first: its destructor stops and joins its thread, so no pump drain runs beside
  // the drain below.
  pump_.reset();
  std::exception_ptr first;
  std::unique_ptr<TZoWorkerPairThread> worker;
  std::vector<std::pair<std::int32_t, std::string>> unposted;
  if (worker_) {
    // Terminate comes before taking post_lock_: a Post retrying under that lock sees Terminated()
    // through go_on and leaves, so the lock can be had.
    worker_->Terminate();  // ends a Post retrying under the post lock
    std::lock_guard guard(post_lock_);
    active_.store(false);
    // From here Post finds no worker and throws, and a second Stop finds nothing to stop.
    worker = std::move(worker_);
  }
  if (worker) {
    // Once the thread has ended no report can be posted or kept any more, so TakeUnpostedReports
    // gets the full list.
    worker->StopAndWait();
    unposted = worker->TakeUnpostedReports();
    worker.reset();
  }
  // Nothing writes any more: read what the worker left, the last reports included.
  if (response_reader_) {
    try {
      ProcessResponses();
    } catch (...) {
      // Kept and raised only after the window and queues are released.
      first = std::current_exception();
    }
  }
  // Reports the worker could not post reach DoError after those it did post, oldest first, the
  // dropped count last as code -1.
  for (const auto& [code, text] : unposted) {
    try {
      DoError(code, text);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (window_ != platform::kNoWindow) {
    platform::DestroyMessageWindow(window_);  // drops the notifications already handled
    window_ = platform::kNoWindow;
  }
  // Released last: the Response reader after its final drain, the Control writer under post_lock_
  // so no Post is using it.
  ReleaseQueues();
  if (first) std::rethrow_exception(first);
  return true;
}

void TZoWorkerPairOwner::ReleaseQueues() {
  response_reader_.reset();
  std::lock_guard guard(post_lock_);
  control_writer_.reset();
}

std::uint8_t TZoWorkerPairOwner::Post(std::uint32_t kind, std::int32_t msg_id,
                                      const std::string& data, bool retry) {
  std::lock_guard guard(post_lock_);
  // Stop clears active_ and worker_, and ReleaseQueues the writer, under this same lock.
  if (!active_.load() || !worker_ || !control_writer_) {
    throw std::runtime_error("ZoWorkerPair: Cannot post to thread because it is not active");
  }
  TZoWorkerPairThread* worker = worker_.get();
  // go_on holds the raw worker pointer; it stays valid because Stop cannot move the worker out
  // while this Post holds post_lock_.
  return RetryPost(*control_writer_, kind, msg_id, data, retry,
                   [worker] { return !worker->Terminated(); });
}

std::uint8_t TZoWorkerPairOwner::SendString(std::int32_t msg_id, const std::string& data,
                                            bool retry) {
  return Post(kZoKindString, msg_id, data, retry);
}

std::uint8_t TZoWorkerPairOwner::SendInteger(std::int32_t msg_id, std::int32_t value, bool retry) {
  // The value travels as its 4 little-endian bytes, decoded by the worker's DispatchControl.
  return Post(kZoKindInteger, msg_id, ZoIntegerBytes(value), retry);
}

void TZoWorkerPairOwner::ProcessResponses() {
  // The lock is recursive, so a handler calling ProcessResponses on the same thread re-enters;
  // drains from the pump, the window or Stop on other threads wait their turn.
  std::lock_guard guard(response_lock_);
  if (!response_reader_) return;
  DrainQueue(*response_reader_, "ZoWorkerPair: Unexpected timeout in the Response queue.",
             "ZoWorkerPair: Unexpected message format in the Response queue.",
             [this](const ZoQueueRecord& record) {
               DispatchResponse(record.kind, record.id, record.reserved, record.data);
             });
}

void TZoWorkerPairOwner::DispatchResponse(std::uint32_t kind, std::uint32_t id, std::uint32_t,
                                          const std::string& data) {
  if (kind == kZoKindBuffer) {
    // The unsigned Id is cast back to the signed code SetError posted, so -1 and -2 arrive
    // unchanged.
    DoError(static_cast<std::int32_t>(id), data);
  } else if (kind == kZoKindString) {
    DoMessage(id, data);
  }
}

void TZoWorkerPairOwner::DoError(std::int32_t code, const std::string& text) {
  if (OnError && !starting_) OnError(*this, code, text);
}

void TZoWorkerPairOwner::DoMessage(std::uint32_t id, const std::string& data) {
  if (OnMessage) OnMessage(*this, id, data);
}

std::intptr_t TZoWorkerPairOwner::WndProc(platform::WindowMessage& message) {
  // A notification only says records are waiting; one drain reads all present, so a later
  // notification may find the queue empty.
  if (message.message == kZoResponseNotification) {
    ProcessResponses();
    return 0;
  }
  return platform::DefaultWindowProc(message);
}

// ---------------------------------------------------------------- worker

TZoWorkerPairThread::TZoWorkerPairThread(const std::string& thread_name)
    : TNamedThread(thread_name),
      initialized_event_(platform::CreateEventObject(false, false, "")),
      control_event_(platform::CreateEventObject(false, false, "")) {}

// The thread is stopped before its queues and events are released, so its body has ended before
// they go.
TZoWorkerPairThread::~TZoWorkerPairThread() {
  StopAndWait();
  control_reader_.reset();
  response_writer_.reset();
  CloseHandleAndZero(initialized_event_);
  CloseHandleAndZero(control_event_);
}

std::int32_t TZoWorkerPairThread::LastError() const {
  std::lock_guard guard(lock_);
  return last_error_;
}

std::string TZoWorkerPairThread::LastErrorMessage() const {
  std::lock_guard guard(lock_);
  return last_error_message_;
}

bool TZoWorkerPairThread::InitializedOK() const {
  std::lock_guard guard(lock_);
  return initialized_ok_;
}

platform::ObjectHandle TZoWorkerPairThread::InitializedEvent() const {
  std::lock_guard guard(lock_);
  return initialized_event_;
}

void TZoWorkerPairThread::SetInitializedOK(bool value) {
  std::lock_guard guard(lock_);
  initialized_ok_ = value;
}

void TZoWorkerPairThread::SetLastError(std::int32_t code) {
  std::lock_guard guard(lock_);
  last_error_ = code;
}

void TZoWorkerPairThread::SetLastErrorMessage(const std::string& text) {
  std::lock_guard guard(lock_);
  last_error_message_ = text;
}

bool TZoWorkerPairThread::SetError(std::int32_t code, const std::string& text) {
  SetLastError(code);
  SetLastErrorMessage(text);
  // Code 0 only stores the error and posts nothing, which is how ClearError resets it.
  if (code == 0) return false;
  // Starts as not posted, so a missing writer and a raising post both fall into the keep branch.
  std::uint8_t posted = kZoPostLockTimedOut;
  {
    // Serialises this post with TrySendToOwner and AttachQueues on the single writer.
    std::lock_guard guard(response_write_lock_);
    if (response_writer_) {
      try {
        posted = response_writer_->PostRecord(kZoQueueLockTimeoutMs, kAllFields, kZoKindBuffer,
                                              static_cast<std::uint32_t>(code), 0, text);
      } catch (...) {
        // Kept below like any report that was not posted.
      }
    }
  }
  if (posted != kZoPosted) {
    std::lock_guard guard(lock_);
    // E.g. with 64 already kept, a 65th and 66th report only raise the count to 2, which
    // TakeUnpostedReports turns into one more report.
    if (unposted_reports_.size() < kZoUnpostedReportsKept) {
      try {
        unposted_reports_.emplace_back(code, text);
      } catch (...) {
        ++unposted_dropped_;  // no memory for it: counted
      }
    } else {
      ++unposted_dropped_;
    }
  }
  return false;
}

std::vector<std::pair<std::int32_t, std::string>> TZoWorkerPairThread::TakeUnpostedReports() {
  std::lock_guard guard(lock_);
  std::vector<std::pair<std::int32_t, std::string>> reports = std::move(unposted_reports_);
  // A moved-from vector is valid but unspecified; clear makes it empty for later reports.
  unposted_reports_.clear();
  if (unposted_dropped_ > 0) {
    reports.emplace_back(-1, ZoFormat("ZoWorkerPair: %d more error reports could not be posted.",
                                      {static_cast<std::int64_t>(unposted_dropped_)}));
    unposted_dropped_ = 0;
  }
  return reports;
}

bool TZoWorkerPairThread::ClearError() {
  SetError(0, "");
  return true;
}

bool TZoWorkerPairThread::SetErrorFromSystem() {
  // The system text is for the previous LastError, read before SetError overwrites it with -2.
  return SetError(-2, platform::SystemErrorMessage(static_cast<std::uint32_t>(LastError())));
}

void TZoWorkerPairThread::AttachQueues(const std::string& pair_name, std::int32_t queue_size) {
  pair_name_ = pair_name;
  queue_size_ = queue_size;
  const auto size = static_cast<std::uint32_t>(queue_size);
  control_reader_ =
      std::make_unique<TZoMessageQueueReader>(pair_name + "/Control", size, control_event_);
  std::lock_guard guard(response_write_lock_);
  response_writer_ = std::make_unique<TZoMessageQueueWriter>(pair_name + "/Response", size);
}

std::uint8_t TZoWorkerPairThread::TrySendToOwner(std::uint32_t msg_id, const std::string& data) {
  std::lock_guard guard(response_write_lock_);
  // Without a writer, before AttachQueues, the result is 1, as for a lock timeout.
  if (!response_writer_) return kZoPostLockTimedOut;
  try {
    return response_writer_->PostRecord(kZoQueueLockTimeoutMs, kAllFields, kZoKindString, msg_id, 0,
                                        data);
  } catch (...) {
    // A raising post also maps to 1, so this method never raises.
    return kZoPostLockTimedOut;
  }
}

void TZoWorkerPairThread::SendToOwner(std::uint32_t msg_id, const std::string& data) {
  const std::uint8_t r = TrySendToOwner(msg_id, data);
  if (r != kZoPosted) {
    throw std::runtime_error(ZoFormat(
        "ZoworkerPair: Failed to post message into the Response queue. Reason: %d.", {int{r}}));
  }
}

void TZoWorkerPairThread::DispatchControl(std::uint32_t kind, std::uint32_t id, std::uint32_t,
                                          const std::string& data) {
  switch (kind) {
    case kZoKindString:
      ProcessMessage(id, data);
      break;
    case kZoKindBuffer: {
      void* buffer = nullptr;
      if (!data.empty()) {
        // A failed malloc raises std::bad_alloc, which DrainQueue keeps like a handler's
        // exception.
        buffer = std::malloc(data.size());
        if (buffer == nullptr) throw std::bad_alloc();
        std::memcpy(buffer, data.data(), data.size());
      }
      try {
        ProcessMessage(id, buffer, static_cast<std::int32_t>(data.size()));
      } catch (...) {
        // Freed on the raising path too, before the exception goes on to DrainQueue.
        FreeMemAndClear(buffer);
        throw;
      }
      FreeMemAndClear(buffer);
      break;
    }
    case kZoKindInteger:
      ProcessMessage(id, ZoIntegerFromBytes(data));
      break;
    default:
      // DrainQueue keeps this as its first error and still dispatches the records after it.
      throw std::runtime_error("ZoWorkerThread: Unexpected message ID in the Control queue.");
  }
}

void TZoWorkerPairThread::ProcessMessage(std::uint32_t, const std::string&) {
  throw std::runtime_error("ZoWorkerPair: Override the ProcessMessage method.");
}

void TZoWorkerPairThread::ProcessMessage(std::uint32_t, std::int32_t) {
  throw std::runtime_error("ZoWorkerPair: Override the ProcessMessage method.");
}

void TZoWorkerPairThread::ProcessMessage(std::uint32_t, void*&, std::int32_t) {
  throw std::runtime_error("ZoWorkerPair: Override the ProcessMessage method.");
}

void TZoWorkerPairThread::ProcessControlQueue() {
  if (!control_reader_) return;
  DrainQueue(*control_reader_, "ZoWorkerPair: Unexpected timeout in the Control queue.",
             "ZoWorkerPair: Unexpected message format in the Control queue.",
             [this](const ZoQueueRecord& record) {
               DispatchControl(record.kind, record.id, record.reserved, record.data);
             });
}

void TZoWorkerPairThread::Work() {
  // Every failure of the thread is stored and posted with code -1.
  auto fail = [this](const std::string& text) { SetError(-1, text); };
  bool ok = false;
  try {
    ok = Initialize();
  } catch (const std::exception& e) {
    fail(MessageOf(e));
  } catch (...) {
    fail("ZoWorkerPair: Initialize raised an unknown exception.");
  }
  // Stored before the event is set, so Start reads the final result once its wait returns.
  SetInitializedOK(ok);
  {
    platform::LastErrorKeeper keep;
    platform::SetEventObject(InitializedEvent());
  }
  try {
    if (ok) {
      try {
        Run();
      } catch (...) {
        // Cleanup runs whether Run returns or raises; Run's exception is then stored as the
        // worker's error.
        Cleanup();
        throw;
      }
      Cleanup();
    } else {
      // After a failed Initialize, Run is skipped but the thread stays until Stop, so Cleanup
      // still runs and the error is left for Start to read.
      platform::WaitForObject(TerminateEvent(), platform::kInfinite);  // set by the owner's Stop
      Cleanup();
    }
  } catch (const std::exception& e) {
    fail(MessageOf(e));
  } catch (...) {
    fail("ZoWorkerPair: the worker raised an unknown exception.");
  }
}

// ---------------------------------------------------------------- pump

TZoWorkerMessagePump::TZoWorkerMessagePump(TZoWorkerPairOwner* owner)
    : TNamedThread("TZoWorker message pump"), owner_(owner) {
  if (owner == nullptr) throw std::runtime_error("TZoWorkerMessagePump.Create: owner = nil");
  if (owner->OnMessageEvent == platform::kNullHandle) {
    throw std::runtime_error("TZoWorkerMessagePump.Create: owner.OnMessageEvent = 0");
  }
  // The thread starts from the constructor, so every pump that exists is running.
  Start();
}

TZoWorkerMessagePump::~TZoWorkerMessagePump() { StopAndWait(); }

void TZoWorkerMessagePump::Work() {
  for (;;) {
    // Ended by this process: the pump's destructor sets TerminateEvent.
    const std::uint32_t r =
        WaitForTwoHandles(TerminateEvent(), owner_->OnMessageEvent, false, platform::kInfinite);
    // Any result other than OnMessageEvent, the terminate event or a failed wait, ends the pump.
    if (r != platform::kWaitObject0 + 1) return;
    try {
      owner_->ProcessResponses();
    } catch (...) {
      // A handler's failure must not end the pump.
    }
  }
}

// ---------------------------------------------------------------- named queues

std::uint8_t PostToNamedQueue(const std::string& queue_name, std::int32_t queue_size,
                              std::uint32_t kind, std::int32_t msg_id, const std::string& data,
                              bool retry) {
  // Only an existing queue: holding its block open keeps it from vanishing
  // (and being made anew, unread) while the writer opens it.
  platform::ObjectHandle probe = platform::OpenNamedObject(queue_name + "$MessageQueueShm");
  // A queue that does not exist is not created here; the result is 1.
  if (probe == platform::kNullHandle) return kZoPostLockTimedOut;
  struct Closer {
    platform::ObjectHandle& h;
    ~Closer() { CloseHandleAndZero(h); }
  } closer{probe};
  TZoMessageQueueWriter writer(queue_name, static_cast<std::uint32_t>(queue_size));
  if (!writer.IsReaderAlive()) return kZoPostLockTimedOut;  // nobody would read it
  // Retrying stops as soon as the reader is gone, since nobody would free room.
  return RetryPost(writer, kind, msg_id, data, retry, [&writer] { return writer.IsReaderAlive(); });
}

std::uint8_t PostIntegerToNamedQueue(const std::string& queue_name, std::int32_t queue_size,
                                     std::int32_t msg_id, std::int32_t value, bool retry) {
  return PostToNamedQueue(queue_name, queue_size, kZoKindInteger, msg_id, ZoIntegerBytes(value),
                          retry);
}

}  // namespace ostrel::concurrency
