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
                                             int timeout_ms)
    : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)), timeout_ms_(timeout_ms) {}

std::string SystemdServiceControl::UnitText(const std::string& display_name,
                                            const std::string& binary_path) {
  std::string description;
  for (char c : display_name) description += c == '%' ? std::string("%%") : std::string(1, c);
  return "[Unit]\n"
         "Description=" +
         description +
         "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "WorkingDirectory=" +
         binary_path.substr(0, binary_path.find_last_of('/') + 1) +
         "\n"
         "ExecStart=\"" +
         binary_path +
         "\"\n"
         "KillSignal=SIGTERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

int SystemdServiceControl::Systemctl(std::initializer_list<std::string> args) const {
  std::vector<std::string> argv{systemctl_};
  argv.insert(argv.end(), args);
  return RunProgram(argv, timeout_ms_);
}

bool SystemdServiceControl::Install(const std::string& name, const std::string& display_name,
                                    const std::string& binary_path) {
  if (!ValidServiceName(name) || !UnitSafePath(binary_path) || HasControlCharacter(display_name))
    return false;
  const fs::path unit = UnitPath(name);
  if (fs::exists(unit)) return false;
  const fs::path tmp = unit.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << UnitText(display_name, binary_path);
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms(0644), ec);
  fs::rename(tmp, unit, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  Systemctl({"daemon-reload"});
  return Systemctl({"enable", name + ".service"}) == 0;
}

bool SystemdServiceControl::Remove(const std::string& name) {
  if (!ValidServiceName(name) || !fs::exists(UnitPath(name))) return false;
  Systemctl({"disable", name + ".service"});
  std::error_code ec;
  fs::remove(UnitPath(name), ec);
  Systemctl({"daemon-reload"});
  return !ec;
}

bool SystemdServiceControl::Start(const std::string& name) {
  return ValidServiceName(name) && Systemctl({"--no-block", "start", name + ".service"}) == 0;
}

bool SystemdServiceControl::Stop(const std::string& name) {
  return ValidServiceName(name) && Systemctl({"--no-block", "stop", name + ".service"}) == 0;
}

ServiceState SystemdServiceControl::Query(const std::string& name) {
  if (!ValidServiceName(name) || !fs::exists(UnitPath(name))) return ServiceState::kNotInstalled;
  return Systemctl({"is-active", "--quiet", name + ".service"}) == 0 ? ServiceState::kRunning
                                                                     : ServiceState::kStopped;
}

}  // namespace ostrel::platform
