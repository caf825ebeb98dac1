// Starting the two syslog receivers together, as one switch.
//
// StartListeners opens the receivers the settings enable, UDP first, whole
// or not at all: when one cannot open, every receiver this call opened is
// closed again before EListenerStart is raised, so nothing is left bound
// by a half start. A receiver that was already active stays as it is.
// The exception's text names the listener and its port as the settings
// hold it ("SysLog TCP Port 1468 : Socket Error # 10048 Address already in
// use."); SettingError() tells a port text that can never be opened (not a
// number, outside 0 to 65535) from a bind that may work later, and
// DescriptorShortage() a socket or descriptor refused for want of a
// descriptor (EMFILE, ENFILE).
//
// The caller sizes the TCP receiver first, by its descriptor split
// (service/descriptor_split.h); its failed accepts go to the system log
// (service/tcp_budget.h). On success it returns one line per receiver opened
// at port 0, naming the port the system chose ("SysLog UDP Port 0 :
// listening on port 40123.").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "platform/tcpserver/tcp_server.h"
#include "syslog/udp_server.h"

namespace ostrel::service {

class EListenerStart : public std::runtime_error {
 public:
  EListenerStart(const std::string& text, bool setting_error, std::string key, std::string value,
                 std::string reason, bool descriptor_shortage = false)
      : std::runtime_error(text),
        setting_error_(setting_error),
        descriptor_shortage_(descriptor_shortage),
        key_(std::move(key)),
        value_(std::move(value)),
        reason_(std::move(reason)) {}
  bool SettingError() const { return setting_error_; }
  bool DescriptorShortage() const { return descriptor_shortage_; }
  const std::string& Key() const { return key_; }        // "SysLogPort" or "SysLogTCPPort"
  const std::string& Value() const { return value_; }    // the setting's text
  const std::string& Reason() const { return reason_; }  // the failure alone

 private:
  bool setting_error_;
  bool descriptor_shortage_;
  std::string key_;
  std::string value_;
  std::string reason_;
};

std::vector<std::string> StartListeners(syslog::TIdSyslogServer& udp, platform::TIdTCPServer& tcp,
                                        const foundation::Settings& s);

// "Configuration error : [System] <key>=<value> : <why>" for a port setting
// that can never be opened.
std::string PortSettingErrorText(const EListenerStart& e);

}  // namespace ostrel::service
