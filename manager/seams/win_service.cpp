/*
 * Forwards stop, start, install and remove requests for a named service to a
 * platform::ServiceControl, each wrapped in Quietly so results and exceptions are dropped.
 * MakeManagerServiceControl builds the back-end that applies the manager's per-request time limit.
 */
#include "manager/seams/win_service.h"

namespace ostrel::manager {
namespace {

// A failing back-end must never stop the manager: results and errors are dropped.
template <typename F>
void Quietly(F&& f) {
  // Catches every exception type, so a throwing back-end cannot unwind into the window's event
  // handler that made the request.
  try {
    (void)f();
  } catch (...) {
  }
}

}  // namespace

std::unique_ptr<platform::ServiceControl> MakeManagerServiceControl() {
  return platform::MakeServiceControlWithin(kManagerServiceTimeLimitMs);
}

void StopWinService(platform::ServiceControl& control, const std::string& name) {
  Quietly([&] { return control.Stop(name); });
}

void StartWinService(platform::ServiceControl& control, const std::string& name) {
  Quietly([&] { return control.Start(name); });
}

void InstallWinService(platform::ServiceControl& control, const std::string& name,
                       const std::string& display_name, const std::string& binary_path) {
  Quietly([&] { return control.Install(name, display_name, binary_path); });
}

void RemoveWinService(platform::ServiceControl& control, const std::string& name) {
  Quietly([&] { return control.Remove(name); });
}

}  // namespace ostrel::manager
