// TManagerCollector: the collector inside the main window.
//
// Owns what the window listens and alarms with: the UDP syslog server, the
// TCP syslog server, the program's SNMP agent and the alarm pool. The intake
// and the channel walk are the collector module's own (service/intake.h,
// service/alarm_channels.h), bound through their hooks; what they hand the
// window goes to the main-thread inbox: one syslog row per message, one alarm
// row per scheduled item, and ERR00402 as a box.
//
// Ordering: an alarm's row is posted under the same lock as its scheduling,
// and the done handler drains the inbox's alarm rows before it looks for the
// row (taking that lock first when the item is newer than every posted row),
// so a completion never arrives before its row.
//
// The pool's backlog is bounded here too: while the pool holds more items
// than NoConcurrentAlarm running, NoQueuingAlarm waiting and
// kCompletionsBehind done ones not yet handed to the main thread, a
// message's alarms are refused at once, without items ("Execution queue is
// too long.", counted per channel in the inbox and folded in the log): the
// pool would refuse them as well, and neither its memory nor the main
// thread's next batch of completions grows with the offered rate.
//
// The open-file limit is split between the TCP connections, the files and
// listeners, and the running alarms (service/descriptor_split.h) when the
// receivers start, and again as soon as NoConcurrentAlarm, the enabled
// channels or the limit change: a message's alarms follow the settings they
// are scheduled with, the tick the current ones and the limit.
//
// A storm of identical failure lines (refusals above all) reaches the system
// log as a few lines a second per text and one count of the rest, "<line>
// and N more like it in the last second.". Every kTickMs the main thread
// applies a changed NoConcurrentAlarm, NoQueuingAlarm or QueningSecond to
// the running pool (the options' Apply publishes them), writes the folded
// counts whose second has ended (its own, the fan-out's refusals, the
// intake's time-outs), and, once a storm of completions has been quiet for a second,
// hands the freed heap back to the system.
//
// Threads: the intake runs on the UDP listener thread and the TCP connection
// threads and never waits for the main thread; everything else is called on
// the main thread, which also receives the pool's reports (served by its
// message pump).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QTimer>
#include <vector>

#include "foundation/line_folder.h"
#include "foundation/settings.h"
#include "manager/collector/inbox.h"
#include "platform/tcpserver/tcp_server.h"
#include "service/alarm_fan_out.h"
#include "service/descriptor_split.h"
#include "service/intake.h"
#include "snmp/sa_snmp_agent.h"
#include "syslog/udp_server.h"

namespace ostrel::concurrency {
class TZoThreadPoolManager;
class TZoTPWorkItem;
}  // namespace ostrel::concurrency

namespace ostrel::manager {

class TManagerCollector {
 public:
  // The SNMP agent is made here; when the trap engine is missing, `on_error`
  // hears why and the collector runs without it. `stop_wait_ms` bounds each
  // wait for cancelled alarms at the end.
  TManagerCollector(MainThreadInbox& inbox, std::string bind_address,
                    const std::function<void(const std::exception&)>& on_error,
                    std::uint32_t stop_wait_ms = service::kStopWaitMs);
  ~TManagerCollector();  // FreePool(), after stopping both receivers
  TManagerCollector(const TManagerCollector&) = delete;
  TManagerCollector& operator=(const TManagerCollector&) = delete;

  // Makes the pool once (later calls only set the limits again) with the
  // limits of the [Alarming] settings and its own wait at destruction bound
  // by the stop wait; its reports go to `on_done` (after the failure line is
  // logged) and to the log.
  void EnsurePool(std::function<void(concurrency::TZoTPWorkItem&)> on_done);
  // The tick's work now: a changed limit goes to the pool, folded log counts
  // that have ended are written.
  void Tick();
  static constexpr int kTickMs = 250;
  static constexpr std::int64_t kCompletionsBehind = 2000;
  // How many items the pool may hold before alarms are refused at intake.
  static std::int64_t OutstandingBound(const foundation::Settings& s);
  concurrency::TZoThreadPoolManager* Pool() const { return pool_.get(); }
  int PoolsCreated() const { return pools_created_; }
  // The last derivation of the descriptor split.
  service::TcpBudget DescriptorBudget() const { return split_.Budget(); }

  // Starts the enabled receivers from the current settings, whole or not at
  // all (service/listeners.h): raises service::EListenerStart naming the
  // listener and its port, with nothing this call opened left open. An
  // active receiver stays as it is. Returns the lines naming the ports the
  // system chose for port 0 settings.
  std::vector<std::string> StartReceivers();
  void StopUdp();
  // False when a connection thread did not end within the stop time-out.
  bool StopTcp();

  // Cancels what runs, serves the main thread until nothing is outstanding
  // (calling `serve` between looks, e.g. to paint) or the stop wait has
  // passed, then frees the pool. Items still running then (nothing a cancel
  // can interrupt) are logged and left to their threads: the pool waits no
  // longer for them, and the SNMP agent they may use is kept to the end of
  // the process. `deadline` ends the wait sooner when the caller has already
  // waited for the alarms (the close handler); by default it is the stop wait
  // from now. Then every folded count is written (before the program's
  // last line).
  void FreePool(const std::function<void()>& serve = {},
                std::optional<std::chrono::steady_clock::time_point> deadline = {});

  // The receivers' handlers, bound by name as in the service: each hands
  // over to the intake (UDP listener thread, one thread per TCP connection).
  // Connect and Disconnect do nothing; Exception ends the connection.
  void IdSyslogServerSyslog(syslog::TIdSyslogServer& sender, syslog::TIdSysLogMessage& message,
                            const syslog::TIdSocketHandle& binding);
  void IdTCPSysLogServerExecute(platform::TcpConnection& connection);
  void IdTCPSysLogServerConnect(platform::TcpConnection&) {}
  void IdTCPSysLogServerDisconnect(platform::TcpConnection&) {}
  void IdTCPSysLogServerException(platform::TcpConnection& connection, const std::exception& e);

  syslog::TIdSyslogServer IdSyslogServer;
  platform::TIdTCPServer IdTCPSysLogServer;
  std::unique_ptr<snmp::TsaSNMPAgent> SNMPAgent;

 private:
  void SendAlarms(const std::string& source, const std::string& time, const std::string& text);
  void ApplyLimits(const foundation::Settings& s);
  void RefuseAtIntake(const foundation::Settings& s, const std::string& source);
  void LogDone(concurrency::TZoTPWorkItem& item);
  void WriteFolded(const std::vector<foundation::LineFolder::Folded>& ended);
  void FlushAllFolded();

  struct Limits {
    std::int32_t pooled = 0, queue = 0, queued_seconds = 0;
    bool operator==(const Limits&) const = default;
  };

  MainThreadInbox& inbox_;
  service::TDescriptorSplit split_{IdTCPSysLogServer};
  service::TSyslogIntake intake_;
  service::TIntakeBatch udp_batch_;  // the UDP listener thread's; written at each batch end
  const std::uint32_t stop_wait_ms_;
  std::mutex schedule_mu_;
  std::atomic<concurrency::TZoThreadPoolManager*> pool_view_{nullptr};
  std::unique_ptr<concurrency::TZoThreadPoolManager> pool_;
  int pools_created_ = 0;
  std::atomic<std::int32_t> posted_through_{0};  // the newest ID whose row is posted
  Limits applied_;
  foundation::LineFolder log_folder_;
  QTimer tick_;
  std::uint64_t done_since_trim_ = 0, done_at_tick_ = 0;
  int quiet_ticks_ = 0;
  bool items_left_running_ = false;
};

}  // namespace ostrel::manager
