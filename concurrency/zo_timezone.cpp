#include "concurrency/zo_timezone.h"

#include <time.h>

namespace ostrel::concurrency {
namespace {

std::int64_t ReadMilliseconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class RealClock final : public TZoClock {
 public:
  TDateTime UtcNow() override { return CurrentUtcTime(); }
  std::int64_t MonotonicMilliseconds() override { return ReadMilliseconds(CLOCK_MONOTONIC); }
  std::uint64_t Subscribe(std::function<void()>) override { return 0; }
  void Unsubscribe(std::uint64_t) override {}
};

}  // namespace

TDateTime DateTimeFromUnixMilliseconds(std::int64_t unix_ms) {
  // Whole days and the time of day apart, as a system-time record converts,
  // so the same millisecond always yields the same value.
  std::int64_t days = unix_ms / kMillisecondsPerDay;
  std::int64_t ms_of_day = unix_ms % kMillisecondsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMillisecondsPerDay;
    --days;
  }
  return kUnixEpochDateTime + static_cast<double>(days) +
         static_cast<double>(ms_of_day) / static_cast<double>(kMillisecondsPerDay);
}

TDateTime CurrentUtcTime() {
  return DateTimeFromUnixMilliseconds(ReadMilliseconds(CLOCK_REALTIME));
}

TZoClock& SystemClock() {
  static RealClock* clock = new RealClock;
  return *clock;
}

}  // namespace ostrel::concurrency
