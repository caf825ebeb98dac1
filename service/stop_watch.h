// TStopWatch: a bound on each phase of the stop.
//
// The stop names its phases as it enters them; a phase still running when
// its bound passes is written to the log once (level warning), naming the
// phase and the bound. With `end_process` (the service) the program then
// ends at once with exit code 0 (the stop was asked for), after writing
// "Application stops.", instead of waiting on: so the service always ends
// within the sum of the bounds, whatever a phase waits for. Without it (the
// manager) the line is all. The watch's thread sleeps until the running
// phase's bound; it never ticks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::service {

class TStopWatch {
 public:
  explicit TStopWatch(bool end_process);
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

  const bool end_process_;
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
