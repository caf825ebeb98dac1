// How many TCP connections the collector may hold with the descriptors it
// has, so connections can never take the ones its files, listeners and
// alarms need.
//
// TcpBudgetFor: of the open-file limit, `kept` is never given to
// connections: the descriptors open now plus kKeptForFiles (system log,
// backup file, ini, the listeners, a file of each day), plus the alarms'
// share: kDescriptorsPerAlarm for each alarm that may run at once (the
// pool's MaxPooled, when any channel is enabled), at most half of what is
// left. Of the rest, 1/16 (1 to kMaxDrainingConnections) is for evicted
// connections still closing, the remainder the connection cap, at most
// TIdTCPServer::kDefaultMaxConnections and at least 1.
//
// The programs apply the budget through their descriptor split
// (service/descriptor_split.h), which derives it again when what it depends
// on changes. HookAcceptErrors sends the server's failed accepts to the
// system log (folded: a few lines a second, the rest counted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/open_files.h"
#include "platform/tcpserver/tcp_server.h"

namespace ostrel::service {

inline constexpr std::size_t kKeptForFiles = 32;
// The most a running alarm holds (alarms/alarm_work_item.h): an HTTP
// transfer's socket and the pair it wakes itself with, or before them the
// socket its host-name lookup waits on and the resolver's (an SMPP relay: its
// socket and its wake-up descriptor), and the forward socket its pool thread
// may keep.
inline constexpr std::size_t kDescriptorsPerAlarm = 4;
inline constexpr std::size_t kMaxDrainingConnections = 64;

struct TcpBudget {
  std::size_t kept = 0;        // never given to connections
  std::size_t for_alarms = 0;  // of kept
  std::size_t max_connections = 0;
  std::size_t max_draining = 0;
};

TcpBudget TcpBudgetFor(std::uint64_t limit, std::size_t open_now, std::size_t running_alarms);

// "Open file limit 65536 (raised from 1024, hard limit 65536): at most 1024
// TCP SysLog connections at once, 64 more closing; 44 descriptors kept for
// files and listeners, 2000 for alarms."
// "Open file limit 12 (hard limit 12): too low for TCP SysLog connections
// beside the 42 descriptors kept for files and listeners and 0 for alarms;
// raise it.": a limit that leaves no descriptor for a connection.
// "Open file limit 65536 (raised from 1024, hard limit 65536)": the limit
// alone, for a collector without TCP.
std::string OpenFileLimitText(const platform::OpenFileLimit& limit);

std::string TcpBudgetText(const platform::OpenFileLimit& limit, const TcpBudget& budget);

void HookAcceptErrors(platform::TIdTCPServer& tcp);

}  // namespace ostrel::service
