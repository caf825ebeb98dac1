// Ends the test program when a test body runs past its allowance, so that a
// hang shows as a failure with a message instead of a stuck run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::smpp::testing {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds allowance, std::string what = "test")
      : what_(std::move(what)), thread_([this, allowance] { Run(allowance); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Run(std::chrono::seconds allowance) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, allowance, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: %s hung; ending the program\n", what_.c_str());
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace ostrel::smpp::testing
