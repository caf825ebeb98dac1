#include "service/stop_watch.h"

#include <cstdlib>
#include <future>

#include "foundation/log_file.h"
#include "foundation/system_log.h"
#include "service/service_messages.h"

namespace ostrel::service {

std::string StopPhaseOverrunText(const std::string& what, std::int64_t bound_ms, bool ends) {
  return "Stop: waiting for " + what + " took longer than " + std::to_string(bound_ms) + " ms" +
         (ends ? "; the service ends without it." : "; the stop goes on waiting.");
}

TStopWatch::TStopWatch(std::optional<int> end_code) : end_code_(end_code) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread to spare: the stop goes on unwatched, as it always could.
  }
}

TStopWatch::~TStopWatch() {
  {
    std::lock_guard hold(lock_);
    quit_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TStopWatch::Phase(const std::string& what, std::chrono::milliseconds bound) {
  {
    std::lock_guard hold(lock_);
    what_ = what;
    bound_ = bound;
    deadline_ = std::chrono::steady_clock::now() + bound;
    ++phase_;
  }
  changed_.notify_one();
}

void TStopWatch::Idle() {
  {
    std::lock_guard hold(lock_);
    what_.clear();
    ++phase_;
  }
  changed_.notify_one();
}

int TStopWatch::Overruns() const {
  std::lock_guard hold(lock_);
  return overruns_;
}

void TStopWatch::Run() noexcept {
  std::unique_lock hold(lock_);
  while (!quit_) {
    if (what_.empty()) {
      changed_.wait(hold);
      continue;
    }
    const std::uint64_t phase = phase_;
    if (changed_.wait_until(hold, deadline_, [&] { return quit_ || phase_ != phase; })) continue;
    ++overruns_;
    const std::string what = what_;
    const std::chrono::milliseconds bound = bound_;
    what_.clear();  // said once
    hold.unlock();
    Overran(what, bound);
    hold.lock();
  }
}

void TStopWatch::Overran(const std::string& what, std::chrono::milliseconds bound) noexcept {
  // The stuck phase may hold the log itself: the lines get a moment of their
  // own, and the end does not wait for them longer than that.
  const bool ends = end_code_.has_value();
  auto lines = [&] {
    try {
      foundation::WriteSystemLog(StopPhaseOverrunText(what, bound.count(), ends),
                                 foundation::llWarning);
      if (ends) {
        foundation::WriteSystemLog(kApplicationStops, foundation::llInfo);
        foundation::CloseLogFiles();
      }
    } catch (...) {
    }
  };
  if (!ends) {
    lines();
    return;
  }
  try {
    auto write = std::async(std::launch::async, lines);
    write.wait_for(std::chrono::seconds(1));
    if (write.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      std::_Exit(*end_code_);
  } catch (...) {
    // No thread for the lines: the end does not wait for them.
  }
  // What is stuck may never return: the process ends without running any
  // destructor that could wait on it.
  std::_Exit(*end_code_);
}

}  // namespace ostrel::service
