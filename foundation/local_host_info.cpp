#include "foundation/local_host_info.h"

#include <exception>
#include <string>

#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/host/local_host.h"

namespace ostrel::foundation {

void GetLocalHostInfo() {
  std::string report;
  try {
    std::string name = platform::LocalHostName();
    std::string ip = platform::LocalIPv4();
    UpdateSettings([&](Settings& s) {
      s.HostName = name;
      s.LocalIP = ip;
    });
  } catch (const std::exception& e) {
    report = WithDetail(kErr00305, e.what());
  }
  if (!report.empty()) ReportWarning(report);
}

}  // namespace ostrel::foundation
