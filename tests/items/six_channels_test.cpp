// One received message through the fan-out to all six channels, each to its
// real server on loopback: aiosmtpd, the recording HTTP server, socat for the
// forwarded datagram, snmptrapd, the npm smpp server and Net::SNPP::Server.
// Then the failure lines when the SMSC is down and the program has no agent,
// and a refused SMS item's line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_work_item.h"
#include "alarms/program_snmp_agent.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "service/alarm_channels.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/items/six_servers.h"
#include "tests/items/smsc_peer.h"
#include "tests/smpp/watchdog.h"
#include "tests/snmp/engine_fixture.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::items_test {
namespace {

using namespace std::chrono_literals;
using service::AlarmChannel;
namespace t = ostrel::testing;

// The alarm carries a two-byte UTF-8 é, so each channel's encoding shows in its check below:
// percent-encoded over HTTP, unchanged in syslog and SNPP, and a single GSM octet over SMPP.
const char kAlarm[] = "10.0.0.9 Kernel Emergency disk caf\xC3\xA9 full";

using Peers = SixServers;

// Enables all six channels, each aimed at its own peer in p on loopback; the ports are read from
// the running peers, so p must be started before this and outlive the scheduled items.
foundation::Settings AllSix(Peers& p) {
  foundation::Settings s;
  s.LocalIP = "192.0.2.10";
  s.SmtpEnable = true;
  s.SmtpIP = "127.0.0.1";
  s.SmtpPort = p.smtp.Port();
  s.SmtpEmailAddress = "ops@x.test";
  s.SmtpFromAddress = "ostrel@x.test";
  s.SmtpTimeout = s.SmtpReadTimeout = 5000;
  s.SmsEnable = true;
  s.SmsIP = "127.0.0.1";
  s.SmsPort = p.smsc.port();
  s.SmsAuthenticationEnable = true;
  s.SmsUsername = "ostrel";
  s.SmsPassword = "secret";
  s.SmsOA = "4470";
  s.SmsPhone = "447700900123";
  s.SmsVersion = 0x34;
  s.SmsTON = s.SmsNPI = s.SmsDestTON = s.SmsDestNPI = s.SmsOrigTON = s.SmsOrigNPI = 1;
  s.SmsTimeout = 5000;
  s.HttpSmsEnable = true;
  // The HTTP check below expects $MESSAGE to be replaced by the form-encoded alarm: each '.'
  // becomes %2E, each space '+', and é %C3%A9.
  s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(p.http.Port()) + "/sms?text=$MESSAGE";
  s.HttpSmsPort = 80;
  s.HttpSmsMethod = "Get";
  s.HttpSmsTimeout = s.HttpSmsReadTimeout = 5000;
  s.SysLogAlarmEnable = true;
  s.SysLogAlarmIP = "127.0.0.1";
  s.SysLogAlarmPort = p.syslog.Port();
  s.SnmpEnable = true;
  s.SnmpIP = "127.0.0.1";
  s.SnmpPort = 0;  // the agent's local port: any
  s.SnmpTrapPort = p.trapd.port();
  s.SnmpLocalhost = "127.0.0.1";
  s.SnmpVersion = 2;
  s.SnmpCommunity = "alarmers";  // the receiver drops the engine's default community
  s.SnmpTrapOID = "1.3.6.1.4.1.57207.20";
  s.SnppEnable = true;
  s.SnppIP = "127.0.0.1";
  s.SnppPort = p.snpp.Port();
  s.SnppPagerID = "5550199";
  s.SnppTimeout = s.SnppReadTimeout = 5000;
  return s;
}

// One record per finished work item, filled in by the pool's done callback.
struct Done {
  std::int32_t id;
  bool succeeded;
  std::string line;  // the failure line the collector logs; "" for none
};

class SixChannels : public ::testing::Test {
 protected:
  // The callback runs once per finished item, so done_ ends with one entry per scheduled item; an
  // item that is not a TAlarmWorkItem is recorded as failed.
  SixChannels() {
    pool_.SetMaxPooled(0);
    pool_.SetMaxQueueLength(0);
    pool_.SetMaxQueuedTime(600);
    pool_.OnWorkItemDone = [this](concurrency::TZoThreadPoolManager&,
                                  concurrency::TZoTPWorkItem& item) {
      auto* alarm = dynamic_cast<alarms::TAlarmWorkItem*>(&item);
      done_.push_back(
          {item.ID(), alarm != nullptr && alarm->Succeeded, service::AlarmFailureLine(item)});
    };
  }
  // Clears the program-wide agent so that no pointer to agent_, which dies with this fixture, is
  // left for the next test.
  ~SixChannels() override { alarms::SetProgramSnmpAgent(nullptr); }

  // Linear search over done_; it returns the first match, or nullptr when the item never reported.
  const Done* Find(std::int32_t id) const {
    for (const Done& d : done_) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }

  // Declared first, so it is built before and destroyed after every other member.
  smpp::testing::Watchdog dog_{120s, "six channel test"};
  snmp::TsaSNMPAgent agent_;
  concurrency::TZoThreadPoolManager pool_;
  std::vector<Done> done_;
};

TEST_F(SixChannels, OneMessageReachesEveryServerInChannelOrder) {
  Peers p;
  ASSERT_GT(p.smsc.port(), 0);
  // Registered before scheduling, so the SNMP item has an agent to send its trap through.
  alarms::SetProgramSnmpAgent(&agent_);
  const foundation::Settings s = AllSix(p);
  const auto scheduled = service::ScheduleChannelAlarms(pool_, s, "10.0.0.9", kAlarm);
  const std::vector<AlarmChannel> order = {AlarmChannel::kEmail,   AlarmChannel::kSms,
                                           AlarmChannel::kHttpSms, AlarmChannel::kSysLog,
                                           AlarmChannel::kSnmp,    AlarmChannel::kSnpp};
  ASSERT_EQ(scheduled.size(), order.size());
  // Ids follow channel order: if the email item gets id n, the SNPP item gets n + 5.
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(scheduled[i].channel, order[i]) << i;
    if (i > 0) {
      EXPECT_EQ(scheduled[i].id, scheduled[i - 1].id + 1);
    }
  }
  ASSERT_TRUE(pool_.WaitUntilIdle(60000));
  ASSERT_EQ(done_.size(), 6u);
  for (const Done& d : done_) {
    EXPECT_TRUE(d.succeeded) << d.line;
    // An empty line means the collector logs nothing for that item.
    EXPECT_EQ(d.line, "");
  }

