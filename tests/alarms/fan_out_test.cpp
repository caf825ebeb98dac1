/*
 * Tests how ScheduleChannelAlarms fans one alarm out to its channels through a
 * TZoThreadPoolManager, using real loopback peers: Python SMTP and HTTP peers, a Perl SNPP peer, a
 * UDP receiver for the syslog channel, and scripted servers that never answer. Each test turns on
 * its channels with CollectorFolder::Configure, schedules alarms, waits for the pool to go idle,
 * then checks three things: the items captured by the done hook, the "[ERROR] " lines of the
 * collector's system log, and what each peer wrote to its record file. Settings outlive a test, so
 * SetUp turns every channel off first. Pool limits of one slot and one queue place let tests force
 * waiting and refused items.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "alarms/thread_syslog.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "service/alarm_channels.h"
#include "syslog/sender.h"
#include "tests/alarms/pool_runner.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/service/service_env.h"

namespace ostrel::service {
namespace {

namespace t = ostrel::testing;
using alarms::testing::Capture;
using alarms::testing::DoneItem;
using concurrency::TZoThreadPoolManager;
using concurrency::TZoTPWorkItem;

// One real server per channel on loopback.
struct Peers {
  // Each Peers gets a fresh directory, so the record files start empty.
  std::string dir = t::MakeTempDir();
  std::string mail = dir + "/mail.txt";
  std::string requests = dir + "/requests.txt";
  std::string pages = dir + "/pages.txt";
  t::PeerProcess smtp{
      {"/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py", "--out", mail}};
  t::PeerProcess http{
      {"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py", "--out", requests}};
  t::PeerProcess snpp{
      {"/usr/bin/perl", t::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out", pages}};
  t::UdpReceiver syslog;
};

// Points every enabled channel at the peers in p; the syslog channel goes to p.syslog's UDP port.
void EnableAll(foundation::Settings& s, Peers& p) {
  s.LocalIP = "192.0.2.10";
  s.SmtpEnable = true;
  s.SmtpIP = "127.0.0.1";
  s.SmtpPort = p.smtp.Port();
  s.SmtpEmailAddress = "ops@x.test";
  s.SmtpFromAddress = "ostrel@x.test";
  s.SmtpTimeout = s.SmtpReadTimeout = 5000;
  s.SmsEnable = false;  // SMS and SNMP: tests/items/six_channels_test.cpp
  s.HttpSmsEnable = true;
  // "$MESSAGE" in the URL is replaced by the alarm text; the test below expects it percent-encoded
  // in the query.
  s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(p.http.Port()) + "/sms?text=$MESSAGE";
  s.HttpSmsPort = 80;
  s.HttpSmsMethod = "Get";
  s.HttpSmsTimeout = s.HttpSmsReadTimeout = 5000;
  s.SysLogAlarmEnable = true;
  s.SysLogAlarmIP = "127.0.0.1";
  s.SysLogAlarmPort = p.syslog.Port();
  s.SnmpEnable = false;
  s.SnppEnable = true;
  s.SnppIP = "127.0.0.1";
  s.SnppPort = p.snpp.Port();
  s.SnppPagerID = "5550199";
  s.SnppTimeout = s.SnppReadTimeout = 5000;
}

class FanOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings live on between tests: each test turns on only the
    // channels it means, none is left on by the test before.
    test::CollectorFolder::Configure([](foundation::Settings& s) {
      s.SmtpEnable = s.SmsEnable = s.HttpSmsEnable = false;
      s.SysLogAlarmEnable = s.SnmpEnable = s.SnppEnable = false;
    });
    // Limits high enough that no item in the ordinary tests is refused.
    pool_.SetMaxPooled(500);
    pool_.SetMaxQueueLength(1000);
    pool_.SetMaxQueuedTime(600);
    // Captures the item and its failure line before LogAlarmWorkItemDone gets it; the vectors are
    // kept in completion order, not scheduling order.
    pool_.OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      done_.push_back(Capture(item));
      lines_.push_back(AlarmFailureLine(item));
      LogAlarmWorkItemDone(item);
    };
  }
  // A failed ASSERT inside this void helper returns only from Wait, and the calling test goes on.
  void Wait() { ASSERT_TRUE(pool_.WaitUntilIdle(60000)); }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> errors;
    for (const std::string& l : folder_.SystemLog()) {
      // rfind with position 0 is a starts-with test; substr(8) drops the 8 characters of "[ERROR]
      // ".
      if (l.rfind("[ERROR] ", 0) == 0) errors.push_back(l.substr(8));
    }
    return errors;
  }

  test::CollectorFolder folder_;
  TZoThreadPoolManager pool_;
  std::vector<DoneItem> done_;
  std::vector<std::string> lines_;
};

TEST_F(FanOutTest, OneMessageReachesEveryChannelInOrder) {
  Peers p;
  test::CollectorFolder::Configure([&](foundation::Settings& s) { EnableAll(s, p); });
  // Uses the overload without a settings argument, unlike the later tests.
  auto scheduled = ScheduleChannelAlarms(pool_, "10.0.0.9", "10.0.0.9 Kernel Emergency disk full");
  ASSERT_EQ(scheduled.size(), 4u);
  std::vector<AlarmChannel> order = {AlarmChannel::kEmail, AlarmChannel::kHttpSms,
                                     AlarmChannel::kSysLog, AlarmChannel::kSnpp};
  // Channels come back in a fixed order, with ids one apart: for example ids 7, 8, 9, 10 for
  // email, HTTP SMS, SysLog and SNPP.
  for (size_t i = 0; i < scheduled.size(); ++i) {
    EXPECT_EQ(scheduled[i].channel, order[i]);
    if (i > 0) {
      EXPECT_EQ(scheduled[i].id, scheduled[i - 1].id + 1);
    }
  }
  Wait();
  ASSERT_EQ(done_.size(), 4u);
  for (const DoneItem& d : done_) {
    EXPECT_TRUE(d.succeeded) << d.result;
    EXPECT_EQ(d.status_text, "Sent");
  }
  EXPECT_TRUE(ErrorLines().empty());
  const foundation::Settings& s = *foundation::CurrentSettings();
  EXPECT_EQ(AlarmChannelName(AlarmChannel::kHttpSms), "SMS by HTTP");
  EXPECT_EQ(AlarmAddressee(AlarmChannel::kSnpp, s), "5550199");
  EXPECT_EQ(AlarmAddressee(AlarmChannel::kEmail, s), "ops@x.test");
  EXPECT_EQ(t::WaitForLines(p.mail, 1).size(), 1u);
  auto requests = t::WaitForLines(p.requests, 1);
  ASSERT_EQ(requests.size(), 1u);
  // Dots are sent as %2E and blanks as '+', so the source address cannot be mistaken for URL
  // syntax.
  EXPECT_EQ(t::DecodeRecord(requests[0])[2], "text=10%2E0%2E0%2E9+Kernel+Emergency+disk+full");
  // "<0>" is the syslog priority for facility kernel (0) and severity emergency (0): 0 × 8 + 0 =
  // 0.
  EXPECT_NE(p.syslog.WaitFor("10.0.0.9 Kernel Emergency disk full").find("<0>"), std::string::npos);
  auto pages = t::WaitForLines(p.pages, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(pages[0])[1], "10.0.0.9 Kernel Emergency disk full");
}

TEST_F(FanOutTest, MessagesFromThisComputerAreNotForwarded) {
  t::UdpReceiver receiver;
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.LocalIP = "192.0.2.10";
    s.SysLogAlarmEnable = true;
    s.SysLogAlarmIP = "127.0.0.1";
    s.SysLogAlarmPort = receiver.Port();
  });
  struct Case {
    std::string source;
    bool forwarded;
  } cases[] = {
      {"127.0.0.1", false}, {"localhost", false}, {"192.0.2.10", false},
      {"LOCALHOST", true},  {"10.0.0.9", true},
  };
  for (const Case& c : cases) {
    auto scheduled = ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), c.source,
                                           c.source + " Kernel Emergency loop");
    EXPECT_EQ(scheduled.size(), c.forwarded ? 1u : 0u) << c.source;
  }
  Wait();
  std::string got = receiver.WaitFor("10.0.0.9 Kernel Emergency loop");
  EXPECT_NE(got.find(" LOCALHOST Kernel Emergency loop"), std::string::npos);
  EXPECT_EQ(got.find("127.0.0.1 Kernel"), std::string::npos);
  EXPECT_EQ(got.find("localhost Kernel"), std::string::npos);
  EXPECT_EQ(got.find("192.0.2.10 Kernel"), std::string::npos);
}

TEST_F(FanOutTest, FailedAlarmsAreLoggedWithTheirLines) {
  // Nothing listens on this port, so the SMTP and SNPP connections are refused.
  int closed = t::PickFreePort();
  std::string dir = t::MakeTempDir();
  t::PeerProcess http{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/r.txt"}};
  std::string url = "http://127.0.0.1:" + std::to_string(http.Port()) + "/status/404";
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = true;
    s.SmtpIP = "127.0.0.1";
    s.SmtpPort = closed;
    s.SmtpEmailAddress = "ops@x.test";
    s.HttpSmsEnable = true;
    s.HttpSmsURL = url;
    s.HttpSmsPort = 8080;
    s.HttpSmsMethod = "Get";
    s.SysLogAlarmEnable = true;
    s.SysLogAlarmIP = "127.0.0.1";
    // 70000 is above 65535, so the send fails with error 10049.
    s.SysLogAlarmPort = 70000;  // no such port
    s.SnppEnable = true;
    s.SnppIP = "127.0.0.1";
    s.SnppPort = closed;
    s.SnppPagerID = "5550199";
  });
  ASSERT_EQ(ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t").size(),
            4u);
  Wait();
  std::string at = "127.0.0.1:" + std::to_string(closed);
  std::vector<std::string> want = {
      "Alarming Message - SMTP : error [" + at +
          " SMTP Alarm Connection Error:ERR10003 Invalid Host/IP] ",
      "Alarming Message - HTTP-SMS : Response code=404 [" + url +
          ":8080 HTTP Alarm Connection Error:HTTP/1.1 404 Not Found] ",
      "Alarming Message - SysLog : error [SysLog Alarm Sent Error:Socket Error # 10049 "
      "Cannot assign requested address.] ",
      "Alarming Message - SNPP : error [" + at +
          " SNPP Alarm Connection Error:ERR10003 Invalid Host/IP] ",
  };
  std::vector<std::string> got = ErrorLines();
  // Both lists are sorted because pool items finish in any order.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A gateway that only ever redirects, or answers a 3xx with nowhere to go,
// sent no SMS: one failure line each, with the 3xx code.
TEST_F(FanOutTest, AGatewayEndingInARedirectLogsOneFailureLine) {
  std::string dir = t::MakeTempDir();
  t::PeerProcess http{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/r.txt"}};
  const std::string base = "http://127.0.0.1:" + std::to_string(http.Port());
  struct Case {
    std::string method, url, line;
  } cases[] = {
      {"Get", base + "/redirect/50", "Response code=302 [" + base + "/redirect/50"},
      {"Post", base + "/status/302", "Response code=302 [" + base + "/status/302"},
  };
  for (const Case& c : cases) {
    test::CollectorFolder::Configure([&](foundation::Settings& s) {
      s.HttpSmsEnable = true;
      s.HttpSmsURL = c.url;
      s.HttpSmsPort = 8080;
      s.HttpSmsMethod = c.method;
      s.HttpSmsMSISDNFieldName = "to";
      s.HttpSmsMESSAGEFieldName = "text";
      s.HttpSmsTimeout = s.HttpSmsReadTimeout = 5000;
    });
    ASSERT_EQ(ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t").size(),
              1u);
    Wait();
  }
  const std::vector<std::string> want = {
      "Alarming Message - HTTP-SMS : " + cases[0].line +
          ":8080 HTTP Alarm Connection Error:HTTP/1.1 302 Found] ",
      "Alarming Message - HTTP-SMS : " + cases[1].line +
          ":8080 HTTP Alarm Connection Error:HTTP/1.1 302 Found] ",
  };
  EXPECT_EQ(ErrorLines(), want);
  ASSERT_EQ(done_.size(), 2u);
  for (const DoneItem& d : done_) {
    EXPECT_FALSE(d.succeeded) << d.result;
    EXPECT_EQ(d.status_text, "Error");
    EXPECT_EQ(d.response_code, 302);
  }
  // The first follows its limit of ten redirects, the second had nowhere to go.
  EXPECT_EQ(t::ReadLines(dir + "/r.txt").size(), 12u);
}

TEST_F(FanOutTest, ItemsRefusedByThePoolAreFailuresWithThePoolsText) {
  // The pager server answers nothing, holding the one pooled slot.
  t::ScriptedServer silent([](t::ScriptedServer::Conn& c) { c.DrainUntilClosed(3000); });
  // One running slot and one queue place: with the slot held, one more alarm waits and the rest
  // are refused.
  pool_.SetMaxPooled(1);
  pool_.SetMaxQueueLength(1);
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = false;
    s.SnppEnable = true;
    s.SnppIP = "127.0.0.1";
    s.SnppPort = silent.Port();
    s.SnppPagerID = "5550199";
    s.SnppTimeout = 5000;
    s.SnppReadTimeout = 1000;
  });
  ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
  // Polls up to 50 × 20 ms = 1 s until the SNPP alarm has connected, so the slot is taken before
  // the SMTP alarms arrive.
  for (int i = 0; i < 50 && silent.Connections() == 0; ++i) usleep(20 * 1000);
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SnppEnable = false;
    s.SmtpEnable = true;
    s.SmtpIP = "127.0.0.1";
    // A port with no listener, so the SMTP alarms that do run fail quickly.
    s.SmtpPort = t::PickFreePort();
    s.SmtpEmailAddress = "ops@x.test";
  });
  for (int i = 0; i < 3; ++i) {
    ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
  }
  Wait();
  int refused = 0;
  for (const DoneItem& d : done_) {
    if (d.status != concurrency::wisRejected) continue;
    ++refused;
    EXPECT_FALSE(d.succeeded);
    EXPECT_EQ(d.status_text, "Error");
    EXPECT_EQ(d.status_message, "Execution queue is too long.");
  }
  ASSERT_GE(refused, 1);
  std::vector<std::string> errors = ErrorLines();
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "Alarming Message - SMTP : error  Execution queue is too long."),
            errors.end());
}

// A gateway that accepts and never answers: the alarm holding the one slot,
// the one waiting behind it and the one refused never heard a status, so
// none of their lines may claim one.
TEST_F(FanOutTest, HttpAlarmsThatHeardNoReplyShowResponseCodeMinusOne) {
  t::ScriptedServer silent([](t::ScriptedServer::Conn& c) { c.DrainUntilClosed(10000); });
  pool_.SetMaxPooled(1);
  pool_.SetMaxQueueLength(1);
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.HttpSmsEnable = true;
    s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/sms?text=$MESSAGE";
    s.HttpSmsPort = 80;
    s.HttpSmsMethod = "Get";
    s.HttpSmsTimeout = s.HttpSmsReadTimeout = 5000;
  });
  for (int i = 0; i < 3; ++i) {
    ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
  }
  // Polls up to 250 × 20 ms = 5 s for the running alarm's connection.
  for (int i = 0; i < 250 && silent.Connections() == 0; ++i) usleep(20 * 1000);
  ASSERT_EQ(silent.Connections(), 1);
  // Cancelling interrupts both the running alarm and the waiting one with 10004; the refused alarm
  // never connected. All three report -1.
  pool_.CancelAll();
  Wait();
  ASSERT_EQ(done_.size(), 3u);
  std::vector<int> codes;
  for (const DoneItem& d : done_) codes.push_back(d.response_code);
  EXPECT_EQ(codes, (std::vector<int>{-1, -1, -1}));
  std::vector<std::string> got = lines_;
  std::sort(got.begin(), got.end());
  const std::string head = "Alarming Message - HTTP-SMS : Response code=-1 ";
  const std::string interrupted = "Socket Error # 10004 Interrupted system call.] ";
  // The refused line has two blanks after "-1": the blank ending head plus the one starting the
  // pool's text.
  EXPECT_EQ(got, (std::vector<std::string>{
                     head + " Execution queue is too long.",
                     head + "[" + interrupted,  // the waiting one
                     head + "[http://127.0.0.1:" + std::to_string(silent.Port()) +
                         "/sms?text=t:80 HTTP Alarm Connection Error:" + interrupted,  // running
                 }));
}

TEST_F(FanOutTest, AStormOfRefusalsWritesAFewLinesAndCountsTheRest) {
  // The pager server answers nothing: one alarm holds the slot, one waits,
  // the rest are refused at once.
  t::ScriptedServer silent([](t::ScriptedServer::Conn& c) { c.DrainUntilClosed(3000); });
  pool_.SetMaxPooled(1);
  pool_.SetMaxQueueLength(1);
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = s.HttpSmsEnable = s.SysLogAlarmEnable = false;
    s.SnppEnable = true;
    s.SnppIP = "127.0.0.1";
    s.SnppPort = silent.Port();
    s.SnppPagerID = "5550199";
    s.SnppTimeout = 5000;
    s.SnppReadTimeout = 1000;
  });
  // With the slot held, 300 alarms give 1 running, 1 waiting and 298 refused.
  constexpr int kAlarms = 300;
  for (int i = 0; i < kAlarms; ++i) {
    ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
  }
  // The two that ran end after their read time-outs, past the storm's second:
  // the last one's report brings the count.
  Wait();
  const std::size_t refused = std::count_if(done_.begin(), done_.end(), [](const DoneItem& d) {
    return d.status == concurrency::wisRejected;
  });
  ASSERT_EQ(refused, static_cast<std::size_t>(kAlarms - 2));
  const std::string refusal = "Alarming Message - SNPP : error  Execution queue is too long.";
  std::size_t written = 0, counted = 0;
  for (const std::string& l : ErrorLines()) {
    if (l == refusal) ++written;
    // Summary lines read "<refusal> and N more like it in the last second."; the offset skips the
    // 5 characters of " and " so stoul reads N.
    if (l.rfind(refusal + " and ", 0) == 0) {
      counted += std::stoul(l.substr(refusal.size() + 5));
      EXPECT_NE(l.find(" more like it in the last second."), std::string::npos) << l;
    }
  }
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, 6u);  // a few a second, whatever the storm's size
  // Each refusal is either written out or counted in a summary; for example 4 written + 294
  // counted = 298.
  EXPECT_EQ(written + counted, refused);
}

TEST_F(FanOutTest, SchedulingFailureEndsTheWalkWithErr00402) {
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = true;
    s.SnppEnable = true;
  });
  // After Destroy, scheduling fails at the first enabled channel; with both SMTP and SNPP on, only
  // one ERR00402 line is logged, so the walk stops there.
  pool_.Destroy();
  EXPECT_TRUE(ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "h", "t").empty());
  std::vector<std::string> errors = ErrorLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("ERR00402 : Creating thread error. : ", 0), 0u) << errors[0];
}

// Counts every entry, including "." and ".." and the directory's own descriptor; this constant
// offset cancels between the two counts compared below.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(FanOutTest, TwoThousandRefusedAlarmsLeakNoDescriptors) {
  int closed = t::PickFreePort();
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = s.HttpSmsEnable = s.SysLogAlarmEnable = s.SnppEnable = true;
    s.SmtpIP = s.SysLogAlarmIP = s.SnppIP = "127.0.0.1";
    s.SmtpPort = s.SnppPort = closed;
    s.SmtpEmailAddress = "ops@x.test";
    s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(closed) + "/";
    s.HttpSmsMethod = "Get";
    s.SysLogAlarmPort = 70000;
  });
  // Warm up once so lazily opened descriptors are not counted.
  ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
  Wait();
  int before = OpenDescriptors();
  done_.clear();
  // 500 rounds × 4 channels = 2000 items, all failing. Waiting every 100 rounds (400 items) keeps
  // the queue under its 1000 limit.
  for (int i = 0; i < 500; ++i) {
    ScheduleChannelAlarms(pool_, *foundation::CurrentSettings(), "10.0.0.9", "t");
    if (i % 100 == 99) Wait();
  }
  Wait();
  EXPECT_EQ(done_.size(), 2000u);
  for (const DoneItem& d : done_) EXPECT_FALSE(d.succeeded);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace ostrel::service

namespace ostrel::service {
namespace {

// A server's reply can hold "%s": it is text, never a place for an argument.
TEST(AlarmFailureLineTest, PercentSInAResultTextStaysAsItIs) {
  // Built directly rather than through the pool, so the failure line can be formed from set
  // fields.
  alarms::ThreadSysLog item(std::make_unique<syslog::TIdSysLog>(), "127.0.0.1", 514, 0,
                            syslog::TIdSyslogFacility::sfKernel,
                            syslog::TIdSyslogSeverity::slEmergency, "text");
  item.Succeeded = false;
  item.ResultMessage = "[SysLog Alarm Sent Error:bad %s here]";
  // The "%s" from the result text must appear literally in the failure line.
  EXPECT_EQ(AlarmFailureLine(item),
            "Alarming Message - SysLog : error [SysLog Alarm Sent Error:bad %s here] ");
}

}  // namespace
}  // namespace ostrel::service
