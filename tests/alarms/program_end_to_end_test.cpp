// The collector program itself, started by hand as a sysadmin would: one
// logger message to OstrelService becomes an alarm on every enabled channel,
// each at its real server; SIGTERM then stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/items/smsc_peer.h"
#include "tests/service/peers.h"
#include "tests/service/service_env.h"
#include "tests/snmp/snmptrapd_peer.h"

// Declared here so the constructor can copy the test's own environment into the child's.
extern char** environ;

namespace ostrel::service {
namespace {

namespace t = ostrel::testing;
using namespace std::chrono_literals;

// Checks pred every 20 ms. It returns false only once a check fails after the limit has passed, so
// a pred that turns true during the last sleep still counts.
bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Compares whole lines, not substrings: "[INFO] Ostrel starts." must be a complete log line.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program in the foreground, with its installation folder from the
// environment; stopped with SIGTERM (and reaped) by the destructor at the latest.
class ServiceProcess {
 public:
  // The three OSTREL settings come first. Inherited OSTREL_APPPATH and OSTREL_SERVICE_* variables
  // are dropped, so the test's own shell cannot override or duplicate them.
  ServiceProcess(const std::string& program, const std::string& app_path,
                 const std::string& registry) {
    std::vector<std::string> env_text = {"OSTREL_APPPATH=" + app_path,
                                         "OSTREL_SERVICE_BACKEND=local",
                                         "OSTREL_SERVICE_REGISTRY=" + registry};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("OSTREL_APPPATH=", 0) != 0 && v.rfind("OSTREL_SERVICE_", 0) != 0)
        env_text.push_back(v);
    }
    // The pointers are taken only after env_text stops growing; a later push_back could move the
    // strings and leave envp dangling.
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Copied because argv needs non-const char*. posix_spawn (not posix_spawnp) needs program to
    // be a path.
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    // On failure pid_ stays -1, so Started() is false and Stop() just returns -1.
    if (::posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~ServiceProcess() { Stop(); }
  bool Started() const { return pid_ > 0; }
  // SIGTERM, then the exit status (-1 when it did not end normally).
  int Stop() {
    // A second call, or a call after a failed spawn, returns the stored status without signalling
    // anyone.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int st = 0;
    // Retried only on EINTR, so a signal to the test does not lose the child's exit status.
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A program killed by SIGTERM, rather than exiting on it, reports -1 here. The test's
    // EXPECT_EQ(…, 0) therefore needs the program to handle SIGTERM itself.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(OstrelServiceAlarms, LoggerMessageGoesOutOnEveryEnabledChannel) {
  test::CollectorFolder app;
  test::TempDir scratch;
  // Registry folder for the local service backend, readable only by its owner.
  std::filesystem::create_directories(scratch.path() / "services");
  std::filesystem::permissions(scratch.path() / "services", std::filesystem::perms::owner_all);
  // The python and perl peers write what they received here, one record per line.
  const std::string dir = t::MakeTempDir();
  t::PeerProcess smtp{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py",
                       "--out", dir + "/mail.txt"}};
  t::PeerProcess http{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/requests.txt"}};
  t::PeerProcess snpp{{"/usr/bin/perl", t::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
                       dir + "/pages.txt"}};
  t::UdpReceiver forward;
  items_test::SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  // Configures the trap receiver to log traps from community "alarmers", the one the SNMP section
  // sends.
  snmp::test::SnmptrapdPeer trapd("authCommunity log alarmers\n");
  const int udp = test::FreePort(SOCK_DGRAM);

  // One CRLF-terminated ini, with every alarm section enabled and each pointed at its peer's port
  // on 127.0.0.1.
  std::ofstream(app.path() / "conf" / "SysInit.ini")
      << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=" << udp
      << "\r\nSysLogTCPEnable=0\r\nSysLogMessageIPType=1\r\n"
      << "[SysLog File Backup]\r\nEnable=1\r\n"
      << "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << smtp.Port()
      << "\r\nEmailAddress=ops@x.test\r\nFromAddress=ostrel@x.test\r\n"
      << "[SMS Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << smsc.port()
      << "\r\nPhone=447700900123\r\nOA=4470\r\nVersion=52\r\n"
      << "[HTTP-SMS Alarm]\r\nEnable=1\r\nMethod=Get\r\nURL=http://127.0.0.1:" << http.Port()
      << "/send?to=$MSISDN&text=$MESSAGE\r\nMSISDN FieldValue=0400\r\n"
      << "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << forward.Port() << "\r\n"
      << "[SNMP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=0\r\nTrapPort=" << trapd.port()
      << "\r\nVersion=2\r\nTrapOID=1.3.6.1.4.1.57207.31\r\nCommunity=alarmers\r\n"
      << "[SNPP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << snpp.Port()
      << "\r\nPagerID=5550100\r\n";

  ServiceProcess service(FAST_SERVICE, app.path().string(), (scratch.path() / "services").string());
  ASSERT_TRUE(service.Started());
  // The message must not be sent before the program has started, or the single datagram could
  // arrive before the syslog port is bound.
  ASSERT_TRUE(Eventually([&] { return Contains(app.SystemLog(), "[INFO] Ostrel starts."); }))
      << ::testing::PrintToString(app.SystemLog());

  // One RFC 3164 datagram over UDP (-d) to the program's syslog port. Priority daemon.crit is what
  // the channels show as "System Daemon Critical".
  ASSERT_EQ(
      test::RunWithInput({"logger", "--rfc3164", "-d", "-n", "127.0.0.1", "-P", std::to_string(udp),
                          "-p", "daemon.crit", "-t", "disk", "volume almost full"}),
      0);

  // The content keeps the blank after the tag's colon, so two blanks follow
  // the severity.
  const std::string tail = "System Daemon Critical  volume almost full";
  auto mail = t::WaitForLines(dir + "/mail.txt", 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(t::DecodeRecord(mail[0])[4].find(tail + "\r\n"), std::string::npos)
      << t::DecodeRecord(mail[0])[4];
  ASSERT_TRUE(smsc.WaitFor("submit_sm"));
  EXPECT_NE(items_test::SmscPeer::Field(smsc.First("submit_sm"), "message").find(tail),
            std::string::npos)
      << smsc.First("submit_sm");
  auto requests = t::WaitForLines(dir + "/requests.txt", 1);
  ASSERT_EQ(requests.size(), 1u);
  // The HTTP-SMS text is form-encoded in the URL, so each blank becomes '+' and the double blank
  // becomes "++".
  EXPECT_NE(t::DecodeRecord(requests[0])[2].find("System+Daemon+Critical++volume+almost+full"),
            std::string::npos)
      << t::DecodeRecord(requests[0])[2];
  EXPECT_NE(forward.WaitFor(tail, 20000).find(tail), std::string::npos) << forward.Contents();
  const auto trap = trapd.WaitForLine([](const std::string& line) {
    return line.find("OID: .1.3.6.1.4.1.57207.31") != std::string::npos;
  });
  ASSERT_TRUE(trap) << "no trap arrived";
  EXPECT_EQ(trap->rfind("TRAP|1|alarmers|", 0), 0u) << *trap;
  auto pages = t::WaitForLines(dir + "/pages.txt", 1);
  ASSERT_EQ(pages.size(), 1u);
  // The page text carries a single blank after the severity, unlike the other channels.
  EXPECT_NE(t::DecodeRecord(pages[0])[1].find("System Daemon Critical volume almost full"),
            std::string::npos)
      << t::DecodeRecord(pages[0])[1];
  // The one message was written to the backup file exactly once.
  EXPECT_EQ(app.BackupLines().size(), 1u);
  // The SMS alarm still unbinds and closes after its submit_sm was seen; a
  // stop before that cancels it, and a cancelled alarm is reported as failed.
  ASSERT_TRUE(smsc.WaitFor("close"));

  // Stopped only after the SMS peer saw its close, so no alarm is cancelled and logged as failed.
  EXPECT_EQ(service.Stop(), 0);
  const auto log = app.SystemLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
  for (const auto& line : log) {  // every alarm was delivered: no failure line
    EXPECT_EQ(line.find("Alarming Message"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace ostrel::service
