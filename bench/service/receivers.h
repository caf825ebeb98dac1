// The two receivers of the intake benchmark, each in a folder of its own
// with free ports on 127.0.0.1: OstrelService (backup on) and rsyslogd
// (imudp and imtcp into one file, its defaults otherwise). Either can also
// forward every message as a UDP syslog datagram (Ostrel's syslog-forward
// alarm channel, rsyslog's omfwd).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bench/service/bench_process.h"

namespace ostrel::bench {

struct Receiver {
  std::string name;
  std::unique_ptr<BenchProcess> process;
  int udp_port = 0;
  int tcp_port = 0;
  std::filesystem::path lines;       // one line per received message
  std::filesystem::path system_log;  // Ostrel's own log; empty for rsyslog

  // Both listeners are up (the kernel's socket tables say so), within `seconds`.
  bool WaitReady(int seconds) const;
};

// forward_port 0: no forwarding. `more_ini` is added to its SysInit.ini.
Receiver StartOstrel(const std::filesystem::path& binary, const std::filesystem::path& dir,
                     int forward_port, const std::string& more_ini = "");
Receiver StartRsyslog(const std::filesystem::path& dir, int forward_port);

inline const char* kRsyslogd = "/usr/sbin/rsyslogd";

// The OstrelService of this build: the one named, else the one next to this
// program's build folder (build/<flavour>/service/OstrelService).
std::filesystem::path FindOstrelService(const std::string& named);

}  // namespace ostrel::bench
