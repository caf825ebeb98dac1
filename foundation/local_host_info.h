// HostName and LocalIP from the cached local-host lookup.
#pragma once

namespace ostrel::foundation {

// Fills HostName and LocalIP. The lookup is made once per process and never
// fails on Linux (it falls back to "localhost" and "127.0.0.1"), so of the
// warnings ERR00301 to ERR00305 only ERR00305 remains, for an unexpected
// failure: then both keep what they held. Never raises.
void GetLocalHostInfo();

}  // namespace ostrel::foundation
