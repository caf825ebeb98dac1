/*
 * Apply in two steps: PublishStaged fills and clamps a staged copy inside UpdateSettings, and
 * WriteSettingsFile, called after it, checks the configuration folder before saving the file.
 */
#include "manager/options/settings_staging.h"

#include <string>

#include "foundation/app_paths.h"
#include "foundation/messages.h"
#include "foundation/system_log.h"
#include "manager/seams/message_boxes.h"

namespace ostrel::manager::options {

void PublishStaged(const std::function<void(foundation::Settings&)>& fill) {
  foundation::UpdateSettings([&](foundation::Settings& staged) {
    fill(staged);
    // The clamps run after `fill`, so out-of-range values are corrected before the snapshot is
    // published.
    foundation::ApplyClamps(staged);
  });
}

bool WriteSettingsFile(MessageBoxes& boxes, foundation::WindowSize window) {
  if (!foundation::CheckConfDir()) {
    foundation::WriteSystemLog(foundation::kErr00204, foundation::llWarning);
    boxes.Show(BoxKind::kWarning, std::string(foundation::kErr00204));
    return false;
  }
  return foundation::SaveConfig(window);
}

}  // namespace ostrel::manager::options
