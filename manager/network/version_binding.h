// The version check, bound to the main window.
//
// BindVersionCheck sets the window's hooks: its start-up step queues one
// ThreadURLVersionUpgrade for VersionCheckUrl() on the alarm pool (a raise
// there is logged as ERR00004 by the step), the pool's report of that item
// makes "Download new version" (ActionVersionUpgrade) visible when
// ShowsNewVersion says so against kOstrelVersion, and that action opens
// DownloadPageAddress() through the URL seam. The item never reaches the
// alarm lists or the log. Main thread only.
#pragma once

#include "manager/network/version_check.h"

namespace ostrel::manager {

class TFormMenu;

void BindVersionCheck(TFormMenu& form, VersionCheckTimeouts timeouts = {});

}  // namespace ostrel::manager
