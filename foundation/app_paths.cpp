/*
 * Finds the installation folder from the registry value, falling back to the parent of the current
 * folder, and derives the log folder, the ini path and the help page from it into the shared
 * settings. InitAppPath has to run first, because CheckLogDir, CheckConfDir and CheckHelpFile all
 * read AppPath from the current settings snapshot. The two folder checks return false while
 * AppPath is empty. The folder checks publish through UpdateSettings only when the value changes;
 * the help check publishes whenever it finds a file.
 */
#include "foundation/app_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "foundation/settings.h"
#include "platform/registry/registry.h"

namespace ostrel::foundation {
namespace {

constexpr const char* kSettingsKey = "Software\\varnek\\Ostrel\\Settings";

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  // Anything that exists and is not a directory passes, including a device or FIFO; a failing
  // stat, such as a missing path or no permission, gives false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // On failure the text is returned as given, so a relative ".." stays "..".
  if (ec) return path;
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Makes sure `folder` exists (creating one level) and stores it through `store`.
template <typename Store>
bool CheckFolder(const std::string& sub, Store store) {
  const std::string app = CurrentSettings()->AppPath;
  // GetAppPath never gives the empty text; an empty AppPath means it was not
  // set yet, and must not turn into a folder at the file-system root.
  if (app.empty()) return false;
  // `sub` carries both slashes, so AppPath "/opt/o" gives "/opt/o/log/", and that trailing "/" is
  // what gets stored.
  const std::string folder = app + sub;
  // The folder's listing is as private as the files in it (0640).
  if (!IsDirectory(folder) && ::mkdir(folder.c_str(), 0750) != 0 &&
      !(errno == EEXIST && IsDirectory(folder))) {
    return false;
  }
  store(folder);
  return true;
}

}  // namespace

std::string GetAppPath() {
  using platform::ReadRegistryString;
  using platform::RegistryHive;
  std::string path;
  try {
    // value_or("") folds an absent value and an empty one together, so an empty user value also
    // falls through to the machine key.
    path = ReadRegistryString(RegistryHive::kCurrentUser, kSettingsKey, "AppPath").value_or("");
    if (path.empty()) {
      path = ReadRegistryString(RegistryHive::kLocalMachine, kSettingsKey, "AppPath").value_or("");
    }
  } catch (...) {
    path.clear();
  }
  if (path.empty()) path = "..";
  return Absolute(path);
}

void GetAppPath(std::string& path) { path = GetAppPath(); }

void InitAppPath() {
  std::string path = GetAppPath();
  UpdateSettings([&](Settings& s) { s.AppPath = path; });
}

bool CheckLogDir() {
  return CheckFolder("/log/", [](const std::string& folder) {
    if (CurrentSettings()->LogDir != folder) {
      UpdateSettings([&](Settings& s) { s.LogDir = folder; });
    }
  });
}

bool CheckConfDir() {
  return CheckFolder("/conf/", [](const std::string& folder) {
    const std::string ini = folder + "SysInit.ini";
    if (CurrentSettings()->IniPath != ini) {
      UpdateSettings([&](Settings& s) { s.IniPath = ini; });
    }
  });
}

bool CheckHelpFile() {
  const std::string app = CurrentSettings()->AppPath;
  for (const std::string& candidate :
       {app + "/help/index.html", app + "/../ProjectGroupV1/help/index.html"}) {
    if (IsFile(candidate)) {
      UpdateSettings([&](Settings& s) { s.HelpFile = candidate; });
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::foundation
