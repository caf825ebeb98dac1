#include "service/ostrel_module.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "alarms/program_snmp_agent.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/app_paths.h"
#include "foundation/config_io.h"
#include "foundation/housekeeping.h"
#include "foundation/log_file.h"
#include "foundation/lost_lines.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/tcpserver/tcp_exceptions.h"
#include "service/alarm_channels.h"
#include "service/service_messages.h"
#include "service/start_descriptors.h"
#include "service/stop_watch.h"
#include "service/tcp_pressure_text.h"
#include "service/udp_cut_text.h"
#include "snmp/sa_engine_loader.h"

namespace ostrel::service {
namespace {

using foundation::CurrentSettings;
using foundation::llError;
using foundation::llInfo;
using foundation::llWarning;
using foundation::WriteSystemLog;

constexpr std::uintptr_t kTimerInit = 1;
constexpr std::uintptr_t kTimerHouseKeep = 2;
// Reports the folded counts (lost log lines, refused alarms, connection
// time-outs, listening failures) once a storm of them has stopped.
constexpr std::uintptr_t kTimerLostLines = 3;
constexpr std::uint32_t kLostLinesIntervalMs = 1000;
constexpr std::uintptr_t kTimerCutReport = 4;
constexpr std::uint32_t kMsgEndRequested = platform::kMsgUser + 1;

}  // namespace

TOstrel::TOstrel(TOstrelOptions options)
    : options_(std::move(options)),
      listen_failures_(1, std::max<std::uint32_t>(options_.ReportIntervalMs, 1)),
      fan_out_([this] { return pool_view_.load(); }),
      intake_({}, [this](const foundation::SettingsSnapshot& settings,
                         std::vector<PendingAlarm>& alarms) {
        FollowSplit(*settings, false, true);  // the alarms' share fits these before they run
        fan_out_.SendAlarmBatch(settings, alarms);
      }) {
  // The components' events, bound to the handlers by name.
  IdSyslogServer.SetBindAddress(options_.BindAddress);
  IdSyslogServer.SetOnSyslog(
      [this](syslog::TIdSyslogServer& sender, syslog::TIdSysLogMessage& m,
             const syslog::TIdSocketHandle& binding) { IdSyslogServerSyslog(sender, m, binding); });
  IdSyslogServer.SetOnBatchEnd([this](syslog::TIdSyslogServer&) { udp_batch_.Flush(); });
  IdSyslogServer.SetOnListenerFailed([](const std::string& reason) {
    WriteSystemLog(std::string(kUdpListenerStopped) + reason, llError);
  });
  IdTCPSysLogServer.BindAddress = options_.BindAddress;
  IdTCPSysLogServer.OnConnect = [this](platform::TcpConnection& c) { IdTCPSysLogServerConnect(c); };
  IdTCPSysLogServer.OnExecute = [this](platform::TcpConnection& c) { IdTCPSysLogServerExecute(c); };
  IdTCPSysLogServer.OnDisconnect = [this](platform::TcpConnection& c) {
    IdTCPSysLogServerDisconnect(c);
  };
  IdTCPSysLogServer.OnException = [this](platform::TcpConnection& c, const std::exception& e) {
    IdTCPSysLogServerException(c, e);
  };
  IdTCPSysLogServer.OnPressure = [](const platform::TcpPressure& p) {
    WriteSystemLog(TcpPressureText(p), llWarning);
  };
  try {
    SNMPAgent = std::make_unique<snmp::TsaSNMPAgent>();
    alarms::SetProgramSnmpAgent(SNMPAgent.get());  // the trap channel's one agent
  } catch (const std::exception& e) {
    // The loader knows why there is no engine; the component only that it failed.
    const std::string why = snmp::EngineLoadFailure();
    if (why.empty()) {
      ApplicationEventsException(e);
    } else {
      ApplicationEventsException(std::runtime_error(std::string(e.what()) + " : " + why));
    }
  }
  ServiceCreate();
}

void TOstrel::ServiceCreate() {
  window_ = std::make_unique<platform::MessageWindow>(
      [this](platform::WindowMessage& m) { return WindowProc(m); });
  const platform::WindowHandle window = window_->handle();
  foundation::SetEndRequestHandler(
      [window] { platform::PostWindowMessage(window, kMsgEndRequested, 0, 0); });
  foundation::LoadServiceConfig();
  platform::SetWindowTimer(window, kTimerHouseKeep, options_.HouseKeepIntervalMs);
  platform::SetWindowTimer(window, kTimerInit, options_.InitIntervalMs);
  platform::SetWindowTimer(window, kTimerLostLines, kLostLinesIntervalMs);
  platform::SetWindowTimer(window, kTimerCutReport,
                           std::max<std::uint32_t>(options_.ReportIntervalMs, 1));
}

TOstrel::~TOstrel() { ServiceDestroy(); }

std::intptr_t TOstrel::WindowProc(platform::WindowMessage& m) {
  try {
    if (m.message == platform::kMsgTimer && m.wparam == kTimerInit) TimerInitTimer();
    if (m.message == platform::kMsgTimer && m.wparam == kTimerHouseKeep) TimerHouseKeepTimer();
    if (m.message == platform::kMsgTimer && m.wparam == kTimerLostLines) {
      foundation::FlushLostLineReports();
      WriteFoldedFailures(listen_failures_.Flush());
      FlushAlarmRefusalCounts();
      intake_.FlushReports();
      FollowSplit(*CurrentSettings(), true, pool_ && pool_->OutstandingCount() > 0);
    }
    if (m.message == platform::kMsgTimer && m.wparam == kTimerCutReport) ReportCutDatagrams();
    // An end asked for after a fatal error is a failure: the unit restarts it.
    if (m.message == kMsgEndRequested) {
      exit_code_ = kFailureExitCode;
      platform::PostQuitMessage(exit_code_);
    }
  } catch (const EListenerStart& e) {
    ListenFailed(e);
  } catch (const std::exception& e) {
    ApplicationEventsException(e);
  }
  return 0;
}

bool TOstrel::ServiceStart() {
  WriteSystemLog(kServiceStarts, llInfo);
  return true;
}

bool TOstrel::ServiceStop() {
  WriteSystemLog(kServiceStops, llInfo);
  return true;
}

void TOstrel::IdSyslogServerSyslog(syslog::TIdSyslogServer&, syslog::TIdSysLogMessage& message,
                                   const syslog::TIdSocketHandle& binding) {
  intake_.HandleDatagram(message, binding, udp_batch_);
}

void TOstrel::IdTCPSysLogServerExecute(platform::TcpConnection& connection) {
  intake_.HandleConnection(connection);
}

void TOstrel::IdTCPSysLogServerException(platform::TcpConnection& connection,
                                         const std::exception&) {
  TSyslogIntake::HandleConnectionException(connection);
}

void TOstrel::OnHangup() {
  foundation::CloseLogFiles();
  WriteSystemLog(kLogFilesReopened, llInfo);
}

void TOstrel::TimerInitTimer() {
  if (!init_pending_) return;  // a late expiry after the step completed
  auto s = CurrentSettings();
  if (!pool_) {
    try {
      pool_ = std::make_unique<concurrency::TZoThreadPoolManager>();
    } catch (const std::exception&) {
      if (EndIfShortOfDescriptors()) return;
      throw;
    }
    ++pools_created_;
    pool_view_.store(pool_.get());
  }
  pool_->SetMaxPooled(s->NoConcurrentAlarm);
  pool_->SetMaxQueueLength(s->NoQueuingAlarm);
  pool_->SetMaxQueuedTime(s->QueningSecond);
  pool_->OnError = [](concurrency::TZoThreadPoolManager&, std::int32_t code,
                      const std::string& text) { TAlarmFanOut::AlarmPoolError(code, text); };
  pool_->OnWorkItemDone = [](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& item) {
    TAlarmFanOut::AlarmWorkItemDone(item);
  };
  SetListening(s->InitStart);
  platform::KillWindowTimer(window_->handle(), kTimerInit);
  init_pending_ = false;
}

void TOstrel::TimerHouseKeepTimer() { foundation::HouseKeepLogs(); }

void TOstrel::SetListening(bool start) {
  auto s = CurrentSettings();
  if (start) {
    // Sized before the receivers open; returns once every enabled receiver is
    // bound and listening.
    const std::string split = split_.Derive(*s);
    const std::vector<std::string> lines = StartListeners(IdSyslogServer, IdTCPSysLogServer, *s);
    // The tries that failed just before this one are counted now.
    WriteFoldedFailures(listen_failures_.FlushAll());
    for (const std::string& line : lines) WriteSystemLog(line, llInfo);
    if (options_.LogOpenFileLimit) WriteSystemLog(split, llInfo);
  } else {
    IdSyslogServer.SetActive(false);
  }
  WriteSystemLog(start ? kListeningStarts : kListeningStops, llInfo);
  if (!start) {
    try {
      IdTCPSysLogServer.SetActive(false);
    } catch (const platform::EIdTerminateThreadTimeout&) {
      WriteSystemLog(kTcpClosedWhileReceiving, llInfo);
    } catch (...) {
    }
  }
}

void TOstrel::ListenFailed(const EListenerStart& e) {
  if (e.DescriptorShortage() && EndIfShortOfDescriptors()) return;
  if (e.SettingError()) {
    // No later tick can open it: the unit's restart policy and status show it.
    Report(PortSettingErrorText(e), llError);
    platform::KillWindowTimer(window_->handle(), kTimerInit);
    foundation::RequestProgramEnd();
    return;
  }
  const std::string line = "ERROR : Please send this error message to " +
                           std::string(kSupportEmail) + " for trouble solving." + " : " + e.what();
  std::vector<foundation::LineFolder::Folded> ended;
  const bool write = listen_failures_.Admit(line, &ended);
  WriteFoldedFailures(ended);
  if (write) Report(line, llError);
}

bool TOstrel::EndIfShortOfDescriptors() {
  const platform::OpenFileLimit limit = platform::CurrentOpenFileLimit();
  const std::size_t open = DescriptorsOpen(limit);
  if (!StartShortOfDescriptors(limit, open)) return false;
  // Nothing else of the process holds descriptors yet: no later tick would
  // find more, so the start ends with a failure the unit's status shows.
  Report(StartShortageText(limit, open), llError);
  platform::KillWindowTimer(window_->handle(), kTimerInit);
  foundation::RequestProgramEnd();
  return true;
}

void TOstrel::Report(const std::string& line, foundation::TLogLevel level) {
  WriteSystemLog(line, level);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void TOstrel::WriteFoldedFailures(const std::vector<foundation::LineFolder::Folded>& ended) {
  for (const auto& f : ended) {
    Report(foundation::FoldedSummary(f.key, f.count, listen_failures_.IntervalMs()), llError);
  }
}

void TOstrel::FollowSplit(const foundation::Settings& s, bool read_limit, bool alarms_pending) {
  const std::optional<std::string> line = split_.Follow(s, read_limit, alarms_pending);
  if (line && options_.LogOpenFileLimit) WriteSystemLog(*line, llInfo);
}

void TOstrel::ReportCutDatagrams() {
  const std::uint64_t cut = IdSyslogServer.CutDatagrams();
  if (cut == cut_reported_) return;
  WriteSystemLog(UdpCutText(cut - cut_reported_, options_.ReportIntervalMs), llWarning);
  cut_reported_ = cut;
}

void TOstrel::ApplicationEventsException(const std::exception& e) {
  WriteSystemLog("ERROR : Please send this error message to " + std::string(kSupportEmail) +
                     " for trouble solving." + " : " + e.what(),
                 llError);
}

void TOstrel::ServiceDestroy() {
  using std::chrono::milliseconds;
  // Every wait below has its bound (the service ends when one overruns, with
  // the code it is ending with).
  TStopWatch watch(options_.EndProcessOnStuckStop ? std::optional<int>(exit_code_) : std::nullopt);
  watch.Phase("the SysLog receivers",
              milliseconds(std::max(0, IdTCPSysLogServer.TerminateWaitTime) +
                           std::max(0, IdTCPSysLogServer.StopDrainTime) + kStopPhaseMs));
  try {
    SetListening(false);
  } catch (...) {
  }
  try {
    ReportCutDatagrams();
    WriteFoldedFailures(listen_failures_.FlushAll());
  } catch (...) {
  }
  // Connection threads schedule alarms: the pool must outlive every one.
  watch.Phase("the TCP SysLog connection threads", milliseconds(kStopPhaseMs));
  IdTCPSysLogServer.WaitForConnectionThreads();
  try {
    intake_.FlushAllReports();
  } catch (...) {
  }
  watch.Phase("the alarm stage", milliseconds(kStopPhaseMs));
  fan_out_.Drain();  // what the intake handed over reaches the pool
  bool left_running = false;
  if (pool_) {
    watch.Phase("the alarms", milliseconds(options_.StopWaitMs) + milliseconds(kStopPhaseMs));
    try {
      if (pool_->OutstandingCount() > 0) pool_->CancelAll();
      if (!pool_->WaitUntilIdle(options_.StopWaitMs)) {
        left_running = true;
        WriteSystemLog(StillRunningText(pool_->OutstandingCount(), options_.StopWaitMs), llWarning);
        // Not the pool's default half minute: the stop has waited already.
        pool_->SetMaxWaitOnTerminate(std::max(1, options_.LeftRunningWaitSeconds));
      }
    } catch (...) {
    }
    pool_view_.store(nullptr);
    watch.Phase("the alarm pool's end",
                std::chrono::seconds(std::max(1, options_.LeftRunningWaitSeconds)) +
                    milliseconds(kStopPhaseMs));
    pool_.reset();  // delivers what it still holds
  }
  watch.Idle();
  try {
    FlushAllAlarmRefusalCounts();  // also those the stop's last reports added
  } catch (...) {
  }
  window_.reset();
  alarms::SetProgramSnmpAgent(nullptr);
  // After the pool: trap items use it to the end, and one left running may
  // use it later still.
  if (left_running) {
    alarms::KeepForLeftRunningAlarms(std::move(SNMPAgent));
  } else {
    SNMPAgent.reset();
  }
  foundation::SetEndRequestHandler(nullptr);
  if (foundation::CheckLogDir()) WriteSystemLog(kApplicationStops, llInfo);
  foundation::FlushAllLostLineReports();
  foundation::CloseLogFiles();  // the last line is written; hold no file past the module
}

}  // namespace ostrel::service
