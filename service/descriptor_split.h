// TDescriptorSplit: the process's open-file limit shared out between the
// intake's TCP connections, the files and listeners, and the running alarms
// (service/tcp_budget.h), kept in step with what it depends on.
//
// Derive counts the descriptors open now, less those the TCP connections and
// the alarms hold, as the files' and listeners'; sizes the TCP server by the
// budget (TIdTCPServer::SetDescriptorBounds) and sets the alarms' share
// (platform::AlarmDescriptors) to what the budget keeps for them; grows the
// descriptor table to hold all of it (platform::ReserveDescriptorTable); and returns
// the line that says the figures (with TCP off, the limit alone). Follow
// derives again from those same files when the alarms that may run at once
// or (with read_limit, a system call) the soft open-file limit differ from
// the last derivation, and returns the new line; nothing when nothing
// changed or nothing was derived yet. Alarms may run, NoConcurrentAlarm of
// them, while any channel is enabled or alarms are still pending (a channel
// disabled leaves those waiting their share until they have run).
//
// Any thread: the intake's threads follow the snapshot they schedule alarms
// with, so the share fits those alarms before they run; the main thread
// follows the current settings and limit on its timer. The split sets the
// alarms' share for the whole process; when it goes, the share has no limit
// again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/settings.h"
#include "platform/tcpserver/tcp_server.h"
#include "service/tcp_budget.h"

namespace ostrel::service {

class TDescriptorSplit {
 public:
  explicit TDescriptorSplit(platform::TIdTCPServer& tcp) : tcp_(tcp) {}
  ~TDescriptorSplit();
  TDescriptorSplit(const TDescriptorSplit&) = delete;
  TDescriptorSplit& operator=(const TDescriptorSplit&) = delete;

  std::string Derive(const foundation::Settings& s);
  std::optional<std::string> Follow(const foundation::Settings& s, bool read_limit = false,
                                    bool alarms_pending = false);

  // The last derivation's figures (the cap within the server's ceiling).
  TcpBudget Budget() const;

  // The alarms that may run at once as the budget counts them.
  static std::size_t RunningAlarms(const foundation::Settings& s, bool alarms_pending = false);

 private:
  std::string ApplyLocked(const foundation::Settings& s, std::size_t alarms,
                          const platform::OpenFileLimit& limit);

  platform::TIdTCPServer& tcp_;
  mutable std::mutex mu_;
  std::size_t files_ = 0;  // descriptors of the files and listeners, from Derive
  TcpBudget budget_;
  // What the last derivation used; read without the lock by Follow.
  std::atomic<std::size_t> alarms_{0};
  std::atomic<std::uint64_t> limit_{0};
  std::atomic<bool> followed_{false};  // a derivation exists
};

}  // namespace ostrel::service
