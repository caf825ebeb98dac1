/*
 * Builds one alarm work item for each channel enabled in the settings and hands each to a sink, or
 * schedules it on a thread-pool manager and records its channel and id. Channels are visited in a
 * fixed order: email, SMS, HTTP-SMS, syslog, SNMP, SNPP. A failure while building stops the walk
 * and is logged and reported through ReportCreatingError, while items already handed over stay
 * with the sink. After an item has run, LogAlarmWorkItemDone turns a failed result into one log
 * line. Refusals and descriptor-shortage lines pass through a single shared LineFolder, which
 * turns repeats into counts.
 */
#include "service/alarm_channels.h"

#include <cstdio>

#include "alarms/alarm_builders.h"
#include "alarms/program_snmp_agent.h"
#include "foundation/code_tables.h"
#include "foundation/line_folder.h"
#include "foundation/messages.h"
#include "foundation/system_log.h"
#include "platform/inet/connection_failure.h"

namespace ostrel::service {
namespace {

using alarms::TAlarmWorkItem;
using concurrency::TZoTPWorkItem;

// Placeholders beyond the third stay as "%s". Arguments left over when the format has too few
// placeholders are dropped.
std::string Format(const char* format, const std::string& a, const std::string& b,
                   const std::string& c) {
  // Each argument fills the next "%s" of the format only, so a "%s" inside a
  // server's reply text is kept as it stands.
  std::string line = format;
  size_t from = 0;
  for (const std::string* arg : {&a, &b, &c}) {
    size_t at = line.find("%s", from);
    if (at == std::string::npos) break;
    line.replace(at, 2, *arg);
    // The search resumes past the inserted text. For example, "A %s %s" with a = "x%s" becomes "A
    // x%s %s", and the next find skips the inserted "%s" and fills the second placeholder.
    from = at + arg->size();
  }
  return line;
}

// `movable`, when given, is `alarm_text` itself, free to be taken.
bool Walk(const foundation::Settings& s, const std::string& source_host,
          const std::string& alarm_text, std::string* movable, const ChannelItemSink& take,
          std::string* failure) {
  // Both a builder and `take` run inside this try. An exception from either, pool scheduling
  // included, ends the walk and makes it return false.
  try {
    if (s.SmtpEnable) take(AlarmChannel::kEmail, alarms::MakeSmtpAlarm(s, alarm_text));
    if (s.SmsEnable) take(AlarmChannel::kSms, alarms::MakeSmsAlarm(s, alarm_text));
    if (s.HttpSmsEnable) take(AlarmChannel::kHttpSms, alarms::MakeHttpSmsAlarm(s, alarm_text));
    if (s.SysLogAlarmEnable && !alarms::IsLocalSource(s, source_host)) {
      // Only SNPP reads the text after this one.
      if (movable != nullptr && !s.SnppEnable) {
        take(AlarmChannel::kSysLog, alarms::MakeSysLogAlarm(s, std::move(*movable)));
      } else {
        take(AlarmChannel::kSysLog, alarms::MakeSysLogAlarm(s, alarm_text));
      }
    }
    if (s.SnmpEnable) {
      take(AlarmChannel::kSnmp, alarms::MakeSnmpAlarm(s, alarms::ProgramSnmpAgent()));
    }
    if (s.SnppEnable) take(AlarmChannel::kSnpp, alarms::MakeSnppAlarm(s, alarm_text));
    return true;
  } catch (const std::exception& e) {
    ReportCreatingError(platform::TrimMessage(e.what()), failure);
  } catch (...) {
    ReportCreatingError("Unknown error", failure);
  }
  return false;
}

}  // namespace

bool WalkChannelAlarms(const foundation::Settings& s, const std::string& source_host,
                       const std::string& alarm_text, const ChannelItemSink& take,
                       std::string* failure) {
  return Walk(s, source_host, alarm_text, nullptr, take, failure);
}

bool WalkChannelAlarms(const foundation::Settings& s, const std::string& source_host,
                       std::string&& alarm_text, const ChannelItemSink& take,
                       std::string* failure) {
  // The same string goes in twice: as the read-only text, and as the one Walk may move from at the
  // syslog step.
  return Walk(s, source_host, alarm_text, &alarm_text, take, failure);
}

void ReportCreatingError(const std::string& detail, std::string* failure) {
  const std::string line = foundation::WithDetail(foundation::kErr00402, detail);
  foundation::WriteSystemLog(line, foundation::llError);
  if (failure) *failure = line;
}

// The walk's result is not checked. After a failure, the vector holds only the channels scheduled
// before it, and `failure` holds the logged line. Every item is scheduled with 0 as its second
// argument.
std::vector<ScheduledAlarm> ScheduleChannelAlarms(concurrency::TZoThreadPoolManager& pool,
                                                  const foundation::Settings& s,
                                                  const std::string& source_host,
                                                  const std::string& alarm_text,
                                                  std::string* failure) {
  std::vector<ScheduledAlarm> scheduled;
  WalkChannelAlarms(
      s, source_host, alarm_text,
      [&](AlarmChannel channel, std::unique_ptr<TZoTPWorkItem> item) {
        const std::int32_t id = pool.Schedule(std::move(item), 0);
        scheduled.push_back({channel, id});
      },
      failure);
  return scheduled;
}

std::vector<ScheduledAlarm> ScheduleChannelAlarms(concurrency::TZoThreadPoolManager& pool,
                                                  const std::string& source_host,
                                                  const std::string& alarm_text) {
  // The snapshot is held in a local, so the settings it points to stay alive for the whole walk.
  foundation::SettingsSnapshot snapshot = foundation::CurrentSettings();
  return ScheduleChannelAlarms(pool, *snapshot, source_host, alarm_text);
}

std::string AlarmChannelName(AlarmChannel channel) {
  // The enum value is used as the index, so the table's order must follow the enumerators.
  return std::string(foundation::AlarmMethodNames.at(static_cast<size_t>(channel)));
}

std::string AlarmAddressee(AlarmChannel channel, const foundation::Settings& s) {
  switch (channel) {
    case AlarmChannel::kEmail:
      return s.SmtpEmailAddress;
    case AlarmChannel::kSms:
      return s.SmsPhone;
    case AlarmChannel::kHttpSms:
      return s.HttpSmsMSISDNFieldValue;
    case AlarmChannel::kSysLog:
      return s.SysLogAlarmIP;
    case AlarmChannel::kSnmp:
      return s.SnmpIP;
    case AlarmChannel::kSnpp:
      return s.SnppPagerID;
  }
  // Reached only for a value outside the named enumerators.
  return {};
}

// Returns an empty string for items that are not alarm work items and for alarms that succeeded.
// Otherwise it returns one line naming the channel. For HTTP-SMS with ResponseCode 404, that line
// reads "...Response code=404 <result> <status>".
std::string AlarmFailureLine(TZoTPWorkItem& item) {
  auto* alarm = dynamic_cast<TAlarmWorkItem*>(&item);
  if (alarm == nullptr) return {};
  // An item whose run raised never claims success, whatever it had set.
  if (item.Status() == concurrency::wisException) {
    alarm->Succeeded = false;
    alarm->StatusText = alarms::kStatusError;
  }
  if (alarm->Succeeded) return {};
  const std::string status = item.StatusMessage();
  if (dynamic_cast<alarms::ThreadSysLog*>(&item)) {
    return Format("Alarming Message - SysLog : %s %s %s", "error", alarm->ResultMessage, status);
  }
  if (dynamic_cast<alarms::ThreadSMS*>(&item)) {
    return Format("Alarming Message - SMS : %s %s %s", "error", alarm->ResultMessage, status);
  }
  if (auto* url = dynamic_cast<alarms::ThreadURL*>(&item)) {
    return Format("Alarming Message - HTTP-SMS : Response code=%s %s %s",
                  std::to_string(url->ResponseCode), alarm->ResultMessage, status);
  }
  if (dynamic_cast<alarms::ThreadSMTP*>(&item)) {
    return Format("Alarming Message - SMTP : %s %s %s", "error", alarm->ResultMessage, status);
  }
  if (dynamic_cast<alarms::ThreadSNMP*>(&item)) {
    return Format("Alarming Message - SNMP : %s %s %s", "error", alarm->ResultMessage, status);
  }
  if (dynamic_cast<alarms::ThreadSNPP*>(&item)) {
    return Format("Alarming Message - SNPP : %s %s %s", "error", alarm->ResultMessage, status);
  }
  return {};
}

// A function-local static, so every caller shares one folder, made on first use.
foundation::LineFolder& RefusalFolder() {
  static foundation::LineFolder folder;
  return folder;
}

namespace {

void WriteRefusalCounts(const std::vector<foundation::LineFolder::Folded>& folded) {
  for (const foundation::LineFolder::Folded& f : folded) {
    foundation::WriteSystemLog(
        foundation::FoldedSummary(f.key, f.count, RefusalFolder().IntervalMs()),
        foundation::llError);
  }
}

}  // namespace

// Writes only the counts of intervals that have ended. FlushAllAlarmRefusalCounts below writes
// every count still held.
void FlushAlarmRefusalCounts() { WriteRefusalCounts(RefusalFolder().Flush()); }

void FlushAllAlarmRefusalCounts() { WriteRefusalCounts(RefusalFolder().FlushAll()); }

void LogAlarmWorkItemDone(TZoTPWorkItem& item) {
  try {
    const std::string line = AlarmFailureLine(item);
    // A storm of refusals, or of runs that found no descriptor, passes a few
    // lines a second per text; the rest come back as one count once their
    // second has ended.
    foundation::LineFolder& folder = RefusalFolder();
    // Flushed first, so counts of ended intervals are written even when this item's line is not
    // folded. Admit may add more to `ended`.
    std::vector<foundation::LineFolder::Folded> ended = folder.Flush();
    const bool folds =
        item.Status() == concurrency::wisRejected || alarms::NamesDescriptorShortage(line);
    // A line that is not folded is always written. A folded one is written only when the folder
    // admits it.
    const bool write = !line.empty() && (!folds || folder.Admit(line, &ended));
    WriteRefusalCounts(ended);
    if (write) foundation::WriteSystemLog(line, foundation::llError);
  } catch (...) {
    foundation::WriteSystemLog(foundation::kErr00403, foundation::llError);
  }
  try {
    // This runs after the failure line is built, because that line reads ResultMessage.
    if (auto* alarm = dynamic_cast<TAlarmWorkItem*>(&item)) alarm->ResultMessage.clear();
  } catch (...) {
    foundation::WriteSystemLog(foundation::kErr00405, foundation::llError);
  }
}

}  // namespace ostrel::service
