// Installing, removing, starting and stopping the collector service.
//
// One interface, two back-ends: the systemd back-end when systemd runs the
// machine, else the local back-end (a registry folder of services and
// detached processes). Every operation returns at once or within its time
// limit at worst; none waits for the service to reach its new state.
// Results say whether the request was made; callers may ignore them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::platform {

enum class ServiceState { kNotInstalled, kStopped, kRunning };

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // What the service is, in one line, for Install; the systemd back-end
  // writes it as the unit's description (the display name when empty).
  std::string Description;

  // Registers the service to start with the machine. False when it exists.
  virtual bool Install(const std::string& name, const std::string& display_name,
                       const std::string& binary_path) = 0;
  // Removes the service; a running service is removed once it has stopped.
  virtual bool Remove(const std::string& name) = 0;
  // Starts the service's program without arguments, detached.
  virtual bool Start(const std::string& name) = 0;
  // Asks the running service to stop (SIGTERM).
  virtual bool Stop(const std::string& name) = 0;
  virtual ServiceState Query(const std::string& name) = 0;
};

// True when systemd manages this machine (its runtime folder exists).
bool SystemdRunning(const std::filesystem::path& runtime_dir = "/run/systemd/system");

// How long one request may take at most, unless its maker says otherwise.
inline constexpr int kServiceControlTimeLimitMs = 10000;

// The back-end for this machine. OSTREL_SERVICE_BACKEND=local|systemd
// forces one; OSTREL_SERVICE_REGISTRY moves the local registry folder.
std::unique_ptr<ServiceControl> MakeServiceControl();
// The same, each request bound to `time_limit_ms` (a caller that waits on
// it, such as a window's thread, takes a shorter one).
std::unique_ptr<ServiceControl> MakeServiceControlWithin(int time_limit_ms);

// A name made of letters, digits, '.', '_' and '-' (no path, not "." or "..").
bool ValidServiceName(const std::string& name);

}  // namespace ostrel::platform
