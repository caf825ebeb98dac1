// Hourly house-keeping of the daily files.
#pragma once

namespace ostrel::foundation {

// Deletes the system log file dated exactly SystemLogHouseKeepDay days
// before today and the backup file dated exactly BackupHouseKeepDay days
// before today (whether or not the backup is enabled). Older files stay.
// Failures are ignored. A day count below 1 deletes nothing (it would name
// today's file or a future one); a huge one names no date and deletes nothing.
void HouseKeepLogs();

}  // namespace ostrel::foundation
