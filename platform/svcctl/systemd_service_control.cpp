#include "platform/svcctl/systemd_service_control.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/svcctl/process_runner.h"

namespace ostrel::platform {
namespace fs = std::filesystem;
namespace {

bool HasControlCharacter(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// '%' and '$' would be expanded by systemd, and quotes and backslashes are
// read as escapes in some settings and not in others; a path holding any of
// them is refused rather than mangled. Blanks are fine: ExecStart quotes it.
bool UnitSafePath(const std::string& s) {
  return !s.empty() && s[0] == '/' && !HasControlCharacter(s) &&
         s.find_first_of("%$\"\\") == std::string::npos;
}

}  // namespace

SystemdServiceControl::SystemdServiceControl(fs::path unit_dir, std::string systemctl,
                                             int time_limit_ms)
    : unit_dir_(std::move(unit_dir)),
      systemctl_(std::move(systemctl)),
      time_limit_ms_(time_limit_ms) {}

std::string SystemdServiceControl::UnitText(const std::string& description,
                                            const std::string& binary_path) {
  std::string escaped;
  for (char c : description) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  const std::string bin = binary_path.substr(0, binary_path.find_last_of('/') + 1);
  // The installation is the parent of bin (AppPath's default): its log and
  // conf folders stay writable whatever else is read-only ("-": when present).
  std::string root = fs::path(binary_path).parent_path().parent_path().string();
  if (!root.empty() && root.back() == '/') root.pop_back();
  return "[Unit]\n"
         "Description=" +
         escaped +
         "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "WorkingDirectory=" +
         bin +
         "\n"
         "ExecStart=\"" +
         binary_path +
         "\"\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=30\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         // Not systemd's soft 1024: room for the TCP slots, the alarms'
         // sockets and the files (the same figure the program raises its
         // soft limit to when it can; setrlimit is filtered out below).
         "LimitNOFILE=65536\n"
         // A root service as the collector has always been, with only the
         // rights it uses: ports below 1024, and writing its files whoever
         // owns them.
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_OVERRIDE\n"
         "NoNewPrivileges=yes\n"
         "UMask=0027\n"
         "ProtectSystem=full\n"
         "ProtectHome=read-only\n"
         "ReadWritePaths=\"-" +
         root + "/log\" \"-" + root +
         "/conf\"\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         // The trap engine is mapped from a sealed memory file, never from
         // memory that is writable and executable.
         "MemoryDenyWriteExecute=yes\n"
         // Netlink finds the local address; local sockets reach the resolver.
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

SystemdServiceControl::Deadline SystemdServiceControl::StartRequest() const {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms_);
}

int SystemdServiceControl::Systemctl(Deadline deadline,
                                     std::initializer_list<std::string> args) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return -1;
  std::vector<std::string> argv{systemctl_};
  argv.insert(argv.end(), args);
  return RunProgram(argv, static_cast<int>(left.count()));
}

bool SystemdServiceControl::Install(const std::string& name, const std::string& display_name,
                                    const std::string& binary_path) {
  if (!ValidServiceName(name) || !UnitSafePath(binary_path) || HasControlCharacter(display_name) ||
      HasControlCharacter(Description))
    return false;
  const Deadline deadline = StartRequest();
  const fs::path unit = UnitPath(name);
  if (fs::exists(unit)) return false;
  const fs::path tmp = unit.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << UnitText(Description.empty() ? display_name : Description, binary_path);
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms(0644), ec);
  fs::rename(tmp, unit, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  Systemctl(deadline, {"daemon-reload"});
  return Systemctl(deadline, {"enable", name + ".service"}) == 0;
}

bool SystemdServiceControl::Remove(const std::string& name) {
  if (!ValidServiceName(name) || !fs::exists(UnitPath(name))) return false;
  const Deadline deadline = StartRequest();
  Systemctl(deadline, {"disable", name + ".service"});
  std::error_code ec;
  fs::remove(UnitPath(name), ec);
  Systemctl(deadline, {"daemon-reload"});
  return !ec;
}

bool SystemdServiceControl::Start(const std::string& name) {
  return ValidServiceName(name) &&
         Systemctl(StartRequest(), {"--no-block", "start", name + ".service"}) == 0;
}

bool SystemdServiceControl::Stop(const std::string& name) {
  return ValidServiceName(name) &&
         Systemctl(StartRequest(), {"--no-block", "stop", name + ".service"}) == 0;
}

ServiceState SystemdServiceControl::Query(const std::string& name) {
  if (!ValidServiceName(name) || !fs::exists(UnitPath(name))) return ServiceState::kNotInstalled;
  return Systemctl(StartRequest(), {"is-active", "--quiet", name + ".service"}) == 0
             ? ServiceState::kRunning
             : ServiceState::kStopped;
}

}  // namespace ostrel::platform
