// systemd back-end: a unit file per service, driven through systemctl.
//
// Install writes <unit_dir>/<name>.service (Type=simple, ExecStart with the
// quoted binary path, the binary's folder as working folder, enabled for
// multi-user.target, LimitNOFILE=65536), then reloads and enables it. The unit restarts the
// service after a failure and keeps it a root service with only what it
// needs: binding ports below 1024, writing the installation's log and conf
// folders (parents of the binary's folder), no new privileges, no kernel,
// device, clock or namespace access, a system-call filter, files created
// 0640 (see UnitText). Start and Stop are `systemctl --no-block start|stop`, so they
// return once the job is queued. Remove disables the unit and deletes its
// file; a running service keeps running until it stops. systemctl runs
// without a shell; the calls of one request share its time limit
// (`time_limit_ms`): a call still running when it is used up is killed and a
// later one is not made.
// A binary path that is not absolute or holds '%', '$', '"', '\' or a
// control character is refused: systemd would expand or unescape it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/svcctl/service_control.h"

namespace ostrel::platform {

class SystemdServiceControl final : public ServiceControl {
 public:
  explicit SystemdServiceControl(std::filesystem::path unit_dir = "/etc/systemd/system",
                                 std::string systemctl = "systemctl",
                                 int time_limit_ms = kServiceControlTimeLimitMs);

  bool Install(const std::string& name, const std::string& display_name,
               const std::string& binary_path) override;
  bool Remove(const std::string& name) override;
  bool Start(const std::string& name) override;
  bool Stop(const std::string& name) override;
  ServiceState Query(const std::string& name) override;

  // The unit file text for a service (no I/O).
  static std::string UnitText(const std::string& description, const std::string& binary_path);

 private:
  std::filesystem::path UnitPath(const std::string& name) const {
    return unit_dir_ / (name + ".service");
  }
  using Deadline = std::chrono::steady_clock::time_point;
  Deadline StartRequest() const;
  // The exit status, or -1 when it failed, was killed, or no time was left.
  int Systemctl(Deadline deadline, std::initializer_list<std::string> args) const;

  std::filesystem::path unit_dir_;
  std::string systemctl_;
  int time_limit_ms_;
};

}  // namespace ostrel::platform
