// LineFolder: keeps a storm of identical report lines down to a few a second.
//
// Lines are grouped by a key the caller chooses (for example a channel and a
// refusal text). In each interval at most `burst` lines of one key are let
// through; the rest are only counted. Once an interval in which lines were
// counted has ended, its count comes back once, as a Folded record, from the
// next Admit of any key or from Flush, so a caller with a timer also reports
// the tail of a storm that has stopped. FlushAll hands back every count at
// the end. Memory follows the number of keys seen in the current interval.
// Safe from every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::foundation {

class LineFolder {
 public:
  struct Folded {
    std::string key;
    std::uint64_t count = 0;
  };
  // Milliseconds of a monotonic clock; the steady clock when empty.
  using Clock = std::function<std::int64_t()>;

  explicit LineFolder(std::uint32_t burst = 3, std::int64_t interval_ms = 1000, Clock clock = {});

  // True: write this line now. False: it was counted. Counts of intervals
  // that have ended are appended to `ended` when given (else kept for Flush).
  bool Admit(std::string_view key, std::vector<Folded>* ended = nullptr);

  // Counts of intervals that have ended.
  std::vector<Folded> Flush();
  // Every count, ended or not (at the program's end).
  std::vector<Folded> FlushAll();
  // True while some count is still to be handed back (a timer that flushes
  // may stop only once this is false).
  bool HoldsCounts();

  std::int64_t IntervalMs() const { return interval_ms_; }

 private:
  struct Window {
    std::int64_t start = 0;
    std::uint32_t passed = 0;
    std::uint64_t folded = 0;
  };
  std::int64_t Now() const;
  void CollectEndedLocked(std::int64_t now, std::vector<Folded>& out);

  const std::uint32_t burst_;
  const std::int64_t interval_ms_;
  const Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
  std::vector<Folded> pending_;
};

// "<what> and N more in the last second." style summary of a folded count.
std::string FoldedSummary(std::string_view what, std::uint64_t count, std::int64_t interval_ms);

}  // namespace ostrel::foundation
