// The fixed texts of the options windows.
#pragma once

#include <string_view>

namespace ostrel::manager::options {

// Each is an inline constexpr view of a string literal, so every file that includes this header
// shares one definition.
inline constexpr std::string_view kSettingsSaved = "Option settings saved.";
inline constexpr std::string_view kSettingsCancelled = "Updating option settings cancel.";
inline constexpr std::string_view kUpdatingSettings = "Updating the settings.";
// The two adjacent literals are joined by the compiler into this one constant.
inline constexpr std::string_view kResetToDefaults =
    "Reset the settings to default. Please click OK to save the settings, or Cancel to cancel "
    "the changes.";
inline constexpr std::string_view kBackupFolderTitle = "Please select the backup SysLog file path.";
// Followed by the failure's message.
inline constexpr std::string_view kErr90004 = "ERR90004 : ";
// Same shape as kErr90004: the code, a space, a colon and a space, ready for a message to follow.
inline constexpr std::string_view kErr90005 = "ERR90005 : ";

}  // namespace ostrel::manager::options
