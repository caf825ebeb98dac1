// What the messages of one receive call (a TCP read, one batch of
// datagrams) share: one settings snapshot, read at the batch's first
// message, and their backup lines, written together by Flush (one write
// per batch; the lines never interleave with other writers'). Used by one
// receiving thread at a time; the destructor writes what is left.
#pragma once

#include "foundation/backup_log.h"
#include "foundation/settings.h"

namespace ostrel::service {

class TIntakeBatch {
 public:
  const foundation::Settings& Settings() {
    if (!settings_) settings_ = foundation::CurrentSettings();
    return *settings_;
  }
  foundation::TBackupBatch& Backup() { return backup_; }

  // Writes the backup lines; the next message reads the settings afresh.
  void Flush() {
    backup_.Flush();
    settings_.reset();
  }

 private:
  foundation::SettingsSnapshot settings_;
  foundation::TBackupBatch backup_;
};

}  // namespace ostrel::service
