// TOstrel: the collector as a service module.
//
// Creation (ServiceCreate, main thread): loads the settings once, arms the
// hourly house-keeping timer and the one-shot start-up timer. The start-up
// step (TimerInitTimer) creates the alarm pool once, sets its limits and
// handlers and switches listening as InitStart says; when it raises, the
// exception goes to ApplicationEventsException and the step runs again at
// the next tick. Retries are idempotent: the pool is never made twice, and
// a failed start leaves no receiver open, so the next one starts afresh.
//
// Destruction (ServiceDestroy, main thread): stops both receivers (each TCP
// connection first handles what had arrived), joins every TCP connection
// thread (also after a terminate time-out), cancels the pool's items, which
// ends their network waits, and serves the main thread's messages until none
// is outstanding (a warning after StopWaitMs, 10 s), frees the pool, then
// writes "Application stops.". Alarms that ignore the cancel get
// LeftRunningWaitSeconds more (2 s); those still running then are left to end
// on their own thread, never reported, and what they use (the SNMP agent)
// stays for the rest of the process. So the stop is bounded whatever the
// servers and senders do: about 2 s for the TCP drain, then 10 + 2 s. Each
// phase has a bound besides (service/stop_watch.h): one that overruns it is
// named in the log, and the service then ends at once with the exit code it
// was ending with (0 after a stop request, kFailureExitCode after a failure).
//
// The one SNMP agent of the module is made at creation and shared by every
// SNMP trap alarm; when the trap engine cannot be loaded the failure is
// logged like any unhandled exception, with the loader's explanation, and
// the collector runs without it.
//
// Listening starts whole or not at all (service/listeners.h); each line
// that says why goes to the log and to stderr. A port setting that can never
// be opened (not a number, outside 0 to 65535) is a configuration error: it
// is said with its key and value and the service ends with exit code 1. A
// port another program holds is tried again every start-up tick, its line
// folded to one per ReportIntervalMs plus a count; the count of the tries
// just before the one that succeeds is written then. A port 0 setting logs the
// port the system chose. "Ostrel starts." follows once every enabled
// receiver is bound and listening. A start step that fails (the pool not
// made, or a listener's socket refused for want of a descriptor) with fewer
// descriptors left within the open-file limit than the start holds
// (service/start_descriptors.h) is said in one line with the limit and the
// count open, and the service ends with exit code 1: nothing else holds
// descriptors yet, so no later tick would find more.
//
// UDP datagrams longer than the parse's 1024 bytes are counted; the count
// of an interval is written once per ReportIntervalMs (and at the end).
//
// A UDP listener that ends by itself is logged at level 5 with its reason.
// A one-second timer reports the folded counts of log lines a full or
// failing disk cost (foundation/lost_lines.h), of refused alarms, of TCP
// time-outs and of listening failures, so the tail of a storm is written
// without waiting for another line of its kind; the end reports the rest,
// the refusals once the pool has reported its last items.
//
// The open-file limit is split between the TCP connections, the files and
// listeners, and the running alarms (service/descriptor_split.h) at each
// start of listening, and again as soon as NoConcurrentAlarm, the enabled
// channels (alarms still pending keep their share) or the limit change: the
// intake follows the settings it schedules alarms with, the one-second timer
// the current ones, the pool and the limit. With LogOpenFileLimit each derivation logs its figures.
//
// OnStart/OnStop (service thread) only log and accept. Timer intervals and
// the listening address can be given for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/line_folder.h"
#include "foundation/system_log.h"
#include "platform/msgwin/msgwin.h"
#include "platform/svchost/service_host.h"
#include "platform/tcpserver/tcp_server.h"
#include "service/alarm_fan_out.h"
#include "service/descriptor_split.h"
#include "service/intake.h"
#include "service/listeners.h"
#include "snmp/sa_snmp_agent.h"
#include "syslog/udp_server.h"

namespace ostrel::concurrency {
class TZoThreadPoolManager;
}

