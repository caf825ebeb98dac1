/*
 * Looks up the host name and IPv4 address and stores both in the settings in one update. It then
 * turns the lookups' recorded fallbacks into numbered warnings and reports each one.
 */
#include "foundation/local_host_info.h"

#include <exception>
#include <string>

#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/net/socket_errors.h"

namespace ostrel::foundation {

std::vector<std::string> LocalHostWarnings(const platform::LocalHostFallbackReasons& why) {
  std::vector<std::string> warnings;
  switch (why.name_error) {
    case platform::kWsaEinprogress:
      warnings.emplace_back(kErr00304);
      break;
    case platform::kWsaEnetdown:
      warnings.emplace_back(kErr00303);
      break;
    case platform::kWsaNotinitialised:
      warnings.emplace_back(kErr00302);
      break;
    default:
      break;
  }
  if (!why.address_error.empty()) warnings.push_back(WithDetail(kErr00305, why.address_error));
  return warnings;
}

void GetLocalHostInfo() {
  std::vector<std::string> reports;
  try {
    std::string name = platform::LocalHostName();
    std::string ip = platform::LocalIPv4();
    // Both fields change in one published snapshot, so readers never see a new name with the old
    // address.
    UpdateSettings([&](Settings& s) {
      s.HostName = name;
      s.LocalIP = ip;
    });
    reports = LocalHostWarnings(platform::LocalHostFallbacks());
  } catch (const std::exception& e) {
    // An exception before the update leaves both fields as they were, and it replaces any fallback
    // warnings with this single report.
    reports = {WithDetail(kErr00305, e.what())};
  }
  for (const std::string& report : reports) ReportWarning(report);
}

}  // namespace ostrel::foundation
