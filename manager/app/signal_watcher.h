// SIGTERM, SIGINT and SIGHUP as a call on the main thread.
//
// While an object lives, the signals are caught and written to a pipe that
// a QSocketNotifier watches; OnSignal then runs on the thread that made the
// object. The previous dispositions come back when it goes, except after a
// SIGTERM or SIGINT: the program is then ending on their word, and both stay
// ignored, so a repeat (Ctrl+C pressed twice) never cuts that end short.
// One at a time.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ostrel::manager {

class SignalWatcher final : public QObject {
  Q_OBJECT
 public:
  explicit SignalWatcher(std::function<void(int signal)> on_signal);
  ~SignalWatcher() override;

 private:
  std::function<void(int)> on_signal_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ostrel::manager
