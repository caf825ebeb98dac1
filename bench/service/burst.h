// The alarm burst of the intake benchmark: OstrelService with its default
// alarm limits (500 running, 1,000 waiting), SMS over HTTP to a local
// gateway that answers each request after 50 ms, and syslog forwarding,
// gets 480 UDP and 480 TCP messages at once (1,440 alarms: the TCP ones come
// from this computer and are not forwarded). Every one fits the limits, so
// the refused count must be 0.
#pragma once

#include <cstddef>
#include <filesystem>

namespace ostrel::bench {

struct BurstResult {
  std::size_t http_answered = 0;  // of 960
  std::size_t forwarded = 0;      // of 480
  std::size_t refused = 0;        // alarms refused by a limit, folded lines counted in full
  std::size_t failed = 0;         // other alarm failure lines
};

BurstResult RunAlarmBurst(const std::filesystem::path& service, const std::filesystem::path& dir,
                          std::size_t first_seq);

}  // namespace ostrel::bench
