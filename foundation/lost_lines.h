// Lines the log files could not take (a full or failing disk): counted and
// reported folded, so a storm of failed writes shows a few report lines a
// second with counts rather than one line per lost message.
//
// Each report text (the numbered message with its detail) goes out as it
// is for the first few lost lines of an interval; the rest are counted and
// come back as one line "<text> and N more like it in the last second."
// once the interval has ended: from the next report, from a successful
// write, or from FlushLostLineReports (a timer). Reports go to a box only
// (a warning for the backup file, an error for the system log), never into
// the failing files. The first successful write after losses says, in a
// warning box and the system log, how many lines were lost meanwhile.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/line_folder.h"

namespace ostrel::foundation {

enum class LostLog { kBackup, kSystem };

// `lines` lines meant for `log` were not written, for the reason `text`.
void ReportLostLines(LostLog log, const std::string& text, std::uint64_t lines);

// A write to `log` succeeded: after losses, reports what is still counted
// and how many lines were lost since the last success. Cheap otherwise.
void NoteLogWritten(LostLog log);

// Reports the counts of intervals that have ended (a timer's tick).
void FlushLostLineReports();
// Reports every count (the program's end).
void FlushAllLostLineReports();

// Lines lost since the program started.
std::uint64_t LostLineTotal(LostLog log);

// Forgets every count; `clock` drives the folding intervals (empty: steady clock).
void ResetLostLinesForTesting(LineFolder::Clock clock = {});

}  // namespace ostrel::foundation
