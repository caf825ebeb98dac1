// Serves the main thread's message windows from the Qt event loop.
//
// The pool's done and error reports (and anything else posted to a message
// window of this thread) are dispatched whenever the thread's message queue
// holds something: its readiness descriptor sits on a QSocketNotifier. An
// exception from a window procedure goes to `on_exception`, never into Qt.
// Create and destroy on the main thread.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ostrel::manager {

class MessagePump final : public QObject {
  Q_OBJECT
 public:
  explicit MessagePump(std::function<void(const std::exception&)> on_exception);
  ~MessagePump() override;

  // Dispatches what waits now (also called by waits that keep serving).
  void PumpNow();

 private:
  std::function<void(const std::exception&)> on_exception_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ostrel::manager
