// TStopWatch: a bound on each phase of the stop.
//
// The stop names its phases as it enters them; a phase still running when
// its bound passes is written to the log once (level warning), naming the
// phase and the bound. With an exit code (the service) the program then
// ends at once with that code, after writing "Application stops.", instead
// of waiting on: so the service always ends within the sum of the bounds,
// whatever a phase waits for. The code is the one the program is ending
// with: 0 for a stop that was asked for, the failure's code when a failure
// ends it. Without one the line is all. The watch's thread sleeps until the
// running phase's bound; it never ticks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::service {

class TStopWatch {
 public:
  // `end_code`: the exit code a stuck phase ends the program with; none: it
  // is only logged.
  explicit TStopWatch(std::optional<int> end_code);
  ~TStopWatch();  // ends the watch (and the phase)
  TStopWatch(const TStopWatch&) = delete;
  TStopWatch& operator=(const TStopWatch&) = delete;

  // Starts a phase (ending the one before); `what` completes "waiting for ...".
  void Phase(const std::string& what, std::chrono::milliseconds bound);
  // No phase runs.
  void Idle();
  // Phases that overran so far.
  int Overruns() const;

 private:
  void Run() noexcept;
  void Overran(const std::string& what, std::chrono::milliseconds bound) noexcept;

  const std::optional<int> end_code_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string what_;  // empty: no phase
  std::chrono::milliseconds bound_{0};
  std::chrono::steady_clock::time_point deadline_{};
  std::uint64_t phase_ = 0;
  int overruns_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

// "Stop: waiting for <what> took longer than <ms> ms; the service ends without it."
std::string StopPhaseOverrunText(const std::string& what, std::int64_t bound_ms, bool ends);

}  // namespace ostrel::service
