/*
 * Opens the UDP and TCP syslog receivers that the settings enable and that are not already active.
 * Both port texts are parsed before anything opens, then UDP opens before TCP. `current` follows
 * the listener being handled, so a failure is raised as EListenerStart naming that listener, its
 * key and its text. Before raising, a UDP receiver opened by this call is closed again. On success
 * it returns one line for each receiver bound at port 0.
 */
#include "service/listeners.h"

#include <system_error>

#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"
#include "service/port_text.h"
#include "service/tcp_budget.h"

namespace ostrel::service {
namespace {

// EMFILE or ENFILE: the socket or its wake descriptor found no descriptor.
bool DescriptorShortage(const std::exception& e) {
  // A socket error counts only for EMFILE; ENFILE is recognised only from a std::system_error.
  if (const auto* socket = dynamic_cast<const platform::EIdSocketError*>(&e))
    return socket->LastError() == platform::kWsaEmfile;
  if (const auto* system = dynamic_cast<const std::system_error*>(&e))
    return system->code() == std::errc::too_many_files_open ||
           system->code() == std::errc::too_many_files_open_in_system;
  return false;
}

struct Listener {
  const char* name;  // as the options window names the field
  const char* key;
  // A reference into the settings, so a Listener must not outlive the Settings it was built from.
  const std::string& value;
};

std::string ChosenPortLine(const Listener& l, int port) {
  return std::string(l.name) + " " + l.value + " : listening on port " + std::to_string(port) + ".";
}

}  // namespace

std::vector<std::string> StartListeners(syslog::TIdSyslogServer& udp, platform::TIdTCPServer& tcp,
                                        const foundation::Settings& s) {
  const Listener udp_listener{"SysLog UDP Port", "SysLogPort", s.SysLogPort};
  const Listener tcp_listener{"SysLog TCP Port", "SysLogTCPPort", s.SysLogTCPPort};
  const bool open_udp = s.SysLogUDPEnable && !udp.Active();
  const bool open_tcp = s.SysLogTCPEnable && !tcp.Active();
  std::vector<std::string> lines;
  bool udp_opened = false;
  const Listener* current = &udp_listener;
  try {
    // Both texts are read before anything opens: a bad one opens nothing.
    int udp_port = 0, tcp_port = 0;
    if (open_udp) udp_port = PortFromText(s.SysLogPort);
    // Set before the TCP text is parsed, so a bad TCP port is blamed on TCP even when UDP is not
    // opened.
    current = &tcp_listener;
    if (open_tcp) tcp_port = PortFromText(s.SysLogTCPPort);
    if (open_udp) {
      // Reset because parsing left `current` at TCP.
      current = &udp_listener;
      udp.SetDefaultPort(udp_port);
      udp.SetBufferSize(s.SysLogBufferSize);
      udp.SetActive(true);
      udp_opened = true;
      // BoundPort is read after activation, when the system has chosen the port.
      if (udp_port == 0) lines.push_back(ChosenPortLine(udp_listener, udp.BoundPort()));
    }
    if (open_tcp) {
      current = &tcp_listener;
      tcp.DefaultPort = tcp_port;
      HookAcceptErrors(tcp);
      tcp.SetActive(true);
      if (tcp_port == 0) lines.push_back(ChosenPortLine(tcp_listener, tcp.BoundPort()));
    }
  } catch (const std::exception& e) {
    if (udp_opened) {
      try {
        udp.SetActive(false);
      } catch (...) {
      }
    }
    // An EPortSetting marks a text that can never open; any other failure, a bind for one, may
    // succeed on a later try.
    const bool setting = dynamic_cast<const EPortSetting*>(&e) != nullptr;
    throw EListenerStart(std::string(current->name) + " " + current->value + " : " + e.what(),
                         setting, current->key, current->value, e.what(), DescriptorShortage(e));
  }
  return lines;
}

std::string PortSettingErrorText(const EListenerStart& e) {
  return "Configuration error : [System] " + e.Key() + "=" + e.Value() + " : " + e.Reason();
}

}  // namespace ostrel::service
