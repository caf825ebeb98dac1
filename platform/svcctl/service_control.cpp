/*
 * Chooses the service back-end. OSTREL_SERVICE_BACKEND set to "systemd" or "local" forces that
 * one; any other value, or none, means systemd is used when its runtime folder exists. The local
 * back-end takes OSTREL_SERVICE_REGISTRY as its folder when non-empty.
 */
#include "platform/svcctl/service_control.h"

#include <cstdlib>
#include <string_view>

#include "platform/svcctl/local_service_control.h"
#include "platform/svcctl/systemd_service_control.h"

namespace ostrel::platform {

// The error_code overload makes an unreadable path count as "no systemd" instead of throwing.
bool SystemdRunning(const std::filesystem::path& runtime_dir) {
  std::error_code ec;
  return std::filesystem::is_directory(runtime_dir, ec);
}

std::unique_ptr<ServiceControl> MakeServiceControl() {
  return MakeServiceControlWithin(kServiceControlTimeLimitMs);
}

std::unique_ptr<ServiceControl> MakeServiceControlWithin(int time_limit_ms) {
  const char* forced = std::getenv("OSTREL_SERVICE_BACKEND");
  const std::string_view backend = forced ? forced : "";
  // A value such as "foo" falls through to detection, as an unset variable does.
  if (backend == "systemd" || (backend != "local" && SystemdRunning()))
    return std::make_unique<SystemdServiceControl>("/etc/systemd/system", "systemctl",
                                                   time_limit_ms);
  // An empty value selects the default registry folder.
  const char* registry = std::getenv("OSTREL_SERVICE_REGISTRY");
  return std::make_unique<LocalServiceControl>(registry && *registry ? registry
                                                                     : kDefaultServiceRegistry);
}

}  // namespace ostrel::platform
