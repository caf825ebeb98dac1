// Loading and saving SysInit.ini at IniPath, driven by SettingKeys().
//
// Both loaders first give every key they read its default, then read the
// file (a missing file is no failure), then apply the clamps and derived
// values and publish the result as one snapshot, also when reading failed;
// a failure is reported as ERR00203 in a warning box and at level 4. A
// missing file is told in one level-4 line naming the path, without a box.
// An empty [System Log] Filename loads as "system_".
#pragma once

#include "foundation/settings.h"

namespace ostrel::foundation {

// The manager's reader: every key; sets IniMissing when the file did not
// exist, ServiceExePath (AppPath + "/bin/OstrelService") and FacilityColor;
// then GetLocalHostInfo.
void LoadConfig();

// The service's reader: every key but the manager's; then GetLocalHostInfo.
void LoadServiceConfig();

// The main window's size, which SaveConfig writes instead of the variables.
struct WindowSize {
  int Width = 0;
  int Height = 0;
};

// The manager's writer: every key but isDebug, into the file as it stands,
// which is then replaced whole and atomically with mode 0600. Keys the table
// does not know, and comments, are kept. A value holding CR or LF, or any
// other failure, saves nothing (the old file stays) and reports ERR00203.
// True when the file was written.
bool SaveConfig(WindowSize window);

// The After-load replacements of every key (a time-out below 1 becomes its
// default...), as the loaders apply them; the options windows apply them to
// what the user typed before publishing it.
void ApplyClamps(Settings& s);

// FacilityColor := the colours of FacilityColorName, published.
void LoadFacilityColors();
// The same on a copy that is not published yet.
void FillFacilityColors(Settings& s);

}  // namespace ostrel::foundation