  EXPECT_EQ(t::WaitForLines(p.dir + "/mail", 1).size(), 1u);
  const auto requests = t::WaitForLines(p.dir + "/http", 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(requests[0])[2],
            "text=10%2E0%2E0%2E9+Kernel+Emergency+disk+caf%C3%A9+full");
  // The syslog PRI is facility × 8 + severity, and a kernel emergency gives 0 × 8 + 0, hence
  // "<0>".
  EXPECT_NE(p.syslog.WaitFor("disk caf\xC3\xA9 full").find("<0>"), std::string::npos);
  const auto trap = p.trapd.WaitForLine([](const std::string& line) {
    return line.find("OID: .1.3.6.1.4.1.57207.20") != std::string::npos;
  });
  ASSERT_TRUE(trap) << "no trap arrived";
  // rfind at position 0 is a prefix test: the line must begin with the version and the community
  // from the settings.
  EXPECT_EQ(trap->rfind("TRAP|1|alarmers|", 0), 0u) << *trap;
  ASSERT_TRUE(p.smsc.WaitFor("submit_sm"));
  const std::string submit = p.smsc.First("submit_sm");
  EXPECT_EQ(SmscPeer::Field(submit, "destination_addr"), "447700900123");
  // GSM 03.38: é is 05.
  EXPECT_EQ(SmscPeer::Field(submit, "octets"),
            "31302e302e302e39204b65726e656c20456d657267656e6379206469736b2063616605206675"
            "6c6c");
  // The SNPP record keeps field 0 for the pager id and field 1 for the alarm bytes, which arrive
  // unchanged.
  const auto pages = t::WaitForLines(p.dir + "/pages", 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(pages[0])[0], "5550199");
  EXPECT_EQ(t::DecodeRecord(pages[0])[1], kAlarm);
}

TEST_F(SixChannels, FailedSmsAndTrapAlarmsGiveTheirLines) {
  Peers p;
  foundation::Settings s = AllSix(p);
  // Nobody listens on this port, so only the SMS connect fails.
  s.SmsPort = t::PickFreePort();         // nobody listens: the SMSC is down
  alarms::SetProgramSnmpAgent(nullptr);  // the program has no agent
  const auto scheduled = service::ScheduleChannelAlarms(pool_, s, "10.0.0.9", kAlarm);
  ASSERT_EQ(scheduled.size(), 6u);
  ASSERT_TRUE(pool_.WaitUntilIdle(60000));
  // Indices 1 and 4 are SMS and SNMP, following the channel order asserted in the first test.
  const Done* sms = Find(scheduled[1].id);
  const Done* snmp = Find(scheduled[4].id);
  ASSERT_TRUE(sms && snmp);
  // Failure lines take the form "Alarming Message - <channel> : error <result> ", including the
  // trailing space.
  EXPECT_EQ(sms->line,
            "Alarming Message - SMS : error [ERR00801 : SMPP Connection Failed, please make sure "
            "SMPP URL and port are correct. : 10061] ");
  EXPECT_EQ(snmp->line,
            "Alarming Message - SNMP : error [127.0.0.1:0 SNMP Alarm Sent Error:-1: SNMPAgent: "
            "Error creating component] ");
  // The four other channels still succeed, so one failing channel does not stop the rest.
  for (size_t i : {0u, 2u, 3u, 5u}) {
    const Done* other = Find(scheduled[i].id);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->succeeded) << other->line;
  }
}

TEST_F(SixChannels, SmsItemRefusedByTheQueueLimitLogsTheStatusMessage) {
  SmscPeer silent("0", "silent");
  ASSERT_GT(silent.port(), 0);
  foundation::Settings s;
  s.SmsEnable = true;
  s.SmsIP = "127.0.0.1";
  s.SmsPort = silent.port();
  // This bounds how long the item stuck on the silent SMSC holds the single pooled slot.
  s.SmsTimeout = 1500;
  pool_.SetMaxPooled(1);
  pool_.SetMaxQueueLength(1);
  // The first item waits for a submit_sm_resp that never comes, so of three
  // items at least one finds the queue full.
  for (int i = 0; i < 3; ++i) service::ScheduleChannelAlarms(pool_, s, "10.0.0.9", kAlarm);
  ASSERT_TRUE(pool_.WaitUntilIdle(60000));
  // Refused items report through the done callback as well, so all three are counted.
  ASSERT_EQ(done_.size(), 3u);
  int refused = 0;
  for (const Done& d : done_) {
    // None can succeed: an item that runs waits out the silent SMSC, and any other item is
    // refused.
    EXPECT_FALSE(d.succeeded);
    // With no bracketed result, the refusal line has two spaces after "error".
    refused += d.line == "Alarming Message - SMS : error  Execution queue is too long." ? 1 : 0;
  }
  EXPECT_GE(refused, 1);
}

}  // namespace
}  // namespace ostrel::items_test

// The embedded engine environment is registered once for every test in this binary.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
