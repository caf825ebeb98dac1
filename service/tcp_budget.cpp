/*
 * Splits the open-file limit between kept descriptors, alarms, closing connections and the
 * connection cap, and turns that split and the limit into system-log lines. TcpBudgetText checks
 * the budget's fields against the limit to choose between the budget line and a too-low warning.
 * HookAcceptErrors routes failed accepts to the log through a line folder.
 */
#include "service/tcp_budget.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/line_folder.h"
#include "foundation/system_log.h"
#include "platform/net/socket_errors.h"

namespace ostrel::service {
namespace {

// The largest uint64 value prints as "unlimited" rather than as its digits.
std::string LimitText(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? "unlimited" : std::to_string(n);
}

}  // namespace

// Example: limit 100, 10 open, 5 alarms gives base 42, left 58, alarms min(20, 29) = 20, usable
// 38, draining 2 and cap 36, so kept is 62 and 62 + 36 + 2 is the whole 100.
TcpBudget TcpBudgetFor(std::uint64_t limit, std::size_t open_now, std::size_t running_alarms) {
  const std::uint64_t base = static_cast<std::uint64_t>(open_now) + kKeptForFiles;
  const std::uint64_t left = limit > base ? limit - base : 0;
  // Capping the alarms at half of left keeps left - alarms from going below zero and leaves the
  // other half for connections.
  const std::uint64_t alarms = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(running_alarms) * kDescriptorsPerAlarm, left / 2);
  const std::uint64_t usable = left - alarms;
  const std::uint64_t draining = std::clamp<std::uint64_t>(usable / 16, 1, kMaxDrainingConnections);
  // When usable does not exceed draining, as with a limit at or below base where usable is 0, the
  // cap is still 1.
  const std::uint64_t cap = std::clamp<std::uint64_t>(
      usable > draining ? usable - draining : 1, 1, platform::TIdTCPServer::kDefaultMaxConnections);
  TcpBudget b;
  b.kept = static_cast<std::size_t>(base + alarms);
  b.for_alarms = static_cast<std::size_t>(alarms);
  b.max_connections = static_cast<std::size_t>(cap);
  b.max_draining = static_cast<std::size_t>(draining);
  return b;
}

std::string OpenFileLimitText(const platform::OpenFileLimit& limit) {
  std::string text = "Open file limit " + LimitText(limit.soft) + " (";
  if (limit.soft_at_start != limit.soft)
    text += "raised from " + LimitText(limit.soft_at_start) + ", ";
  return text + "hard limit " + LimitText(limit.hard) + ")";
}

std::string TcpBudgetText(const platform::OpenFileLimit& limit, const TcpBudget& b) {
  const std::string kept =
      std::to_string(b.kept - b.for_alarms) + " descriptors kept for files and listeners";
  const std::string alarms = std::to_string(b.for_alarms) + " for alarms";
  // Below what the program keeps, the one connection the server still
  // admits would find no descriptor: the line must not promise it.
  const std::uint64_t promised =
      static_cast<std::uint64_t>(b.kept) + b.max_connections + b.max_draining;
  // With limit 12 and 10 open, kept is 42, and one connection plus one closing makes 44 > 12, so
  // the warning is returned.
  if (promised > limit.soft) {
    return OpenFileLimitText(limit) + ": too low for TCP SysLog connections beside the " + kept +
           " and " + alarms + "; raise it.";
  }
  return OpenFileLimitText(limit) + ": at most " + std::to_string(b.max_connections) +
         " TCP SysLog connections at once, " + std::to_string(b.max_draining) + " more closing; " +
         kept + ", " + alarms + ".";
}

void HookAcceptErrors(platform::TIdTCPServer& tcp) {
  auto folder = std::make_shared<foundation::LineFolder>();
  // The lambda's copy of the shared pointer keeps the folder alive as long as the handler;
  // summaries of folds that ended are written before the new line.
  tcp.OnAcceptError = [folder](int error) {
    const std::string line = "TCP SysLog connection not accepted : Socket Error # " +
                             std::to_string(error) + " " + platform::WinsockErrorText(error);
    std::vector<foundation::LineFolder::Folded> ended;
    const bool write = folder->Admit(line, &ended);
    for (const auto& f : ended) {
      std::string_view what = f.key;
      if (!what.empty() && what.back() == '.') what.remove_suffix(1);
      foundation::WriteSystemLog(foundation::FoldedSummary(what, f.count, folder->IntervalMs()),
                                 foundation::llWarning);
    }
    if (write) foundation::WriteSystemLog(line, foundation::llWarning);
  };
}

}  // namespace ostrel::service
