// What the messages of one receive call (a TCP read, one batch of
// datagrams) share: one settings snapshot, read at the batch's first
// message, their backup lines, written together by Flush (one write per
// batch; the lines never interleave with other writers'), and, when the
// intake hands alarms over by batch, their alarms, handed over by Flush
// after the lines are written. Used by one receiving thread at a time; the
// destructor writes what is left.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/backup_log.h"
#include "foundation/settings.h"
#include "service/alarm_stage.h"

namespace ostrel::service {

using AlarmBatchSink = std::function<void(const foundation::SettingsSnapshot& settings,
                                          std::vector<PendingAlarm>& alarms)>;

class TIntakeBatch {
 public:
  TIntakeBatch() = default;
  TIntakeBatch(const TIntakeBatch&) = delete;
  TIntakeBatch& operator=(const TIntakeBatch&) = delete;
  ~TIntakeBatch() {
    try {
      Flush();
    } catch (...) {
    }
  }

  const foundation::Settings& Settings() {
    if (!settings_) settings_ = foundation::CurrentSettings();
    return *settings_;
  }
  foundation::TBackupBatch& Backup() { return backup_; }

  // Keeps one alarm for `sink` (the same for every alarm of the batch).
  void AddAlarm(const AlarmBatchSink& sink, const std::string& source, std::string text) {
    sink_ = &sink;
    alarms_.push_back(PendingAlarm{source, std::move(text)});
  }

  // Writes the backup lines and hands the alarms over; the next message
  // reads the settings afresh.
  void Flush() {
    backup_.Flush();
    if (!alarms_.empty() && sink_ != nullptr) {
      Settings();
      (*sink_)(settings_, alarms_);
      alarms_.clear();
    }
    settings_.reset();
  }

 private:
  foundation::SettingsSnapshot settings_;
  foundation::TBackupBatch backup_;
  std::vector<PendingAlarm> alarms_;
  const AlarmBatchSink* sink_ = nullptr;
};

}  // namespace ostrel::service
