/*
 * Attaches the single reader of a queue, runs its notifying thread and gives writers a check for a
 * live reader. Both the reader's Attach and the writer's IsReaderAlive hold the queue's
 * initialization mutex while they create and test the single-reader marker, so neither mistakes
 * the other's handle for a reader. The reader thread only relays the new-message event to the
 * signal event or the window; records are taken by GetRecord under the block's lock, as PostRecord
 * writes them.
 */
#include "concurrency/zo_message_queue_reader.h"

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_sync_error.h"
#include "concurrency/zo_token.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {
namespace {

// Holds a queue's initialization mutex for one scope; an abandoned mutex
// counts as held; a failed wait raises. Its holders keep it for a few steps
// only, so a holder that keeps it past kZoInitTimeoutMs is stuck (or lives on
// in another program for ever): the wait then raises instead of waiting on.
class InitializationLock {
 public:
  InitializationLock(platform::ObjectHandle mutex, const std::string& queue) : mutex_(mutex) {
    // kZoInitTimeoutMs bounds the wait; a time-out raises with the system text for a wait
    // time-out.
    const std::uint32_t result = platform::WaitForObject(mutex, kZoInitTimeoutMs);
    if (result == platform::kWaitTimeout) {
      throw EZoSync(ZoFormat("Timeout waiting on the initialization mutex of message queue %s. %s",
                             {queue, platform::SystemErrorMessage(platform::kErrorWaitTimeout)}));
    }
    // An abandoned mutex is still owned by this thread after the wait, so it counts as held like a
    // normal acquisition.
    if (result != platform::kWaitObject0 && result != platform::kWaitAbandoned0) {
      platform::ThrowLastPlatformError();
    }
  }
  ~InitializationLock() {
    platform::LastErrorKeeper keep;
    platform::ReleaseMutexObject(mutex_);
  }
  InitializationLock(const InitializationLock&) = delete;
  InitializationLock& operator=(const InitializationLock&) = delete;

 private:
  platform::ObjectHandle mutex_;
};

}  // namespace

TZoMessageQueueReaderThread::TZoMessageQueueReaderThread(platform::ObjectHandle new_message_event,
                                                         platform::ObjectHandle signal_event,
                                                         platform::WindowHandle window,
                                                         std::uint32_t message,
                                                         TZoMessageQueueReader* reader)
    : TNamedThread("TZoMessageQueueReaderThread"),
      new_message_event_(new_message_event),
      signal_event_(signal_event),
      message_(message),
      window_(window),
      reader_(reader) {
  // Auto-reset and initially clear; the fresh token name keeps other objects from opening it.
  stop_event_ = platform::CreateEventObject(false, false, TZoToken::NewTokenName());
  if (!stop_event_) platform::ThrowLastPlatformError();
  // Started last, once every member that Work reads is set.
  Start();
}

TZoMessageQueueReaderThread::~TZoMessageQueueReaderThread() {
  SignalStop();
  StopAndWait();
  // Closed only after the join, since Work waits on this event.
  CloseHandleAndZero(stop_event_);
}

void TZoMessageQueueReaderThread::SignalStop() {
  platform::LastErrorKeeper keep;
  platform::SetEventObject(stop_event_);
  Terminate();
}

void TZoMessageQueueReaderThread::Work() {
  for (;;) {
    // Ended by SignalStop of this process; an event has no holder to wait for.
    const std::uint32_t result =
        WaitForTwoHandles(new_message_event_, stop_event_, false, platform::kInfinite);
    // Work waits on the stop event, not TerminateEvent, so SignalStop is what ends it; a stop or a
    // failed wait both end the thread.
    if (result != platform::kWaitObject0) return;  // stop, or a failed wait
    if (signal_event_) platform::SetEventObject(signal_event_);
    if (window_) {
      platform::PostWindowMessage(window_, message_, reinterpret_cast<std::uintptr_t>(reader_), 0);
    }
  }
}

TZoMessageQueueReader::TZoMessageQueueReader(const std::string& name, std::uint32_t size,
                                             platform::ObjectHandle signal_event)
    : TZoMessageQueue(name, size), signal_event_(signal_event) {
  // Runs in this class's constructor, so the virtual Attach resolves here; a throw is undone by
  // Detach because the destructor will not run.
  AttachOrUndo();
}

TZoMessageQueueReader::TZoMessageQueueReader(const std::string& name, std::uint32_t size,
                                             platform::WindowHandle window, std::uint32_t message)
    : TZoMessageQueue(name, size), window_(window), message_(message) {
  AttachOrUndo();
}

TZoMessageQueueReader::~TZoMessageQueueReader() { Detach(); }

void TZoMessageQueueReader::AttachOrUndo() {
  try {
    Attach();
  } catch (...) {
    Detach();
    throw;
  }
}

void TZoMessageQueueReader::Attach() {
  {
    // The lock makes creating and testing the marker one step against other readers and
    // IsReaderAlive.
    InitializationLock lock(initialization_mutex_, Name());
    single_reader_mutex_ = ZoCreateMutex(false, SingleReaderMutexName());
    if (!single_reader_mutex_) platform::ThrowLastPlatformError();
    // The create call also succeeds on an existing mutex; already-exists means another reader
    // holds the marker open, so this handle is dropped.
    if (platform::GetLastErrorCode() == platform::kErrorAlreadyExists) {
      CloseHandleAndZero(single_reader_mutex_);
      throw EZoSync(ZoFormat("Another reader for message queue %s already exists", {Name()}));
    }
  }
  // Made after the lock is released; notifications start from here.
  reader_thread_ = std::make_unique<TZoMessageQueueReaderThread>(NewMessageEvent(), signal_event_,
                                                                 window_, message_, this);
}

void TZoMessageQueueReader::Detach() {
  // Also runs after a failed Attach, where there may be no thread yet.
  if (reader_thread_) {
    reader_thread_->SignalStop();
    // Work returns only once the stop event is set, so SignalStop must come before the wait.
    reader_thread_->WaitFor();
    reader_thread_.reset();
  }
  CloseHandleAndZero(single_reader_mutex_);
}

std::uint8_t TZoMessageQueueReader::GetRecord(std::uint32_t timeout_ms, ZoQueueRecord& record) {
  if (!memory_->AcquireMemory(true, timeout_ms)) return kZoQueueResultTimeout;
  std::uint8_t result;
  try {
    // remove is true, so the record is consumed; nothing is signalled.
    result = ReadRecord(true, record);
  } catch (...) {
    memory_->ReleaseMemory();
    throw;
  }
  memory_->ReleaseMemory();
  return result;
}

TZoMessageQueueWriter::TZoMessageQueueWriter(const std::string& name, std::uint32_t size)
    : TZoMessageQueue(name, size) {}

TZoMessageQueueWriter::~TZoMessageQueueWriter() = default;

bool TZoMessageQueueWriter::IsReaderAlive() {
  // Under the lock so a reader's Attach cannot take this short-lived handle for another reader.
  InitializationLock lock(initialization_mutex_, Name());
  platform::ObjectHandle marker = ZoCreateMutex(false, SingleReaderMutexName());
  // Already-exists means someone else holds the marker; if this call made it, closing the only
  // handle removes it again. A failed create reads as no reader.
  const bool alive = marker && platform::GetLastErrorCode() == platform::kErrorAlreadyExists;
  CloseHandleAndZero(marker);
  return alive;
}

}  // namespace ostrel::concurrency
