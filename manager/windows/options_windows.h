// The main window's two options windows: made on first use as its children
// (Qt owns them; they live as long as the main window), then shown again.
#pragma once

namespace ostrel::manager {

class TFormMenu;
class TFormSettings;
class TFormAlarmingSettings;

TFormSettings& FormSettingsOf(TFormMenu& menu);
TFormAlarmingSettings& FormAlarmingSettingsOf(TFormMenu& menu);

}  // namespace ostrel::manager
