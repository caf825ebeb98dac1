// TZoMessageQueueReader: the single reader of a queue, and its thread.
//
// At most one reader per queue name exists at a time (a second one raises
// EZoSync "Another reader for message queue %s already exists"). The reader
// thread waits for the new-message event and then sets the signal event
// (event mode) or posts `message` to the window with wparam = the reader and
// lparam = 0 (window mode); whoever is notified calls GetRecord until it
// returns 2. The thread never touches the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "concurrency/zo_message_queue.h"
#include "concurrency/zo_named_thread.h"
#include "platform/msgwin/message.h"

namespace ostrel::concurrency {

class TZoMessageQueueReader;

class TZoMessageQueueReaderThread : public TNamedThread {
 public:
  // Starts at once. The stop event is unnamed-in-effect: named with a fresh
  // token name so no other object can share it.
  TZoMessageQueueReaderThread(platform::ObjectHandle new_message_event,
                              platform::ObjectHandle signal_event, platform::WindowHandle window,
                              std::uint32_t message, TZoMessageQueueReader* reader);
  ~TZoMessageQueueReaderThread() override;

  // Sets the stop event and marks the thread terminated.
  void SignalStop();

 protected:
  void Work() override;

 private:
  platform::ObjectHandle new_message_event_;
  platform::ObjectHandle signal_event_;
  std::uint32_t message_;
  platform::WindowHandle window_;
  TZoMessageQueueReader* reader_;
  platform::ObjectHandle stop_event_ = platform::kNullHandle;
};

class TZoMessageQueueReader : public TZoMessageQueue {
 public:
  // Event mode: `signal_event` is set for every notification.
  TZoMessageQueueReader(const std::string& name, std::uint32_t size,
                        platform::ObjectHandle signal_event);
  // Window mode: `message` is posted to `window` for every notification.
  TZoMessageQueueReader(const std::string& name, std::uint32_t size, platform::WindowHandle window,
                        std::uint32_t message);
  ~TZoMessageQueueReader() override;

  // 0 a record was taken, 1 lock time-out, 2 empty, 3 damaged ring (reset).
  // Fields the record does not carry leave `record`'s values unchanged.
  std::uint8_t GetRecord(std::uint32_t timeout_ms, ZoQueueRecord& record);

 protected:
  void Attach() override;
  void Detach() override;

 private:
  void AttachOrUndo();

  platform::ObjectHandle signal_event_ = platform::kNullHandle;
  platform::WindowHandle window_ = platform::kNoWindow;
  std::unique_ptr<TZoMessageQueueReaderThread> reader_thread_;
  platform::ObjectHandle single_reader_mutex_ = platform::kNullHandle;
  std::uint32_t message_ = 0;
};

class TZoMessageQueueWriter : public TZoMessageQueue {
 public:
  TZoMessageQueueWriter(const std::string& name, std::uint32_t size);
  ~TZoMessageQueueWriter() override;

  // True while a reader of the queue exists; leaves no marker behind.
  bool IsReaderAlive();

 protected:
  void Attach() override {}
  void Detach() override {}
};

}  // namespace ostrel::concurrency
