// The system log: one file a day, LogDir + prefix + "yyyy-MM-dd" + ".log",
// one line per entry: "yyyy-MM-dd HH:mm:ss" + " " + level tag + " " + text,
// ended by CR LF. Safe from every thread and from both programs at once.
#pragma once

#include <functional>
#include <string_view>

#include "foundation/code_tables.h"

namespace ostrel::foundation {

// Appends one line to today's system log. Debug lines only when isDebug is
// set. A missing log folder that cannot be created shows ERR00205, a file
// that cannot be written ERR00202, in an error box (never in the log),
// folded with counts when many lines fail (lost_lines.h); the line is lost
// and the program goes on, so a full disk never stops the collection. File name and time stamp come
// from one clock reading; CR, LF and NUL in the text become blanks.
void WriteSystemLog(std::string_view text, TLogLevel level);

// A warning: a warning box and a level-4 line.
void ReportWarning(std::string_view text);

// What "tell the program to end" after a fatal error does: the programs
// attach their own (the service ends with a failure exit code, so its unit
// restarts it). Without one, EndRequested() turns true.
void SetEndRequestHandler(std::function<void()> handler);
void RequestProgramEnd();
bool EndRequested();
void ResetEndRequestForTesting();

}  // namespace ostrel::foundation
