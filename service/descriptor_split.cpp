#include "service/descriptor_split.h"

#include <algorithm>

#include "platform/host/descriptor_share.h"
#include "platform/host/open_files.h"
#include "service/intake.h"

namespace ostrel::service {

TDescriptorSplit::~TDescriptorSplit() {
  if (followed_.load()) platform::AlarmDescriptors().SetLimit(platform::DescriptorShare::kNoLimit);
}

std::size_t TDescriptorSplit::RunningAlarms(const foundation::Settings& s, bool alarms_pending) {
  return alarms_pending || AnyAlarmChannelEnabled(s)
             ? static_cast<std::size_t>(std::max(s.NoConcurrentAlarm, 0))
             : 0;
}

std::string TDescriptorSplit::Derive(const foundation::Settings& s) {
  std::lock_guard lock(mu_);
  const platform::OpenFileLimit limit = platform::CurrentOpenFileLimit();
  const std::size_t open = platform::OpenDescriptorCount();
  const std::size_t others = tcp_.ConnectionCount() + platform::AlarmDescriptors().Held();
  files_ = open > others ? open - others : 0;
  return ApplyLocked(s, RunningAlarms(s), limit);
}

std::optional<std::string> TDescriptorSplit::Follow(const foundation::Settings& s, bool read_limit,
                                                    bool alarms_pending) {
  if (!followed_.load()) return std::nullopt;
  const std::size_t alarms = RunningAlarms(s, alarms_pending);
  std::optional<platform::OpenFileLimit> limit;
  if (read_limit) limit = platform::CurrentOpenFileLimit();
  if (alarms == alarms_.load() && (!limit || limit->soft == limit_.load())) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!limit) limit = platform::CurrentOpenFileLimit();
  // Another thread may have followed the same change meanwhile.
  if (alarms == alarms_.load() && limit->soft == limit_.load()) return std::nullopt;
  return ApplyLocked(s, alarms, *limit);
}

TcpBudget TDescriptorSplit::Budget() const {
  std::lock_guard lock(mu_);
  return budget_;
}

std::string TDescriptorSplit::ApplyLocked(const foundation::Settings& s, std::size_t alarms,
                                          const platform::OpenFileLimit& limit) {
  TcpBudget b = TcpBudgetFor(limit.soft, files_, alarms);
  // Connections above a lowered cap stay until they end (a newcomer only
  // takes an evicted one's place); alarms above a lowered share run to their
  // end, and no run starts until the share has room again.
  tcp_.SetDescriptorBounds(b.max_connections, b.max_draining);
  platform::AlarmDescriptors().SetLimit(b.for_alarms);
  alarms_.store(alarms);
  limit_.store(limit.soft);
  followed_.store(true);
  b.max_connections = std::min(b.max_connections, tcp_.MaxConnections);
  budget_ = b;
  // The descriptor table holds all the split may fill before anything fills
  // it: its growth in a burst would stall every thread that opens one.
  platform::ReserveDescriptorTable(b.kept +
                                   (s.SysLogTCPEnable ? b.max_connections + b.max_draining : 0));
  return s.SysLogTCPEnable ? TcpBudgetText(limit, b) : OpenFileLimitText(limit) + ".";
}

}  // namespace ostrel::service
