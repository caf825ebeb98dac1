// HostName and LocalIP from the cached local-host lookup.
#pragma once

#include <string>
#include <vector>

#include "platform/host/local_host.h"

namespace ostrel::foundation {

// Fills HostName and LocalIP, then reports each lookup that fell back as a
// warning (box and level-4 line), see LocalHostWarnings. An unexpected
// failure reports ERR00305 with its message and both keep what they held.
// Never raises.
void GetLocalHostInfo();

// The warnings for the lookups' fallbacks, in report order: a failed host
// name query by its socket number (10036 ERR00304, 10050 ERR00303, 10093
// ERR00302, any other none), then an address lookup that found no address:
// ERR00305 + " : " + the lookup's failure.
std::vector<std::string> LocalHostWarnings(const platform::LocalHostFallbackReasons& why);

}  // namespace ostrel::foundation
