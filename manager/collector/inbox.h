// The main window's inbox: what intake and pool threads hand the window.
//
// Post*() work from any thread, never wait for the main thread and only
// hold a short lock. The first post after a drain wakes the main thread's
// event loop once (an eventfd on a QSocketNotifier, so nothing but our own
// lock carries data between threads), which drains kDrainDelayMs later;
// every post until then joins the same batch, so a flood costs one wake and
// one hand-over per few milliseconds, not one per message. The sink gets each batch on the main
// thread, rows and alarm rows in the order each thread posted them. At most `max_pending` rows (and
// as many alarm rows) wait at once: beyond that the oldest waiting ones are dropped and counted,
// which only the screen can miss (the backup and the alarms have them all), so a flood keeps memory
// flat.
#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manager/seams/message_boxes.h"
#include "service/intake.h"

class QSocketNotifier;

namespace ostrel::manager {

struct AlarmRow {
  std::int32_t ID = 0;
  std::string TimeStamp, AlarmText, MethodName, Person;
};

struct BoxRequest {
  BoxKind Kind = BoxKind::kError;
  std::string Text;
};

// Alarms refused before any item was made, by channel (service::AlarmChannel).
using RefusedCounts = std::array<std::uint64_t, 6>;

struct InboxBatch {
  std::deque<service::IntakeRow> Rows;
  std::deque<AlarmRow> Alarms;
  std::vector<BoxRequest> Boxes;
  std::uint64_t DroppedRows = 0;
  std::uint64_t DroppedAlarms = 0;
  RefusedCounts Refused{};
  bool Empty() const {
    return Rows.empty() && Alarms.empty() && Boxes.empty() &&
           std::all_of(Refused.begin(), Refused.end(), [](std::uint64_t n) { return n == 0; });
  }
};

class MainThreadInbox final : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(InboxBatch& batch)>;
  static constexpr int kDrainDelayMs = 10;

  // Lives on the main thread (the thread that creates it).
  explicit MainThreadInbox(Sink sink, std::size_t max_pending = 100000);
  ~MainThreadInbox() override;

  void PostRow(service::IntakeRow row);
  void PostAlarms(std::vector<AlarmRow> rows);
  // One more refused alarm of each channel index in `channels`.
  void PostRefused(const std::vector<int>& channels);
  void PostBox(BoxKind kind, std::string text);

  // Main thread: hands what is waiting to the sink now.
  void DrainNow();
  // Main thread: hands only the waiting alarm rows to the sink now (the
  // syslog rows keep their batch); costs one atomic load when none wait.
  void DrainAlarmsNow();
  // Batches handed to the sink so far (for tests and benchmarks).
  std::uint64_t Batches() const { return batches_; }

 private:
  void QueueDrainLocked();

  Sink sink_;
  int wake_fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer drain_timer_;
  const std::size_t max_pending_;
  std::mutex mu_;
  InboxBatch pending_;
  bool drain_queued_ = false;
  std::atomic<bool> alarms_waiting_{false};  // written under mu_
  std::uint64_t batches_ = 0;
};

}  // namespace ostrel::manager
