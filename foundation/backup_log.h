// The backup file of received messages: BackupFilenamePath + BackupFilename
// + "yyyy-MM-dd" + ".log" (the folder is a plain prefix), one line per
// message: Time + " [" + Host + "] [" + Facility + "] [" + Severity + "] " +
// Content, ended by CR LF. Safe from every thread and both programs at once.
#pragma once

#include <string_view>

namespace ostrel::foundation {

// Appends one line when BackupEnable is set. CR, LF and NUL in any part
// become blanks. A failure shows ERR00201 in a warning box (never logged);
// the line is lost and the caller goes on.
void WriteBackupLog(std::string_view time, std::string_view host, std::string_view facility,
                    std::string_view severity, std::string_view content);

}  // namespace ostrel::foundation
