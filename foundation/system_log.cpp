/*
 * Writes dated lines to the system log and keeps a process-wide end-request flag with a handler
 * that a program can attach. RequestProgramEnd always sets the flag first and then runs the
 * handler, if one is attached, so EndRequested turns true even when a handler is present.
 */
#include "foundation/system_log.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "foundation/app_paths.h"
#include "foundation/clock.h"
#include "foundation/log_file.h"
#include "foundation/lost_lines.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "platform/notify/notifier.h"

namespace ostrel::foundation {
namespace {

using platform::NoticeKind;
using platform::Notify;

// The flag is atomic and read without the lock; only the handler needs the mutex.
std::atomic<bool> g_end_requested{false};
std::mutex g_end_mutex;
std::function<void()> g_end_handler;

}  // namespace

void SetEndRequestHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_end_mutex);
  g_end_handler = std::move(handler);
}

// The handler is copied under the lock and called outside it, so a handler that calls
// SetEndRequestHandler does not deadlock.
void RequestProgramEnd() {
  g_end_requested.store(true);
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(g_end_mutex);
    handler = g_end_handler;
  }
  if (handler) handler();
}

bool EndRequested() { return g_end_requested.load(); }

void ResetEndRequestForTesting() { g_end_requested.store(false); }

void WriteSystemLog(std::string_view text, TLogLevel level) {
  // A log folder or file that cannot be written costs this line only: the
  // program runs on (collecting, alarming) and the next line tries again.
  if (!CheckLogDir()) {
    ReportLostLines(LostLog::kSystem, std::string(kErr00205), 1);
    return;
  }
  SettingsSnapshot s = CurrentSettings();
  // The folder check comes first, so a debug line with isDebug off still reports a lost line when
  // the log folder is missing.
  if (level == llDebug && !s->isDebug) return;
  try {
    // Settings loading fills an empty prefix; until then the default applies.
    const std::string& prefix = s->SystemLogFilename.empty() ? "system_" : s->SystemLogFilename;
    // The same stamp gives both the file's date and the line's time, so a line written at midnight
    // cannot land in the previous day's file.
    const LocalStamp stamp = FormatLocal(Now());
    std::string line = stamp.date_time;
    line += ' ';
    line += LevelTag(level);
    line += ' ';
    line += OneLine(text);
    line += "\r\n";
    AppendLine(s->LogDir + prefix + stamp.date + ".log", line);
  } catch (const std::exception& e) {
    ReportLostLines(LostLog::kSystem, WithDetail(kErr00202, e.what()), 1);
    return;
  }
  // Only reached after a successful append, so a caught failure never marks the log as written.
  NoteLogWritten(LostLog::kSystem);
}

void ReportWarning(std::string_view text) {
  Notify(NoticeKind::kWarning, std::string(text));
  WriteSystemLog(text, llWarning);
}

}  // namespace ostrel::foundation
