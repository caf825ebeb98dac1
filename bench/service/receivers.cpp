#include "bench/service/receivers.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "bench/service/traffic.h"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;

// Gives the local date as YYYY-MM-DD, the stamp in Ostrel's daily log names; 16 bytes hold its 10
// characters and the terminator.
std::string Today() {
  const std::time_t t = std::time(nullptr);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
  return b;
}

// Whether /proc/net/<table> holds a socket on port `port` (bound on
// 127.0.0.1 or on all addresses) in state `state` (hex, "" for any).
bool InTable(const char* table, int port, const char* state) {
  char local[32], any[32];
  std::snprintf(local, sizeof local, "0100007F:%04X ", port);
  std::snprintf(any, sizeof any, "00000000:%04X ", port);
  std::ifstream in(std::string("/proc/net/") + table);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(local) != std::string::npos ? line.find(local) : line.find(any);
    if (at == std::string::npos || at > 20) continue;  // the local address comes first
    if (*state == '\0') return true;
    // sl local remote st: the state follows the remote address.
    const auto st = line.find(' ', line.find(' ', at) + 1);
    // st is the space after the remote address, so the two hex digits after it are the state; in
    // the TCP table 0A is LISTEN.
    if (st != std::string::npos && line.compare(st + 1, 2, state) == 0) return true;
  }
  return false;
}

}  // namespace

bool Receiver::WaitReady(int seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // UDP sockets have no listening state, so any row for the port counts, while TCP must be in
    // LISTEN; otherwise polls every 20 ms until the deadline passes.
    if (InTable("udp", udp_port, "") && InTable("tcp", tcp_port, "0A")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Receiver StartOstrel(const fs::path& binary, const fs::path& dir, int forward_port,
                     const std::string& more_ini) {
  Receiver r;
  r.name = "Ostrel";
  const fs::path app = dir / "app";
  for (const char* sub : {"bin", "conf", "log"}) fs::create_directories(app / sub);
  r.udp_port = FreePort(SOCK_DGRAM);
  r.tcp_port = FreePort(SOCK_STREAM);
  std::ofstream ini(app / "conf" / "SysInit.ini");
  ini << "[System]\nInitStart=1\nSysLogUDPEnable=1\nSysLogPort=" << r.udp_port
      << "\nSysLogTCPEnable=1\nSysLogTCPPort=" << r.tcp_port
      << "\nSysLogMessageIPType=1\nSysLogTCPTimeout=60000\n[SysLog File Backup]\nEnable=1\n";
  if (forward_port != 0) {
    ini << "[SysLog Alarm]\nEnable=1\nIP=127.0.0.1\nPort=" << forward_port << "\n";
  }
  ini << more_ini;
  ini.close();
  // Both names take the date at start.
  r.lines = app / "log" / ("syslog_" + Today() + ".log");
  r.system_log = app / "log" / ("system_" + Today() + ".log");
  ::setenv("OSTREL_APPPATH", app.c_str(), 1);
  r.process =
      std::make_unique<BenchProcess>(std::vector<std::string>{binary.string()}, dir / "ostrel.out");
  return r;
}

Receiver StartRsyslog(const fs::path& dir, int forward_port) {
  Receiver r;
  r.name = "rsyslog";
  fs::create_directories(dir);
  r.udp_port = FreePort(SOCK_DGRAM);
  r.tcp_port = FreePort(SOCK_STREAM);
  r.lines = dir / "messages.log";
  std::ofstream conf(dir / "rsyslog.conf");
  conf << "global(workDirectory=\"" << dir.string() << "\")\n"
       << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
       << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << r.udp_port
       << "\" ruleset=\"out\")\n"
       << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << r.tcp_port
       << "\" ruleset=\"out\")\n"
       << "ruleset(name=\"out\") {\n  action(type=\"omfile\" file=\"" << r.lines.string()
       << "\")\n";
  if (forward_port != 0) {
    conf << "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << forward_port
         << "\" protocol=\"udp\")\n";
  }
  conf << "}\n";
  conf.close();
  r.process = std::make_unique<BenchProcess>(
      std::vector<std::string>{kRsyslogd, "-n", "-f", (dir / "rsyslog.conf").string(), "-i",
                               (dir / "pid").string()},
      dir / "rsyslog.out");
  return r;
}

fs::path FindOstrelService(const std::string& named) {
  // A non-empty name is returned as given, without checking that it exists.
  if (!named.empty()) return named;
  // build/<flavour>/bench/service/<this program> -> build/<flavour>/service/OstrelService
  return OwnFolder().parent_path().parent_path() / "service" / "OstrelService";
}

}  // namespace ostrel::bench
