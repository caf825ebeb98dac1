#include "manager/collector/manager_collector.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "alarms/alarm_builders.h"
#include "alarms/program_snmp_agent.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/tcpserver/tcp_exceptions.h"
#include "service/alarm_channels.h"
#include "service/alarm_fan_out.h"
#include "service/listeners.h"
#include "service/service_messages.h"
#include "service/tcp_pressure_text.h"

namespace ostrel::manager {
namespace {

// The pool counts its wait in whole seconds, and 0 means no bound.
std::int32_t WholeSeconds(std::uint32_t ms) {
  return static_cast<std::int32_t>(std::max<std::uint32_t>(1, (ms + 999) / 1000));
}

// The channels a message's alarms would go to, in the fan-out's order.
std::vector<service::AlarmChannel> EnabledChannels(const foundation::Settings& s,
                                                   const std::string& source_host) {
  using service::AlarmChannel;
  std::vector<AlarmChannel> out;
  if (s.SmtpEnable) out.push_back(AlarmChannel::kEmail);
  if (s.SmsEnable) out.push_back(AlarmChannel::kSms);
  if (s.HttpSmsEnable) out.push_back(AlarmChannel::kHttpSms);
  if (s.SysLogAlarmEnable && !alarms::IsLocalSource(s, source_host)) {
    out.push_back(AlarmChannel::kSysLog);
  }
  if (s.SnmpEnable) out.push_back(AlarmChannel::kSnmp);
  if (s.SnppEnable) out.push_back(AlarmChannel::kSnpp);
  return out;
}

// Completions in a storm after which a quiet second hands the heap back.
constexpr std::uint64_t kTrimAfterCompletions = 10000;
constexpr int kQuietTicksBeforeTrim = 1000 / TManagerCollector::kTickMs;

}  // namespace

TManagerCollector::TManagerCollector(MainThreadInbox& inbox, std::string bind_address,
                                     const std::function<void(const std::exception&)>& on_error,
                                     std::uint32_t stop_wait_ms)
    : inbox_(inbox),
      intake_(
          service::IntakeHooks{[this](const std::string& source, const std::string& time,
                                      const std::string& text) { SendAlarms(source, time, text); },
                               {},
                               [this](const service::IntakeRow& row) { inbox_.PostRow(row); }}),
      stop_wait_ms_(stop_wait_ms) {
  tick_.setInterval(kTickMs);
  QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
  // The components' events, bound to the handlers by name.
  IdSyslogServer.SetBindAddress(bind_address);
  IdSyslogServer.SetOnSyslog(
      [this](syslog::TIdSyslogServer& sender, syslog::TIdSysLogMessage& m,
             const syslog::TIdSocketHandle& binding) { IdSyslogServerSyslog(sender, m, binding); });
  IdSyslogServer.SetOnBatchEnd([this](syslog::TIdSyslogServer&) { udp_batch_.Flush(); });
  IdSyslogServer.SetOnListenerFailed([](const std::string& reason) {
    foundation::WriteSystemLog(std::string(service::kUdpListenerStopped) + reason,
                               foundation::llError);
  });
  IdTCPSysLogServer.BindAddress = bind_address;
  IdTCPSysLogServer.OnConnect = [this](platform::TcpConnection& c) { IdTCPSysLogServerConnect(c); };
  IdTCPSysLogServer.OnExecute = [this](platform::TcpConnection& c) { IdTCPSysLogServerExecute(c); };
  IdTCPSysLogServer.OnDisconnect = [this](platform::TcpConnection& c) {
    IdTCPSysLogServerDisconnect(c);
  };
  IdTCPSysLogServer.OnException = [this](platform::TcpConnection& c, const std::exception& e) {
    IdTCPSysLogServerException(c, e);
  };
  // Slots full: one line per interval with the counts, as the service writes.
  IdTCPSysLogServer.OnPressure = [](const platform::TcpPressure& p) {
    foundation::WriteSystemLog(service::TcpPressureText(p), foundation::llWarning);
  };
  try {
    SNMPAgent = std::make_unique<snmp::TsaSNMPAgent>();
    alarms::SetProgramSnmpAgent(SNMPAgent.get());
  } catch (const std::exception& e) {
    if (on_error) on_error(e);
  }
}

TManagerCollector::~TManagerCollector() {
  // The window may be gone: what is still reported is only logged.
  if (pool_) {
    pool_->OnWorkItemDone = [](concurrency::TZoThreadPoolManager&,
                               concurrency::TZoTPWorkItem& item) {
      service::TAlarmFanOut::AlarmWorkItemDone(item);
    };
  }
  try {
    StopUdp();
    StopTcp();
  } catch (...) {
  }
  IdTCPSysLogServer.WaitForConnectionThreads();
  FreePool();
  tick_.stop();
  FlushAllFolded();
  if (items_left_running_) {
    // A trap item may still be inside the agent: it outlives the window.
    alarms::KeepForLeftRunningAlarms(std::move(SNMPAgent));
    return;
  }
  if (alarms::ProgramSnmpAgent() == SNMPAgent.get()) alarms::SetProgramSnmpAgent(nullptr);
  SNMPAgent.reset();  // after the pool: trap items use it to the end
}

void TManagerCollector::IdSyslogServerSyslog(syslog::TIdSyslogServer&,
                                             syslog::TIdSysLogMessage& message,
                                             const syslog::TIdSocketHandle& binding) {
  intake_.HandleDatagram(message, binding, udp_batch_);
}

void TManagerCollector::IdTCPSysLogServerExecute(platform::TcpConnection& connection) {
  intake_.HandleConnection(connection);
}

void TManagerCollector::IdTCPSysLogServerException(platform::TcpConnection& connection,
                                                   const std::exception&) {
  service::TSyslogIntake::HandleConnectionException(connection);
}

void TManagerCollector::EnsurePool(std::function<void(concurrency::TZoTPWorkItem&)> on_done) {
  auto s = foundation::CurrentSettings();
  if (!pool_) {
    auto pool = std::make_unique<concurrency::TZoThreadPoolManager>();
    ++pools_created_;
    pool->OnError = [](concurrency::TZoThreadPoolManager&, std::int32_t code,
                       const std::string& text) {
      service::TAlarmFanOut::AlarmPoolError(code, text);
    };
    pool->OnWorkItemDone = [this, on_done = std::move(on_done)](concurrency::TZoThreadPoolManager&,
                                                                concurrency::TZoTPWorkItem& item) {
      // Rows are posted under the scheduling lock: only an item newer than
      // every posted row has to wait for a scheduling thread to finish.
      if (item.ID() > posted_through_.load(std::memory_order_acquire)) {
        std::lock_guard lock(schedule_mu_);
      }
      inbox_.DrainAlarmsNow();
      ++done_since_trim_;
      // The row wants the status text, which logging the failure clears.
      if (on_done) on_done(item);
      LogDone(item);
    };
    pool_ = std::move(pool);
    pool_view_.store(pool_.get());
    tick_.start();
  }
  pool_->SetMaxWaitOnTerminate(WholeSeconds(stop_wait_ms_));
  applied_ = {};
  ApplyLimits(*s);
}

void TManagerCollector::ApplyLimits(const foundation::Settings& s) {
  const Limits wanted{s.NoConcurrentAlarm, s.NoQueuingAlarm, s.QueningSecond};
  if (!pool_ || wanted == applied_) return;
  pool_->SetMaxPooled(wanted.pooled);
  pool_->SetMaxQueueLength(wanted.queue);
  pool_->SetMaxQueuedTime(wanted.queued_seconds);
  applied_ = wanted;
}

void TManagerCollector::LogDone(concurrency::TZoTPWorkItem& item) {
  std::vector<foundation::LineFolder::Folded> ended;
  bool write = true;
  try {
    const std::string line = service::AlarmFailureLine(item);
    if (!line.empty()) write = log_folder_.Admit(line, &ended);
  } catch (...) {
    // The fan-out's handler reports what it cannot read.
  }
  if (write) service::TAlarmFanOut::AlarmWorkItemDone(item);
  WriteFolded(ended);
}

void TManagerCollector::WriteFolded(const std::vector<foundation::LineFolder::Folded>& ended) {
  for (const auto& f : ended) {
    foundation::WriteSystemLog(foundation::FoldedSummary(f.key, f.count, log_folder_.IntervalMs()),
                               foundation::llError);
  }
}

void TManagerCollector::Tick() {
  const foundation::SettingsSnapshot s = foundation::CurrentSettings();
  ApplyLimits(*s);
  split_.Follow(*s, true, pool_ && pool_->OutstandingCount() > 0);
  WriteFolded(log_folder_.Flush());
  service::FlushAlarmRefusalCounts();
  intake_.FlushReports();
  // After a storm of completions the heap holds what the items used; once
  // they have stopped for a second it goes back to the system.
  quiet_ticks_ = done_since_trim_ == done_at_tick_ ? quiet_ticks_ + 1 : 0;
  done_at_tick_ = done_since_trim_;
  if (done_since_trim_ >= kTrimAfterCompletions && quiet_ticks_ >= kQuietTicksBeforeTrim) {
    ::malloc_trim(0);
    done_since_trim_ = done_at_tick_ = 0;
  }
}

void TManagerCollector::SendAlarms(const std::string& source, const std::string& time,
                                   const std::string& text) {
  auto snapshot = foundation::CurrentSettings();
  split_.Follow(*snapshot, false, true);  // the alarms' share fits these before they run
  std::string failure;
  {
    // Under the lock the pool cannot go away, and the rows are posted before
    // the done handler (which takes the lock too) looks for them.
    std::lock_guard lock(schedule_mu_);
    concurrency::TZoThreadPoolManager* pool = pool_view_.load();
    if (pool == nullptr) return;  // before the start-up step made the pool, or after the end
    if (pool->OutstandingCount() >= OutstandingBound(*snapshot)) {
      RefuseAtIntake(*snapshot, source);
      return;
    }
    const auto scheduled = service::ScheduleChannelAlarms(*pool, *snapshot, source, text, &failure);
    std::vector<AlarmRow> rows;
    rows.reserve(scheduled.size());
    for (const auto& a : scheduled) {
      rows.push_back({a.id, time, text, service::AlarmChannelName(a.channel),
                      service::AlarmAddressee(a.channel, *snapshot)});
    }
    inbox_.PostAlarms(std::move(rows));
    for (const auto& a : scheduled) {
      if (a.id > posted_through_.load(std::memory_order_relaxed)) {
        posted_through_.store(a.id, std::memory_order_release);
      }
    }
  }
  if (!failure.empty()) inbox_.PostBox(BoxKind::kError, failure);
}

std::int64_t TManagerCollector::OutstandingBound(const foundation::Settings& s) {
  return static_cast<std::int64_t>(std::max(s.NoConcurrentAlarm, 0)) +
         std::max(s.NoQueuingAlarm, 0) + kCompletionsBehind;
}

void TManagerCollector::RefuseAtIntake(const foundation::Settings& s, const std::string& source) {
  std::vector<int> channels;
  for (service::AlarmChannel c : EnabledChannels(s, source)) {
    channels.push_back(static_cast<int>(c));
    const std::string line = "Alarming Message - " + service::AlarmChannelName(c) + " : error  " +
                             concurrency::kQueueTooLongText;
    if (log_folder_.Admit(line)) foundation::WriteSystemLog(line, foundation::llError);
  }
  inbox_.PostRefused(channels);
}

std::vector<std::string> TManagerCollector::StartReceivers() {
  const foundation::SettingsSnapshot s = foundation::CurrentSettings();
  split_.Derive(*s);  // sized before the receivers open
  return service::StartListeners(IdSyslogServer, IdTCPSysLogServer, *s);
}

void TManagerCollector::StopUdp() { IdSyslogServer.SetActive(false); }

bool TManagerCollector::StopTcp() {
  try {
    IdTCPSysLogServer.SetActive(false);
  } catch (const platform::EIdTerminateThreadTimeout&) {
    return false;
  } catch (...) {
  }
  return true;
}

void TManagerCollector::FreePool(const std::function<void()>& serve,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!pool_) return;
  {
    // No intake thread schedules from here on, whatever still receives.
    std::lock_guard lock(schedule_mu_);
    pool_view_.store(nullptr);
  }
  try {
    if (pool_->OutstandingCount() > 0) pool_->CancelAll();
    const auto end = deadline.value_or(std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(stop_wait_ms_));
    while (!pool_->WaitUntilIdle(50)) {
      if (std::chrono::steady_clock::now() > end) {
        items_left_running_ = pool_->ExecutingCount() > 0;
        foundation::WriteSystemLog(
            service::StillRunningText(pool_->OutstandingCount(), stop_wait_ms_),
            foundation::llWarning);
        // Waited enough: the pool waits only its shortest bound, a second,
        // before it leaves them to their threads (0 would be no bound).
        pool_->SetMaxWaitOnTerminate(1);
        break;
      }
      if (serve) serve();
    }
  } catch (...) {
  }
  pool_.reset();  // delivers what it still holds
  FlushAllFolded();
}

void TManagerCollector::FlushAllFolded() {
  try {
    WriteFolded(log_folder_.FlushAll());
    service::FlushAllAlarmRefusalCounts();
    intake_.FlushAllReports();
  } catch (...) {
  }
}

}  // namespace ostrel::manager
