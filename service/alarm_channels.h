// The alarm fan-out's channel walk and the logging of finished alarms, for
// TAlarmFanOut (service module and manager alike).
//
// ScheduleChannelAlarms visits the channels in the fixed order e-mail, SMS,
// SMS over HTTP, syslog forwarding, SNMP, pager, and schedules one item for
// each enabled one on the pool, all built from the one settings snapshot it
// is given. Syslog forwarding is skipped for a message from this computer.
// Each SMS alarm gets a relay of its own; every SNMP trap alarm drives the
// program's one agent (alarms/program_snmp_agent.h). A failure while
// building or scheduling ends the walk for this message
// and writes "ERR00402 : Creating thread error. : <message>" at level 5.
//
// LogAlarmWorkItemDone writes the failure line of a finished item that did
// not succeed (nothing for a success or an item of another class), then
// clears the item's texts; ERR00403 / ERR00405 when that raises. Refusal
// lines, and those of runs that found no descriptor, are folded: a few per second for each text,
// then "<line> and N more like it in the last second." once that second has ended (written with the
// next report, or by FlushAlarmRefusalCounts, which a program's timer calls at least once a second
// so the tail of a storm that stopped is written too; FlushAllAlarmRefusalCounts at the end, after
// the pool has reported its last items).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"

namespace ostrel::service {

enum class AlarmChannel { kEmail = 0, kSms, kHttpSms, kSysLog, kSnmp, kSnpp };

struct ScheduledAlarm {
  AlarmChannel channel;
  std::int32_t id;  // from Schedule itself
};

// Takes each built item in the walk's order; it may raise (ends the walk).
using ChannelItemSink =
    std::function<void(AlarmChannel channel, std::unique_ptr<concurrency::TZoTPWorkItem> item)>;

// The walk alone: builds one message's items in channel order and hands each
// to `take`. False when it ended early (the ERR00402 line is written).
bool WalkChannelAlarms(const foundation::Settings& settings, const std::string& source_host,
                       const std::string& alarm_text, const ChannelItemSink& take,
                       std::string* failure = nullptr);
// The same, and the syslog forward's text is made from `alarm_text` itself
// when no later channel reads it (left moved-from then).
bool WalkChannelAlarms(const foundation::Settings& settings, const std::string& source_host,
                       std::string&& alarm_text, const ChannelItemSink& take,
                       std::string* failure = nullptr);

// Writes "ERR00402 : Creating thread error. : <detail>" at level 5.
void ReportCreatingError(const std::string& detail, std::string* failure = nullptr);

// `failure`, when given, receives the ERR00402 line of a walk that ended
// early (the manager also shows it in a box); it is left as it is otherwise.
std::vector<ScheduledAlarm> ScheduleChannelAlarms(concurrency::TZoThreadPoolManager& pool,
                                                  const foundation::Settings& settings,
                                                  const std::string& source_host,
                                                  const std::string& alarm_text,
                                                  std::string* failure = nullptr);

// The same with the settings snapshot current at the call, taken once, so
// one message's alarms never mix old and new settings.
std::vector<ScheduledAlarm> ScheduleChannelAlarms(concurrency::TZoThreadPoolManager& pool,
                                                  const std::string& source_host,
                                                  const std::string& alarm_text);

// The channel's name ("Email", "SMS", "SMS by HTTP", "SysLog", "SNMP",
// "SNPP") and its addressee setting, for the manager's alarm rows.
std::string AlarmChannelName(AlarmChannel channel);
std::string AlarmAddressee(AlarmChannel channel, const foundation::Settings& settings);

// The line LogAlarmWorkItemDone writes for this item; empty when none.
std::string AlarmFailureLine(concurrency::TZoTPWorkItem& item);

void LogAlarmWorkItemDone(concurrency::TZoTPWorkItem& item);

// Writes the folded refusal counts whose second has ended / every one.
void FlushAlarmRefusalCounts();
void FlushAllAlarmRefusalCounts();

}  // namespace ostrel::service
