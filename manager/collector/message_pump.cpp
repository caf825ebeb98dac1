/*
 * Watches the thread's message-queue descriptor with a QSocketNotifier; each time it becomes
 * readable, `PumpNow` dispatches every waiting window message and passes any exception to the
 * callback rather than letting it leave the Qt slot.
 */
#include "manager/collector/message_pump.h"

#include <QSocketNotifier>
#include <stdexcept>

#include "platform/msgwin/msgwin.h"

namespace ostrel::manager {

MessagePump::MessagePump(std::function<void(const std::exception&)> on_exception)
    : on_exception_(std::move(on_exception)) {
  const int fd = platform::MessageQueueFd();
  if (fd < 0) throw std::runtime_error("MessagePump: the message queue has no descriptor");
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { PumpNow(); });
}

MessagePump::~MessagePump() = default;

void MessagePump::PumpNow() {
  // One message at a time, so a raising procedure loses nothing behind it.
  for (;;) {
    try {
      platform::WindowMessage msg;
      // The loop ends only when the queue is empty.
      if (!platform::PeekWindowMessage(msg)) return;
      // A quit message is dropped, not dispatched.
      if (msg.message == platform::kMsgQuit) continue;  // the Qt loop ends the program
      platform::DispatchWindowMessage(msg);
    } catch (const std::exception& e) {
      if (on_exception_) on_exception_(e);
    } catch (...) {
      // A non-standard exception reaches the callback as a `runtime_error` reading "Unknown
      // error".
      if (on_exception_) on_exception_(std::runtime_error("Unknown error"));
    }
  }
}

}  // namespace ostrel::manager