namespace ostrel::service {

struct TOstrelOptions {
  std::uint32_t InitIntervalMs = 4000;
  std::uint32_t HouseKeepIntervalMs = 3600000;
  std::string BindAddress = "0.0.0.0";
  std::uint32_t StopWaitMs = kStopWaitMs;
  std::int32_t LeftRunningWaitSeconds = kLeftRunningWaitSeconds;  // at least 1
  // How often the count of cut UDP datagrams is written, and how long a
  // repeated listening failure is folded into one count.
  std::uint32_t ReportIntervalMs = 60000;
  // The program body's: each derivation of the split logs the open-file
  // limit and its figures.
  bool LogOpenFileLimit = false;
  // The program body's: a stop phase that overruns its bound ends the
  // process (service/stop_watch.h); elsewhere it is only logged.
  bool EndProcessOnStuckStop = false;
};

// The bound of each stop phase beyond what it is given to wait for anyway.
inline constexpr std::int64_t kStopPhaseMs = 5000;

// The exit code of an end after a failure (a fatal error asked for it).
inline constexpr int kFailureExitCode = 1;

class TOstrel final : public platform::ServiceModule {
 public:
  explicit TOstrel(TOstrelOptions options = {});
  ~TOstrel() override;

  bool OnStart() override { return ServiceStart(); }
  bool OnStop() override { return ServiceStop(); }
  // SIGHUP: closes the log and backup files (the next lines open them again
  // at their paths, so a rotated file is let go at once) and says so.
  void OnHangup() override;
  void OnException(const std::exception& e) override { ApplicationEventsException(e); }

  // The module's events (service thread): they log and accept.
  bool ServiceStart();
  bool ServiceStop();

  // The receivers' handlers, each handing over to the intake: UDP listener
  // thread, one thread per TCP connection. Connect and Disconnect do nothing; Exception
  // ends the connection.
  void IdSyslogServerSyslog(syslog::TIdSyslogServer& sender, syslog::TIdSysLogMessage& message,
                            const syslog::TIdSocketHandle& binding);
  void IdTCPSysLogServerExecute(platform::TcpConnection& connection);
  void IdTCPSysLogServerConnect(platform::TcpConnection&) {}
  void IdTCPSysLogServerDisconnect(platform::TcpConnection&) {}
  void IdTCPSysLogServerException(platform::TcpConnection& connection, const std::exception& e);

  void TimerInitTimer();
  void TimerHouseKeepTimer();
  // Switches both receivers on or off; raises when a receiver cannot start.
  void SetListening(bool start);
  static void ApplicationEventsException(const std::exception& e);

  // For tests and the manager's status.
  bool InitPending() const { return init_pending_; }
  bool PoolExists() const { return pool_ != nullptr; }
  int PoolsCreated() const { return pools_created_; }
  int UdpPort() const { return IdSyslogServer.BoundPort(); }
  int TcpPort() const { return IdTCPSysLogServer.BoundPort(); }
  concurrency::TZoThreadPoolManager* Pool() const { return pool_.get(); }

  syslog::TIdSyslogServer IdSyslogServer;
  platform::TIdTCPServer IdTCPSysLogServer;
  std::unique_ptr<snmp::TsaSNMPAgent> SNMPAgent;  // null without the trap engine

 private:
  std::intptr_t WindowProc(platform::WindowMessage& m);
  void ListenFailed(const EListenerStart& e);
  // After a failed start step: when the open-file limit leaves the start no
  // room, says so and asks for the end with a failure (true).
  bool EndIfShortOfDescriptors();
  // The log line and the same on stderr.
  static void Report(const std::string& line, foundation::TLogLevel level);
  void WriteFoldedFailures(const std::vector<foundation::LineFolder::Folded>& ended);
  void ReportCutDatagrams();
  // Derives the split again when the alarms that may run (settings, pending
  // alarms) or the limit changed; the program body's collector logs the new
  // figures.
  void FollowSplit(const foundation::Settings& s, bool read_limit, bool alarms_pending);
  void ServiceCreate();  // from the constructor: settings, timers
  void ServiceDestroy();

  TOstrelOptions options_;
  TDescriptorSplit split_{IdTCPSysLogServer};
  foundation::LineFolder listen_failures_;
  std::atomic<concurrency::TZoThreadPoolManager*> pool_view_{nullptr};
  TAlarmFanOut fan_out_;
  TSyslogIntake intake_;
  TIntakeBatch udp_batch_;  // the UDP listener thread's; written at the end of each batch
  std::unique_ptr<concurrency::TZoThreadPoolManager> pool_;
  int pools_created_ = 0;
  bool init_pending_ = true;
  std::uint64_t cut_reported_ = 0;
  int exit_code_ = 0;  // what the main loop ends with: the one this module asked for
  std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace ostrel::service
