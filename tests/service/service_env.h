// A private installation folder for collector tests: AppPath, log folder,
// backup enabled, and readers for the day's system log and backup lines.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "tests/platform_service/test_support.h"

namespace ostrel::test {

class CollectorFolder {
 public:
  CollectorFolder() {
    std::filesystem::create_directories(tmp_.path() / "log");
    std::filesystem::create_directories(tmp_.path() / "conf");
    Configure([&](foundation::Settings& s) {
      s.AppPath = tmp_.path().string();
      s.LogDir = (tmp_.path() / "log").string() + "/";
      s.IniPath = (tmp_.path() / "conf" / "SysInit.ini").string();
      s.SystemLogFilename = "system_";
      s.BackupEnable = true;
      s.BackupFilenamePath = s.LogDir;
      s.BackupFilename = "syslog_";
      s.SysLogMessageIPType = 1;
      s.SysLogTCPTimeout = 20000;
    });
  }
  static void Configure(const std::function<void(foundation::Settings&)>& change) {
    foundation::UpdateSettings(change);
  }
  const std::filesystem::path& path() const { return tmp_.path(); }

  // Lines of every file with this prefix in the log folder, CR LF removed,
  // in file-name order (one file a day).
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(tmp_.path() / "log"))
      if (e.path().filename().string().rfind(prefix, 0) == 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    return lines;
  }
  std::vector<std::string> BackupLines() const { return Lines("syslog_"); }
  // System log lines without their time stamp: "[INFO] text".
  std::vector<std::string> SystemLog() const {
    auto lines = Lines("system_");
    for (auto& l : lines) l = l.size() > 20 ? l.substr(20) : l;
    return lines;
  }
  // Backup lines without their 19-character time stamp.
  std::vector<std::string> BackupBodies() const {
    auto lines = BackupLines();
    for (auto& l : lines) l = l.size() > 20 ? l.substr(20) : l;
    return lines;
  }

 private:
  TempDir tmp_;
};

}  // namespace ostrel::test
