// What the receivers made of the traffic: lines in a growing file, and
// forwarded alarms arriving at a UDP socket of this program.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/traffic.h"

namespace ostrel::bench {

// Counts the lines of a growing file without reading any byte twice.
class LineCounter {
 public:
  explicit LineCounter(std::filesystem::path path) : path_(std::move(path)) {}
  std::size_t Count();

 private:
  std::filesystem::path path_;
  std::size_t offset_ = 0;
  std::size_t lines_ = 0;
};

// Alarm failures in a service's system log ("Alarming Message - <channel> :
// ..."): a line counts one, a folded line ("... and N more like it in the
// last second.") N more.
struct AlarmFailures {
  std::size_t refused = 0;  // by a limit: "queue is too long", "Maximum wait time exceeded"
  std::size_t other = 0;    // every other failure
};
// `channel` narrows to one channel's lines ("SysLog"); empty: all of them.
AlarmFailures CountAlarmFailures(const std::filesystem::path& log, const std::string& channel = "");

// Receives datagrams on 127.0.0.1 and notes when each message number
// arrived first.
class ForwardCounter {
 public:
  explicit ForwardCounter(std::size_t max_seq);
  ~ForwardCounter();
  ForwardCounter(const ForwardCounter&) = delete;
  ForwardCounter& operator=(const ForwardCounter&) = delete;

  int Port() const { return port_; }
  std::size_t Received() const { return received_.load(); }
  // Arrival times of messages first .. first+count-1 (epoch when none came).
  std::vector<Clock::time_point> Arrivals(std::size_t first, std::size_t count);

 private:
  void Loop();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::mutex lock_;
  std::vector<Clock::time_point> arrived_;
  std::thread thread_;
};

}  // namespace ostrel::bench
