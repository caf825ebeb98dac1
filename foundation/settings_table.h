// The one table of SysInit.ini keys: section, key, variable, type, default,
// clamp, and which program reads and writes it. LoadConfig,
// LoadServiceConfig and SaveConfig are all driven by it, in its order.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/settings.h"

namespace ostrel::foundation {

// One of the 24 [Message] colour names.
struct FacilityColorSlot {
  int index;
};

using SettingField =
    std::variant<bool Settings::*, int32_t Settings::*, std::string Settings::*, FacilityColorSlot>;

// After load: a value below `below` becomes `low_value`, then one above
// `above` becomes `high_value`.
struct SettingClamp {
  int32_t below = std::numeric_limits<int32_t>::min();
  int32_t low_value = 0;
  int32_t above = std::numeric_limits<int32_t>::max();
  int32_t high_value = 0;
};

enum class WindowDimension { kNone, kWidth, kHeight };

struct SettingKey {
  std::string_view section;
  std::string_view key;
  SettingField field = FacilityColorSlot{0};
  std::variant<bool, int32_t, std::string_view> default_value;
  std::optional<SettingClamp> clamp;
  bool manager_only = false;
  // The default is the value of LogDir at load time.
  bool default_is_log_dir = false;
  // isDebug is set by hand and never written back.
  bool written = true;
  // The name used when writing, when it differs in case from `key`.
  std::string_view write_key;
  // Written from the main window's size, not from the variable.
  WindowDimension window = WindowDimension::kNone;
  // Written just before the key in front of it in the table.
  bool written_before_previous = false;
};

// Every key in the order the loaders read it.
const std::vector<SettingKey>& SettingKeys();

}  // namespace ostrel::foundation
