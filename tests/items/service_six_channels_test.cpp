// End to end through the collector's own pieces: one logger message reaches
// the UDP syslog server, the intake, the fan-out and the alarm pool, and
// becomes an e-mail at aiosmtpd, a short message at the npm smpp server, a
// request at the HTTP server, a forwarded datagram at socat, a trap at
// snmptrapd and a page at Net::SNPP::Server; with the SMSC down its failure
// line reaches the system log while the other channels still deliver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "alarms/program_snmp_agent.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "service/alarm_channels.h"
#include "service/intake.h"
#include "syslog/udp_server.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/items/six_servers.h"
#include "tests/items/smsc_peer.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/smpp/watchdog.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::items_test {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
namespace t = ostrel::testing;

using Servers = SixServers;

std::string ShortHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  const std::string host = name;
  return host.substr(0, host.find('.'));
}

// Every channel on, each pointed at its server.
void EnableAllSix(foundation::Settings& s, Servers& p, int sms_port) {
  s.LocalIP = "192.0.2.10";
  s.SysLogMessageIPType = 1;  // the sender is the host named in the message
  s.SmtpEnable = true;
  s.SmtpIP = "127.0.0.1";
  s.SmtpPort = p.smtp.Port();
  s.SmtpEmailAddress = "ops@x.test";
  s.SmtpFromAddress = "ostrel@x.test";
  s.SmtpTimeout = s.SmtpReadTimeout = 5000;
  s.SmsEnable = true;
  s.SmsIP = "127.0.0.1";
  s.SmsPort = sms_port;
  s.SmsAuthenticationEnable = true;
  s.SmsUsername = "ostrel";
  s.SmsPassword = "secret";
  s.SmsOA = "4470";
  s.SmsPhone = "447700900123";
  s.SmsVersion = 0x34;
  s.SmsTimeout = 3000;
  s.HttpSmsEnable = true;
  s.HttpSmsURL =
      "http://127.0.0.1:" + std::to_string(p.http.Port()) + "/sms?to=$MSISDN&text=$MESSAGE";
  s.HttpSmsMethod = "Get";
  s.HttpSmsMSISDNFieldValue = "447700900123";
  s.HttpSmsTimeout = s.HttpSmsReadTimeout = 5000;
  s.SysLogAlarmEnable = true;
  s.SysLogAlarmIP = "127.0.0.1";
  s.SysLogAlarmPort = p.syslog.Port();
  s.SnmpEnable = true;
  s.SnmpIP = "127.0.0.1";
  s.SnmpPort = 0;
  s.SnmpTrapPort = p.trapd.port();
  s.SnmpLocalhost = "127.0.0.1";
  s.SnmpVersion = 2;
  s.SnmpTrapOID = "1.3.6.1.4.1.57207.30";
  s.SnmpCommunity = "alarmers";  // the receiver drops the engine's default community
  s.SnppEnable = true;
  s.SnppIP = "127.0.0.1";
  s.SnppPort = p.snpp.Port();
  s.SnppPagerID = "5550199";
  s.SnppTimeout = s.SnppReadTimeout = 5000;
}

// The collector's receiving road, wired as the module wires it: UDP syslog
// server, intake, fan-out onto the alarm pool, done handler logging failures.
class ServiceSixChannels : public ::testing::Test {
 protected:
  ServiceSixChannels()
      : intake_(service::IntakeHooks{
            [this](const std::string& source, const std::string&, const std::string& text) {
              service::ScheduleChannelAlarms(pool_, source, text);
            },
            nullptr, nullptr}) {
    pool_.SetMaxPooled(500);
    pool_.SetMaxQueueLength(1000);
    pool_.SetMaxQueuedTime(600);
    pool_.OnWorkItemDone = [this](concurrency::TZoThreadPoolManager&,
                                  concurrency::TZoTPWorkItem& item) {
      ++done_;
      service::LogAlarmWorkItemDone(item);
    };
    alarms::SetProgramSnmpAgent(&agent_);
  }
  ~ServiceSixChannels() override {
    server_.SetActive(false);
    pool_.Destroy();
    alarms::SetProgramSnmpAgent(nullptr);
  }

