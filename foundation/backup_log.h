// The backup file of received messages: BackupFilenamePath + BackupFilename
// + "yyyy-MM-dd" + ".log" (the folder is a plain prefix), one line per
// message: Time + " [" + Host + "] [" + Facility + "] [" + Severity + "] " +
// Content, ended by CR LF. Safe from every thread and both programs at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::foundation {

struct Settings;

// Appends one line when BackupEnable is set. CR, LF and NUL in any part
// become blanks. A failure shows ERR00201 in a warning box (never logged),
// folded with its count when many lines fail (lost_lines.h); the line is
// lost and the caller goes on.
void WriteBackupLog(std::string_view time, std::string_view host, std::string_view facility,
                    std::string_view severity, std::string_view content);

// Backup lines of one receive call (a TCP read, a batch of datagrams),
// written together: one write per Flush into today's backup file, so its
// lines stay whole, in order, and never interleave with other writers'.
// Each line is what WriteBackupLog writes; a failed write reports the lines
// it lost (not those a full disk took whole before failing) as ERR00201,
// folded. Used by one thread at a time; the destructor flushes.
class TBackupBatch {
 public:
  TBackupBatch() = default;
  ~TBackupBatch();
  TBackupBatch(const TBackupBatch&) = delete;
  TBackupBatch& operator=(const TBackupBatch&) = delete;

  // Adds one line when `settings` has the backup enabled.
  void Add(const Settings& settings, std::string_view time, std::string_view host,
           std::string_view facility, std::string_view severity, std::string_view content);
  void Flush();
  std::size_t Lines() const { return count_; }

 private:
  // A batch larger than this is written before it grows further.
  static constexpr std::size_t kFlushBytes = 256 * 1024;

  std::string prefix_;  // folder and file prefix of the lines held
  std::string lines_;
  std::size_t count_ = 0;
};

}  // namespace ostrel::foundation
