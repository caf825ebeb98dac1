/*
 * Deletes, per call, at most one dated system log and one dated backup file: each path is a
 * prefix, then the local date the configured number of days before now, then ".log".
 */
#include "foundation/housekeeping.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/settings.h"

namespace ostrel::foundation {
namespace {

void DeleteDated(const std::string& prefix, SystemTime now, int32_t days) {
  if (days < 1) return;
  if (std::optional<std::string> day = LocalDateDaysBefore(now, days)) {
    ::unlink((prefix + *day + ".log").c_str());
  }
}

}  // namespace

void HouseKeepLogs() {
  SettingsSnapshot s = CurrentSettings();
  const SystemTime now = Now();
  // An empty SystemLogFilename falls back to the prefix "system_".
  const std::string log_prefix = s->SystemLogFilename.empty() ? "system_" : s->SystemLogFilename;
  DeleteDated(s->LogDir + log_prefix, now, s->SystemLogHouseKeepDay);
  DeleteDated(s->BackupFilenamePath + s->BackupFilename, now, s->BackupHouseKeepDay);
}

}  // namespace ostrel::foundation
