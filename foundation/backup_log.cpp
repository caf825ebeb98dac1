#include "foundation/backup_log.h"

#include <exception>
#include <string>

#include "foundation/clock.h"
#include "foundation/log_file.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "platform/notify/notifier.h"

namespace ostrel::foundation {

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
