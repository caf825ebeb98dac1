// The version check, bound to the main window.
//
// BindVersionCheck sets the window's hooks: its start-up step queues one
// ThreadURLVersionUpgrade for VersionCheckUrl() on the alarm pool (a raise
// there is logged as ERR00004 by the step), the pool's report of that item
// makes "Download new version" (ActionVersionUpgrade) visible when
// ShowsNewVersion says so against CurrentVersionText, and that action runs
// ActionVersionUpgradeExecute, which opens DownloadPageAddress() through the
// URL seam. The item never reaches the alarm lists or the log. Main thread
// only.
#pragma once

#include <string_view>

#include "manager/common/build_info.h"
#include "manager/network/version_check.h"

namespace ostrel::manager {

class TFormMenu;

// The running version as the check compares it with the maker's answer.
inline constexpr std::string_view CurrentVersionText = kOstrelVersion;

void BindVersionCheck(TFormMenu& form, VersionCheckTimeouts timeouts = {});

// "Download new version": the maker's download page in the user's browser.
void ActionVersionUpgradeExecute(TFormMenu& form);

}  // namespace ostrel::manager
