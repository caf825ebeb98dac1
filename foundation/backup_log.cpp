/*
 * Collects backup lines in memory and writes them with one append per flush, into a file named by
 * the configured prefix plus today's local date. Add formats each line and flushes first when the
 * settings have moved the target file. It flushes again once the buffer reaches kFlushBytes, and
 * the destructor flushes whatever remains. WriteBackupLog is a batch of one line. A failed write
 * is measured against the lines held and reported through the lost-lines folding.
 */
#include "foundation/backup_log.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/log_file.h"
#include "foundation/lost_lines.h"
#include "foundation/messages.h"
#include "foundation/settings.h"

namespace ostrel::foundation {
namespace {

bool SamePrefix(const std::string& prefix, const Settings& s) {
  const std::string& folder = s.BackupFilenamePath;
  // Compares the parts without building folder + filename, so each Add avoids an allocation; the
  // lengths must add up and both parts must match in order.
  return prefix.size() == folder.size() + s.BackupFilename.size() &&
         prefix.compare(0, folder.size(), folder) == 0 &&
         prefix.compare(folder.size(), std::string::npos, s.BackupFilename) == 0;
}

}  // namespace

void WriteBackupLog(std::string_view time, std::string_view host, std::string_view facility,
                    std::string_view severity, std::string_view content) {
  TBackupBatch batch;
  batch.Add(*CurrentSettings(), time, host, facility, severity, content);
  batch.Flush();
}

TBackupBatch::~TBackupBatch() {
  try {
    Flush();
  } catch (...) {
    // A failure has been shown; nothing may leave a destructor.
  }
}

void TBackupBatch::Add(const Settings& s, std::string_view time, std::string_view host,
                       std::string_view facility, std::string_view severity,
                       std::string_view content) {
  // With the backup disabled nothing is added, and lines already held wait for the next Flush.
  if (!s.BackupEnable) return;
  // Settings that moved the file: the lines held go where they were meant to.
  if (count_ > 0 && !SamePrefix(prefix_, s)) Flush();
  // The prefix is taken only with a batch's first line; later lines share it while SamePrefix
  // holds.
  if (count_ == 0) {
    prefix_.assign(s.BackupFilenamePath);
    prefix_ += s.BackupFilename;
  }
  // The 12 covers the fixed separators: " [" 2, "] [" 3 twice, "] " 2 and "\r\n" 2.
  lines_.reserve(lines_.size() + time.size() + host.size() + facility.size() + severity.size() +
                 content.size() + 12);
  AppendOneLine(lines_, time);
  lines_ += " [";
  AppendOneLine(lines_, host);
  lines_ += "] [";
  AppendOneLine(lines_, facility);
  lines_ += "] [";
  AppendOneLine(lines_, severity);
  lines_ += "] ";
  AppendOneLine(lines_, content);
  lines_ += "\r\n";
  ++count_;
  if (lines_.size() >= kFlushBytes) Flush();
}

void TBackupBatch::Flush() {
  if (count_ == 0) return;
  const std::size_t lost = count_;
  // The count is reset before writing so that every way out, the catches included, leaves an empty
  // batch for the next Add or the destructor.
  count_ = 0;
  try {
    std::string path;
    // 14 leaves room for "yyyy-MM-dd" (10) and ".log" (4).
    path.reserve(prefix_.size() + 14);
    path += prefix_;
    AppendLocalDate(path, Now());
    path += ".log";
    AppendLine(path, lines_);
    lines_.clear();
  } catch (const LogWriteError& e) {
    // Lines written whole before the failure are not lost; a torn one is
    // (its file gets a line end when it is opened again).
    const std::string_view reached(lines_.data(), std::min(e.written(), lines_.size()));
    // Each '\n' inside the written bytes ends a whole line: with 3 lines held and the write
    // stopping inside the third, whole is 2 and 1 line is reported lost.
    const auto whole = static_cast<std::size_t>(std::count(reached.begin(), reached.end(), '\n'));
    lines_.clear();
    ReportLostLines(LostLog::kBackup, WithDetail(kErr00201, e.what()), lost - whole);
    return;
  } catch (const std::exception& e) {
    lines_.clear();
    ReportLostLines(LostLog::kBackup, WithDetail(kErr00201, e.what()), lost);
    return;
  }
  // Reached only after a successful write; both failure paths return before it.
  NoteLogWritten(LostLog::kBackup);
}

}  // namespace ostrel::foundation
