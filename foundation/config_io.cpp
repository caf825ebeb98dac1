/*
 * Loads and saves the settings file from the SettingKeys table, visiting each key's field (a bool,
 * int32 or string member pointer, or a facility colour slot) with one overloaded lambda set. Load
 * builds a private copy of the current settings: defaults, then file values, then clamps and
 * derived values. It then copies only the in-scope fields into the published snapshot in one
 * UpdateSettings call, so readers never see a half-loaded state. SaveConfig writes from a single
 * snapshot in table order and reports failure as a warning instead of throwing.
 */
#include "foundation/config_io.h"

#include <sys/stat.h>

#include <exception>
#include <string>
#include <vector>

#include "foundation/code_tables.h"
#include "foundation/local_host_info.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/settings_table.h"
#include "foundation/system_log.h"
#include "platform/ini/ini_file.h"

namespace ostrel::foundation {
namespace {

using platform::IniFile;

// Merges the lambdas into one visitor for std::visit; the deduction guide lets Overloaded{...} be
// built without naming their types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The manager handles every key; the service skips keys marked manager_only.
bool InScope(const SettingKey& k, bool manager) { return manager || !k.manager_only; }

void SetDefault(const SettingKey& k, Settings& s) {
  std::visit(Overloaded{
                 [&](bool Settings::*f) { s.*f = std::get<bool>(k.default_value); },
                 [&](int32_t Settings::*f) { s.*f = std::get<int32_t>(k.default_value); },
                 [&](std::string Settings::*f) {
                   // A string key flagged default_is_log_dir defaults to whatever LogDir the copy
                   // holds at this point.
                   s.*f = k.default_is_log_dir
                              ? s.LogDir
                              : std::string(std::get<std::string_view>(k.default_value));
                 },
                 [&](FacilityColorSlot c) {
                   s.FacilityColorName[static_cast<size_t>(c.index)] =
                       std::get<std::string_view>(k.default_value);
                 },
             },
             k.field);
}

// Reads one key; the value already in `s` is the default.
void ReadKey(const IniFile& ini, const SettingKey& k, Settings& s) {
  std::visit(Overloaded{
                 [&](bool Settings::*f) { s.*f = ini.ReadBool(k.section, k.key, s.*f); },
                 [&](int32_t Settings::*f) { s.*f = ini.ReadInteger(k.section, k.key, s.*f); },
                 [&](std::string Settings::*f) { s.*f = ini.ReadString(k.section, k.key, s.*f); },
                 [&](FacilityColorSlot c) {
                   std::string& name = s.FacilityColorName[static_cast<size_t>(c.index)];
                   name = ini.ReadString(k.section, k.key, name);
                 },
             },
             k.field);
}

void Clamp(const SettingKey& k, Settings& s) {
  if (!k.clamp) return;
  // Only int32 keys may carry a clamp; for any other field std::get throws bad_variant_access.
  int32_t& v = s.*std::get<int32_t Settings::*>(k.field);
  // For example, with below 1 and low_value 30, a stored 0 becomes 30.
  if (v < k.clamp->below) v = k.clamp->low_value;
  if (v > k.clamp->above) v = k.clamp->high_value;
}

void CopyField(const SettingKey& k, const Settings& from, Settings& to) {
  // `auto Settings::*f` deduces for each of the three member-pointer alternatives; a
  // FacilityColorSlot cannot match it and goes to the second lambda.
  std::visit(Overloaded{
                 [&](auto Settings::*f) { to.*f = from.*f; },
                 [&](FacilityColorSlot c) {
                   to.FacilityColorName[static_cast<size_t>(c.index)] =
                       from.FacilityColorName[static_cast<size_t>(c.index)];
                 },
             },
             k.field);
}

void WriteKey(IniFile& ini, const SettingKey& k, const Settings& s, WindowSize window) {
  // A key may be written under a different name than the one it is read from.
  const std::string_view key = k.write_key.empty() ? k.key : k.write_key;
  // Width and height keys write the window size passed in, not a Settings field.
  if (k.window == WindowDimension::kWidth) return ini.WriteInteger(k.section, key, window.Width);
  if (k.window == WindowDimension::kHeight) return ini.WriteInteger(k.section, key, window.Height);
  std::visit(Overloaded{
                 [&](bool Settings::*f) { ini.WriteBool(k.section, key, s.*f); },
                 [&](int32_t Settings::*f) { ini.WriteInteger(k.section, key, s.*f); },
                 [&](std::string Settings::*f) { ini.WriteString(k.section, key, s.*f); },
                 [&](FacilityColorSlot c) {
                   ini.WriteString(k.section, key,
                                   s.FacilityColorName[static_cast<size_t>(c.index)]);
                 },
             },
             k.field);
}

std::string MissingIniText(const std::string& path) {
  return "System init file " + path + " not found: the default settings are used.";
}

void Load(bool manager) {
  const std::vector<SettingKey>& keys = SettingKeys();
  Settings loaded = *CurrentSettings();
  for (const SettingKey& k : keys) {
    if (InScope(k, manager)) SetDefault(k, loaded);
  }
  struct stat st {};
  // stat runs before IniFile opens the path, and its result sets IniMissing independently of
  // `absent`, which the ini object reports.
  const bool missing = ::stat(loaded.IniPath.c_str(), &st) != 0;
  std::string failure;
  bool absent = false;
  // If this throws, `loaded` keeps the defaults plus the keys read before the throw; the clamps
  // and the publish still run.
  try {
    IniFile ini(loaded.IniPath);
    absent = !ini.existed();
    for (const SettingKey& k : keys) {
      if (InScope(k, manager)) ReadKey(ini, k, loaded);
    }
  } catch (const std::exception& e) {
    failure = WithDetail(kErr00203, e.what());
  }
  for (const SettingKey& k : keys) {
    if (InScope(k, manager)) Clamp(k, loaded);
  }
  // Runs after the clamps, so an empty value read from the file also becomes "system_".
  if (loaded.SystemLogFilename.empty()) loaded.SystemLogFilename = "system_";
  if (manager) FillFacilityColors(loaded);

  UpdateSettings([&](Settings& s) {
    for (const SettingKey& k : keys) {
      if (InScope(k, manager)) CopyField(k, loaded, s);
    }
    if (manager) {
      // Only sets IniMissing; this path never clears it.
      if (missing) s.IniMissing = true;
      s.ServiceExePath = s.AppPath + "/bin/OstrelService";
      s.FacilityColor = loaded.FacilityColor;
    }
  });
  // After the publish, so the line goes to the log file the settings name.
  if (absent) WriteSystemLog(MissingIniText(loaded.IniPath), llWarning);
  if (!failure.empty()) ReportWarning(failure);
  // Runs after the publish, so it sees the settings just loaded.
  GetLocalHostInfo();
}

}  // namespace

void LoadConfig() { Load(true); }

void LoadServiceConfig() { Load(false); }

bool SaveConfig(WindowSize window) {
  const std::vector<SettingKey>& keys = SettingKeys();
  SettingsSnapshot s = CurrentSettings();
  try {
    IniFile ini(s->IniPath);
    for (size_t i = 0; i < keys.size(); ++i) {
      // When the next key is flagged written_before_previous, the pair is written in swapped
      // order, both regardless of their `written` flag, and the index skips past both.
      if (i + 1 < keys.size() && keys[i + 1].written_before_previous) {
        WriteKey(ini, keys[i + 1], *s, window);
        WriteKey(ini, keys[i], *s, window);
        ++i;
        continue;
      }
      if (keys[i].written) WriteKey(ini, keys[i], *s, window);
    }
    // Every key is staged in `ini` before this single Save, so a throw while staging skips the
    // Save entirely.
    ini.Save();
  } catch (const std::exception& e) {
    ReportWarning(WithDetail(kErr00203, e.what()));
    return false;
  }
  return true;
}

void ApplyClamps(Settings& s) {
  // Unlike Load, there is no scope filter: every clamped key applies.
  for (const SettingKey& k : SettingKeys()) Clamp(k, s);
}

void FillFacilityColors(Settings& s) {
  for (size_t i = 0; i < s.FacilityColor.size(); ++i) {
    s.FacilityColor[i] = ColorFromName(s.FacilityColorName[i]);
  }
}

// FillFacilityColors already has the Settings& signature UpdateSettings passes to its callable.
void LoadFacilityColors() { UpdateSettings(FillFacilityColors); }

}  // namespace ostrel::foundation
