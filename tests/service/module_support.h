// Driving a TOstrel module on the test thread: it pumps this thread's
// messages (timers, pool notifications) the way the service's main loop does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"
#include "service/ostrel_module.h"
#include "snmp/sa_engine_loader.h"
#include "tests/service/service_env.h"

namespace ostrel::test {

// The trap engine the test program carries, loaded for the whole run as the
// program body does, so the module's SNMP agent exists.
class SnmpEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { scope_ = std::make_unique<snmp::SnmpEngineScope>("/nonexistent"); }
  void TearDown() override { scope_.reset(); }

 private:
  std::unique_ptr<snmp::SnmpEngineScope> scope_;
};
inline ::testing::Environment* const kSnmpEngine =
    ::testing::AddGlobalTestEnvironment(new SnmpEngineEnvironment);

// Serves this thread's messages until pred holds; false after the watchdog.
inline bool PumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::PumpPendingMessages();
    platform::WaitForWindowMessage(5);
  }
  return true;
}

inline service::TOstrelOptions FastOptions() {
  service::TOstrelOptions o;
  o.InitIntervalMs = 10;
  o.HouseKeepIntervalMs = 3600000;
  o.BindAddress = "127.0.0.1";
  return o;
}

// What SysInit.ini holds for a test collector; ports "0" take free ones.
struct IniValues {
  bool udp = true;
  bool tcp = true;
  bool init_start = true;
  std::string udp_port = "0";
  std::string tcp_port = "0";
  int ip_type = 1;
  int concurrent_alarms = 500;
  int tcp_timeout = 20000;
  std::string extra = {};   // further sections, CR LF lines
  std::string system = {};  // further [System] keys, CR LF lines
};

inline void WriteIni(const CollectorFolder& folder, const IniValues& v) {
  std::ofstream(folder.path() / "conf" / "SysInit.ini")
      << "[System]\r\nInitStart=" << v.init_start << "\r\nSysLogUDPEnable=" << v.udp
      << "\r\nSysLogPort=" << v.udp_port << "\r\nSysLogTCPEnable=" << v.tcp
      << "\r\nSysLogTCPPort=" << v.tcp_port << "\r\nSysLogMessageIPType=" << v.ip_type
      << "\r\nSysLogTCPTimeout=" << v.tcp_timeout << "\r\n"
      << v.system << "[SysLog File Backup]\r\nEnable=1\r\n"
      << "[Alarming]\r\nNoConcurrentAlarm=" << v.concurrent_alarms << "\r\n"
      << v.extra;
}

}  // namespace ostrel::test
