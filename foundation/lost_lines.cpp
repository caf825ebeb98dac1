/*
 * Counts log lines that could not be written, per log, and shows their reasons in notification
 * boxes, folded by one LineFolder per log so a repeated reason collapses into counts. The state is
 * one global that is never freed. It holds a shared_ptr to the two folders, swapped only by the
 * test reset under a mutex, and two atomic counters per log: the lifetime total and the count
 * since the last successful write. ReportLostLines admits each lost line separately.
 * NoteLogWritten drains the since-written count once and flushes everything. The two flush
 * functions serve a timer and the program's end.
 */
#include "foundation/lost_lines.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/system_log.h"
#include "platform/notify/notifier.h"

namespace ostrel::foundation {
namespace {

// A few lines a second per report text: enough to read the reason, never a
// line per lost message.
constexpr std::uint32_t kBurst = 3;
constexpr std::int64_t kIntervalMs = 1000;

struct Folders {
  explicit Folders(const LineFolder::Clock& clock)
      : backup(kBurst, kIntervalMs, clock), system(kBurst, kIntervalMs, clock) {}
  LineFolder& Of(LostLog log) { return log == LostLog::kBackup ? backup : system; }
  LineFolder backup;
  LineFolder system;
};

struct State {
  std::mutex mutex;  // guards the pointer only
  std::shared_ptr<Folders> folders = std::make_shared<Folders>(LineFolder::Clock{});
  // Index 0 is the backup log and 1 the system log, as Index maps them.
  std::atomic<std::uint64_t> total[2]{};
  std::atomic<std::uint64_t> since_written[2]{};
};

// Never destroyed: a thread may still write while the program exits.
State& Shared() {
  static State* state = new State;
  return *state;
}

std::shared_ptr<Folders> CurrentFolders() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.folders;
}

int Index(LostLog log) { return log == LostLog::kBackup ? 0 : 1; }

void Show(LostLog log, const std::string& text) {
  platform::Notify(
      log == LostLog::kBackup ? platform::NoticeKind::kWarning : platform::NoticeKind::kError,
      text);
}

void ShowFolded(LostLog log, const std::vector<LineFolder::Folded>& folded) {
  for (const LineFolder::Folded& f : folded) Show(log, FoldedSummary(f.key, f.count, kIntervalMs));
}

}  // namespace

void ReportLostLines(LostLog log, const std::string& text, std::uint64_t lines) {
  if (lines == 0) return;
  State& s = Shared();
  s.total[Index(log)] += lines;
  s.since_written[Index(log)] += lines;
  // Holding a copy of the pointer keeps these folders alive even if a test reset swaps them
  // meanwhile.
  const std::shared_ptr<Folders> folders = CurrentFolders();
  LineFolder& folder = folders->Of(log);
  std::vector<LineFolder::Folded> ended;
  std::uint64_t shown = 0;
  // Each lost line is one Admit: with burst 3, five lines in a fresh interval give shown 3, and 2
  // are counted.
  for (std::uint64_t i = 0; i < lines; ++i) shown += folder.Admit(text, &ended) ? 1 : 0;
  // Summaries of ended intervals are shown before this report's own lines, so older counts come
  // first.
  ShowFolded(log, ended);
  for (std::uint64_t i = 0; i < shown; ++i) Show(log, text);
}

void NoteLogWritten(LostLog log) {
  State& s = Shared();
  std::atomic<std::uint64_t>& since = s.since_written[Index(log)];
  if (since.load(std::memory_order_relaxed) == 0) return;
  // Only one of several concurrent callers gets the nonzero count from exchange; the relaxed load
  // before it skips the atomic write in the usual case.
  const std::uint64_t lost = since.exchange(0);
  if (lost == 0) return;  // another writer said it
  ShowFolded(log, CurrentFolders()->Of(log).FlushAll());
  const std::string what = log == LostLog::kBackup ? "Backup SysLog file" : "System log file";
  ReportWarning(what + " written again: " + std::to_string(lost) +
                (lost == 1 ? " line" : " lines") + " could not be written before.");
}

void FlushLostLineReports() {
  const std::shared_ptr<Folders> folders = CurrentFolders();
  ShowFolded(LostLog::kBackup, folders->backup.Flush());
  ShowFolded(LostLog::kSystem, folders->system.Flush());
}

void FlushAllLostLineReports() {
  const std::shared_ptr<Folders> folders = CurrentFolders();
  ShowFolded(LostLog::kBackup, folders->backup.FlushAll());
  ShowFolded(LostLog::kSystem, folders->system.FlushAll());
}

std::uint64_t LostLineTotal(LostLog log) { return Shared().total[Index(log)].load(); }

void ResetLostLinesForTesting(LineFolder::Clock clock) {
  State& s = Shared();
  auto folders = std::make_shared<Folders>(clock);
  std::lock_guard lock(s.mutex);
  // The new folders are built before the lock, so the lock covers only the swap.
  s.folders = std::move(folders);
  for (auto& n : s.total) n = 0;
  for (auto& n : s.since_written) n = 0;
}

}  // namespace ostrel::foundation
