// Who the engine says it is on the wire: its engine ID and its clock.
//
// With no stored engine ID the engine uses one generated from the host name in
// the text format of RFC 3411 (enterprise number with the top bit set, format
// octet 4, up to 27 octets of the name), so it stays the same across restarts
// and a receiver is configured once.
//
// Boots and time come from the wall clock, not from a counter kept in a file:
// boots is always 1 and time counts seconds since 2024-01-01 UTC. Every
// process and every agent instance on the host therefore reports the same,
// ever-growing clock for an engine ID, and a receiver's time-window check
// never sees it go backwards across restarts. A wall clock set back in time is
// the one thing that makes it go backwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "snmp/engine/ber.h"

namespace ostrel::snmp::engine {

inline constexpr std::uint32_t kEnterpriseNumber = 57207;
inline constexpr std::int64_t kEngineClockEpoch = 1704067200;  // 2024-01-01 00:00:00 UTC

Bytes GeneratedEngineId(std::string_view host_name);
// The engine ID for this host, generated from gethostname().
Bytes HostEngineId();

// The stored engine ID as it goes on the wire: text "0x" followed by an even
// number of hex digits is decoded, anything else is used byte for byte.
Bytes WireEngineId(const std::string& stored);

struct EngineClock {
  std::int64_t boots;
  std::int64_t time;
};
EngineClock EngineClockAt(std::int64_t unix_seconds);
EngineClock EngineClockNow();

}  // namespace ostrel::snmp::engine
