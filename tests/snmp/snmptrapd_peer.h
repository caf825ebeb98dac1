// A real snmptrapd for the tests: started in the foreground on 127.0.0.1 and a
// free high port, with only our own configuration and a temporary persistent
// folder (never the system's), and stopped (SIGTERM, then SIGKILL) when the
// object goes away. Its log lines are read from its standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::snmp::test {

class SnmptrapdPeer {
 public:
  // Every trap is logged as one line:
  // "TRAP|<version>|<community or user>|<enterprise>|<generic>|<specific>|<agent
  // address>|<bindings>"
  static constexpr char kFormat[] = "TRAP|%s|%u|%N|%w|%q|%a|%v\\n";

  // `config` is the snmptrapd.conf text. Throws std::runtime_error when the
  // daemon cannot be started.
  explicit SnmptrapdPeer(const std::string& config);
  SnmptrapdPeer(const SnmptrapdPeer&) = delete;
  SnmptrapdPeer& operator=(const SnmptrapdPeer&) = delete;
  ~SnmptrapdPeer();

  int port() const { return port_; }
  // The first line so far or to come that satisfies `match`; nothing once the watchdog
  // expires or the daemon ends. Lines read on the way are kept in lines().
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::seconds watchdog = std::chrono::seconds(20));
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool Start(const std::string& config);
  void Stop();
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  std::string dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace ostrel::snmp::test
