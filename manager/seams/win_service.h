// The manager's control of the collector service.
//
// Stop when the manager starts, start when it ends (RunAsWinService), install
// or remove from the options window. Each is fire and forget: the result is
// ignored and nothing is reported, and none waits for the service to reach
// its new state. They run on the window's thread, so the manager's control
// (MakeManagerServiceControl) gives each request at most
// kManagerServiceTimeLimitMs, whatever the back-end. The service-control
// layer passes the binary path as one quoted argument, so a folder with
// blanks works and cannot be split.
#pragma once

#include <memory>
#include <string>

#include "platform/svcctl/service_control.h"

namespace ostrel::manager {

inline constexpr const char* kServiceName = "Ostrel";
inline constexpr int kManagerServiceTimeLimitMs = 3000;

// This machine's back-end, each request bound to kManagerServiceTimeLimitMs.
std::unique_ptr<platform::ServiceControl> MakeManagerServiceControl();

void StopWinService(platform::ServiceControl& control, const std::string& name);
void StartWinService(platform::ServiceControl& control, const std::string& name);
void InstallWinService(platform::ServiceControl& control, const std::string& name,
                       const std::string& display_name, const std::string& binary_path);
void RemoveWinService(platform::ServiceControl& control, const std::string& name);

}  // namespace ostrel::manager
