// Apply of the options windows: all or nothing, then the file.
//
// PublishStaged copies the current settings, lets `fill` write the window's
// values into the copy, applies the clamps the loaders apply and publishes
// the copy as one snapshot. When `fill` throws, nothing is published and the
// exception propagates: no reader ever sees half an Apply, and a failed one
// changes nothing.
//
// WriteSettingsFile then writes SysInit.ini. A configuration folder that is
// missing and cannot be made shows ERR00204 as a warning (box and level-4
// line); a failed write is reported by SaveConfig (ERR00203). True only when
// the file was written. Main thread only.
#pragma once

#include <functional>

#include "foundation/config_io.h"
#include "foundation/settings.h"

namespace ostrel::manager {
class MessageBoxes;
}

namespace ostrel::manager::options {

void PublishStaged(const std::function<void(foundation::Settings&)>& fill);

bool WriteSettingsFile(MessageBoxes& boxes, foundation::WindowSize window);

}  // namespace ostrel::manager::options