  void Listen() {
    server_.SetBindAddress("127.0.0.1");
    server_.SetDefaultPort(0);  // the kernel's free port: no race with other tests
    server_.SetOnSyslog([this](syslog::TIdSyslogServer&, syslog::TIdSysLogMessage& m,
                               const syslog::TIdSocketHandle& b) { intake_.HandleDatagram(m, b); });
    server_.SetActive(true);
    port_ = server_.BoundPort();
  }
  bool AllDone(int n) {
    return PumpUntil([&] { return done_ == n && pool_.OutstandingCount() == 0; }, 30s);
  }

  smpp::testing::Watchdog dog_{120s, "end-to-end six channel test"};
  test::CollectorFolder folder_;
  snmp::TsaSNMPAgent agent_;
  concurrency::TZoThreadPoolManager pool_;
  service::TSyslogIntake intake_;
  syslog::TIdSyslogServer server_;
  int port_ = 0;
  int done_ = 0;
};

TEST_F(ServiceSixChannels, OneLoggerMessageReachesAllSixServers) {
  Servers p;
  ASSERT_GT(p.smsc.port(), 0);
  test::CollectorFolder::Configure(
      [&](foundation::Settings& s) { EnableAllSix(s, p, p.smsc.port()); });
  Listen();
  ASSERT_EQ(test::Logger(false, port_, "disk", "sda1 full\n"), 0);
  ASSERT_TRUE(AllDone(6));
  for (const std::string& line : folder_.SystemLog()) {
    EXPECT_EQ(line.find("Alarming Message"), std::string::npos) << line;
  }

  // The content keeps the blank after the tag's colon.
  const std::string alarm = ShortHostName() + " Local Use Three Warning  sda1 full";
  const auto mail = t::WaitForLines(p.dir + "/mail", 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(t::DecodeRecord(mail[0])[4].find(alarm + "\r\n"), std::string::npos);
  ASSERT_TRUE(p.smsc.WaitFor("submit_sm"));
  EXPECT_EQ(SmscPeer::Field(p.smsc.First("submit_sm"), "message"), alarm);
  EXPECT_EQ(SmscPeer::Field(p.smsc.First("submit_sm"), "destination_addr"), "447700900123");
  const auto requests = t::WaitForLines(p.dir + "/http", 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(requests[0])[2].rfind("to=447700900123&text=", 0), 0u);
  EXPECT_NE(p.syslog.WaitFor(alarm).find("<0>"), std::string::npos) << p.syslog.Contents();
  const auto trap = p.trapd.WaitForLine([](const std::string& line) {
    return line.find("OID: .1.3.6.1.4.1.57207.30") != std::string::npos;
  });
  ASSERT_TRUE(trap) << "no trap arrived";
  EXPECT_EQ(trap->rfind("TRAP|1|alarmers|", 0), 0u) << *trap;
  const auto pages = t::WaitForLines(p.dir + "/pages", 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(pages[0])[0], "5550199");
}

TEST_F(ServiceSixChannels, AnSmscThatIsDownGivesItsFailureLineAndTheRestDeliver) {
  Servers p;
  test::CollectorFolder::Configure(
      [&](foundation::Settings& s) { EnableAllSix(s, p, t::PickFreePort()); });
  Listen();
  ASSERT_EQ(test::Logger(false, port_, "disk", "sda2 full\n"), 0);
  ASSERT_TRUE(AllDone(6));
  const auto log = folder_.SystemLog();
  std::vector<std::string> failures;
  for (const std::string& line : log) {
    if (line.find("Alarming Message") != std::string::npos) failures.push_back(line);
  }
  EXPECT_EQ(failures, std::vector<std::string>{
                          "[ERROR] Alarming Message - SMS : error [ERR00801 : SMPP Connection "
                          "Failed, please make sure SMPP URL and port are correct. : 10061] "});
  EXPECT_EQ(t::WaitForLines(p.dir + "/pages", 1).size(), 1u);
  EXPECT_EQ(t::WaitForLines(p.dir + "/mail", 1).size(), 1u);
}

}  // namespace
}  // namespace ostrel::items_test
