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
    std::string line = OneLine(time);
    line += " [";
    line += OneLine(host);
    line += "] [";
    line += OneLine(facility);
    line += "] [";
    line += OneLine(severity);
    line += "] ";
    line += OneLine(content);
    line += "\r\n";
    AppendLine(s->BackupFilenamePath + s->BackupFilename + FormatLocal(Now()).date + ".log", line);
  } catch (const std::exception& e) {
    platform::Notify(platform::NoticeKind::kWarning, WithDetail(kErr00201, e.what()));
  }
}

}  // namespace ostrel::foundation
