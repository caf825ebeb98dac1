// A logger message through the UDP syslog server, the intake, the fan-out and
// the alarm pool to all four real servers.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "concurrency/zo_thread_pool_manager.h"
#include "service/alarm_channels.h"
#include "service/intake.h"
#include "syslog/udp_server.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/service/service_env.h"

// Declared so posix_spawnp can pass the test's own environment on to the logger child unchanged.
extern char** environ;

namespace ostrel::service {
namespace {

namespace t = ostrel::testing;

// One datagram goes from the system logger utility to the server on loopback. The server's handler
// feeds the intake, and the intake's hook schedules one alarm per enabled channel. The test passes
// once the pool has reported four items, each with an empty failure line, and each peer has
// recorded the expected text.
TEST(AlarmEndToEndTest, LoggerMessageBecomesFourAlarms) {
  test::CollectorFolder folder;
  std::string dir = t::MakeTempDir();
  t::PeerProcess smtp{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py",
                       "--out", dir + "/mail.txt"}};
  t::PeerProcess http{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/requests.txt"}};
  t::PeerProcess snpp{{"/usr/bin/perl", t::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
                       dir + "/pages.txt"}};
  // Receives what the SysLog alarm channel forwards over UDP; its port goes into SysLogAlarmPort
  // below.
  t::UdpReceiver forward;
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.LocalIP = "192.0.2.10";
    s.SysLogMessageIPType = 1;
    s.SmtpEnable = true;
    s.SmtpIP = "127.0.0.1";
    s.SmtpPort = smtp.Port();
    s.SmtpEmailAddress = "ops@x.test";
    s.SmtpFromAddress = "ostrel@x.test";
    s.HttpSmsEnable = true;
    s.HttpSmsMethod = "Post";
    s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(http.Port()) + "/gateway";
    s.HttpSmsMSISDNFieldName = "to";
    s.HttpSmsMSISDNFieldValue = "0400";
    s.HttpSmsMESSAGEFieldName = "text";
    s.SysLogAlarmEnable = true;
    s.SysLogAlarmIP = "127.0.0.1";
    s.SysLogAlarmPort = forward.Port();
    s.SnppEnable = true;
    s.SnppIP = "127.0.0.1";
    s.SnppPort = snpp.Port();
    s.SnppPagerID = "5550100";
  });

  std::vector<bool> results;  // outlives the pool, whose destruction may still report
  concurrency::TZoThreadPoolManager pool;
  pool.SetMaxPooled(500);
  pool.SetMaxQueueLength(1000);
  pool.SetMaxQueuedTime(600);
  // Runs once per finished item; an empty failure line counts as success.
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& item) {
    results.push_back(AlarmFailureLine(item).empty());
    LogAlarmWorkItemDone(item);
  };
  // Only the first hook is given, and it schedules the channel alarms for each message; the other
  // two hooks are null.
  TSyslogIntake intake(
      IntakeHooks{[&](const std::string& source, const std::string&, const std::string& text) {
                    ScheduleChannelAlarms(pool, source, text);
                  },
                  nullptr, nullptr});
  syslog::TIdSyslogServer server;
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(0);  // the kernel's free port: no race with other tests
  server.SetOnSyslog([&](syslog::TIdSyslogServer&, syslog::TIdSysLogMessage& m,
                         const syslog::TIdSocketHandle& b) { intake.HandleDatagram(m, b); });
  server.SetActive(true);
  // Read only after SetActive(true), since BoundPort is 0 while inactive; with DefaultPort 0 this
  // is the port the kernel chose.
  const int port = server.BoundPort();

  std::string port_text = std::to_string(port);
  // "--rfc3164" picks the older message format, "-d" sends over UDP, "-n" and "-P" give the server
  // and port, "-p daemon.crit" sets facility and severity (shown later as "System Daemon
  // Critical"), and "-t disk" is the tag.
  std::vector<std::string> args = {"logger",      "--rfc3164", "-d",      "-n",
                                   "127.0.0.1",   "-P",        port_text, "-p",
                                   "daemon.crit", "-t",        "disk",    "volume almost full"};
  std::vector<char*> argv;
  // The strings in args must outlive argv, because argv holds pointers into their buffers.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "logger", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Without a clean zero exit from logger no datagram can be assumed sent, so the test stops here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The datagram is handled asynchronously, so the pool may be idle before any item is scheduled;
  // the loop therefore waits on the result count, polling for up to 30 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (results.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    pool.WaitUntilIdle(50);
    ::usleep(10 * 1000);
  }
  // Stopping before the asserts ends the listener thread before any ASSERT can return early.
  server.SetActive(false);
  ASSERT_EQ(results.size(), 4u);
  for (bool ok : results) EXPECT_TRUE(ok);

  // The content keeps the blank after the tag's colon, so two blanks follow
  // the severity; the pager server folds runs of blanks into one.
  const std::string text = "System Daemon Critical  volume almost full";
  auto mail = t::WaitForLines(dir + "/mail.txt", 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(t::DecodeRecord(mail[0])[4].find(text + "\r\n"), std::string::npos)
      << t::DecodeRecord(mail[0])[4];
  auto requests = t::WaitForLines(dir + "/requests.txt", 1);
  ASSERT_EQ(requests.size(), 1u);
  // The HTTP body is form-encoded, so each blank becomes '+' and the double blank becomes "++".
  EXPECT_NE(t::DecodeRecord(requests[0])[4].find("System+Daemon+Critical++volume+almost+full"),
            std::string::npos);
  // Waits up to 3000 for the forwarded datagram; on failure the receiver's whole contents are
  // printed.
  EXPECT_NE(forward.WaitFor(text, 3000).find(text), std::string::npos) << forward.Contents();
  auto pages = t::WaitForLines(dir + "/pages.txt", 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(t::DecodeRecord(pages[0])[1].find("System Daemon Critical volume almost full"),
            std::string::npos)
      << t::DecodeRecord(pages[0])[1];
}

}  // namespace
}  // namespace ostrel::service
