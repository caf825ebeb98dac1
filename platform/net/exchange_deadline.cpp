/*
 * Turns a deadline into an int millisecond count; time_point::max() stands for no deadline and
 * gives INT_MAX.
 */
#include "platform/net/exchange_deadline.h"

#include <algorithm>
#include <climits>

namespace ostrel::platform {

int MsUntil(ExchangeClock::time_point deadline) {
  if (deadline == ExchangeClock::time_point::max()) return INT_MAX;
  const long long left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ExchangeClock::now())
          .count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace ostrel::platform
