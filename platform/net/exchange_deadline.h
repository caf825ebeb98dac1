// The one deadline of a whole exchange with a peer (connect, every request,
// every reply), fixed when the exchange starts.
//
// A read time-out only measures silence, so a peer that drips a byte now and
// then would keep an exchange alive for ever; the deadline ends it whatever
// the peer sends: the connect time-out plus kReadTimeoutsPerExchange read
// time-outs (a connect without its own bound counts as one read time-out).
#pragma once

#include <chrono>

namespace ostrel::platform {

using ExchangeClock = std::chrono::steady_clock;

inline constexpr int kReadTimeoutsPerExchange = 2;

// How long an exchange with these time-outs (ms, both > 0 after defaults)
// may last at most.
inline std::chrono::milliseconds ExchangeBudget(int connect_ms, int read_ms) {
  const long long read = read_ms > 0 ? read_ms : 0;
  const long long connect = connect_ms > 0 ? connect_ms : read;
  return std::chrono::milliseconds(connect + kReadTimeoutsPerExchange * read);
}

inline ExchangeClock::time_point ExchangeDeadline(int connect_ms, int read_ms) {
  return ExchangeClock::now() + ExchangeBudget(connect_ms, read_ms);
}

// Milliseconds left until the deadline, 0 once it has passed, at most INT_MAX.
int MsUntil(ExchangeClock::time_point deadline);

}  // namespace ostrel::platform
