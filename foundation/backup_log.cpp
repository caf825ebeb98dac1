#include "foundation/backup_log.h"

#include <time.h>

#include <chrono>
#include <exception>
#include <string>

#include "foundation/clock.h"
#include "foundation/log_file.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "platform/notify/notifier.h"

namespace ostrel::foundation {
namespace {

void AppendDigits(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Today's local "yyyy-MM-dd" as FormatLocal gives it, without its
// formatting cost, which showed on every received message.
void AppendLocalDate(std::string& out, SystemTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) {
    out += FormatLocal(when).date;
    return;
  }
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, tm.tm_mday, 2);
}

}  // namespace

void WriteBackupLog(std::string_view time, std::string_view host, std::string_view facility,
                    std::string_view severity, std::string_view content) {
  SettingsSnapshot s = CurrentSettings();
  if (!s->BackupEnable) return;
  try {
    std::string line;
    line.reserve(time.size() + host.size() + facility.size() + severity.size() + content.size() +
                 12);
    AppendOneLine(line, time);
    line += " [";
    AppendOneLine(line, host);
    line += "] [";
    AppendOneLine(line, facility);
    line += "] [";
    AppendOneLine(line, severity);
    line += "] ";
    AppendOneLine(line, content);
    line += "\r\n";
    std::string path;
    path.reserve(s->BackupFilenamePath.size() + s->BackupFilename.size() + 14);
    path += s->BackupFilenamePath;
    path += s->BackupFilename;
    AppendLocalDate(path, Now());
    path += ".log";
    AppendLine(path, line);
  } catch (const std::exception& e) {
    platform::Notify(platform::NoticeKind::kWarning, WithDetail(kErr00201, e.what()));
  }
}

}  // namespace ostrel::foundation
