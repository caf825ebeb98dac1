/*
 * Rate-limits report lines per key, with one fixed window per key that opens at the key's first
 * Admit and is timed by a millisecond clock. Admit lets up to burst lines per window through and
 * counts the rest. Admit and Flush first sweep ended windows, moving nonzero counts into pending_,
 * which Admit hands to its caller or leaves for Flush. All state sits behind one mutex.
 */
#include "foundation/line_folder.h"

#include <chrono>
#include <utility>

namespace ostrel::foundation {

LineFolder::LineFolder(std::uint32_t burst, std::int64_t interval_ms, Clock clock)
    : burst_(burst), interval_ms_(interval_ms > 0 ? interval_ms : 1000), clock_(std::move(clock)) {}

std::int64_t LineFolder::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LineFolder::CollectEndedLocked(std::int64_t now, std::vector<Folded>& out) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    // A window ends once a full interval has passed since its start: with 1000 ms, a window
    // started at 500 ends at 1500.
    if (now - it->second.start < interval_ms_) {
      ++it;
      continue;
    }
    if (it->second.folded > 0) out.push_back({it->first, it->second.folded});
    it = windows_.erase(it);
  }
}

bool LineFolder::Admit(std::string_view key, std::vector<Folded>* ended) {
  const std::int64_t now = Now();
  std::lock_guard lock(mutex_);
  CollectEndedLocked(now, pending_);
  if (ended != nullptr) {
    for (Folded& f : pending_) ended->push_back(std::move(f));
    pending_.clear();
  }
  auto [it, fresh] = windows_.try_emplace(std::string(key));
  // try_emplace leaves an existing window untouched, so later lines never push its start back.
  if (fresh) it->second.start = now;
  if (it->second.passed < burst_) {
    ++it->second.passed;
    return true;
  }
  ++it->second.folded;
  return false;
}

std::vector<LineFolder::Folded> LineFolder::Flush() {
  const std::int64_t now = Now();
  std::lock_guard lock(mutex_);
  CollectEndedLocked(now, pending_);
  return std::exchange(pending_, {});
}

std::vector<LineFolder::Folded> LineFolder::FlushAll() {
  std::lock_guard lock(mutex_);
  std::vector<Folded> out = std::exchange(pending_, {});
  for (auto& [key, window] : windows_) {
    if (window.folded > 0) out.push_back({key, window.folded});
  }
  windows_.clear();
  return out;
}

bool LineFolder::HoldsCounts() {
  std::lock_guard lock(mutex_);
  if (!pending_.empty()) return true;
  for (const auto& [key, window] : windows_) {
    if (window.folded > 0) return true;
  }
  return false;
}

std::string FoldedSummary(std::string_view what, std::uint64_t count, std::int64_t interval_ms) {
  std::string text(what);
  text += " and ";
  text += std::to_string(count);
  text += " more like it";
  // Exactly 1000 reads as a second; 250 gives "in the last 250 ms."
  if (interval_ms == 1000) {
    text += " in the last second.";
  } else {
    text += " in the last ";
    text += std::to_string(interval_ms);
    text += " ms.";
  }
  return text;
}

}  // namespace ostrel::foundation
