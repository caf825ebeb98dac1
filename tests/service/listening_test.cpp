// OstrelService run in the foreground as systemd runs it: how listening
// starts (whole or not at all, port settings it can never open, port 0),
// what a UDP message part becomes in the backup line and the alarm text,
// and the count of cut datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/inet/support/peer_process.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"

namespace ostrel::service {
namespace {

namespace t = ostrel::testing;
using namespace std::chrono_literals;
using test::BindsOnLoopback;
using test::CollectorFolder;
using test::ServiceProcess;
using test::WriteIni;

// Every unhandled-error line starts with this text; the tests append the specific failure to it to
// get the exact line the service writes.
const std::string kSupport =
    "ERROR : Please send this error message to support@varnek.com for trouble solving. : ";

// Polls pred every 20 ms and returns true as soon as it holds. It returns false only when a check
// fails after the limit has passed, so a pred that is already true never waits.
bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Matches whole lines only, so a longer line that merely starts with `line` does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the program wrote to stdout and stderr.
std::string Output(const CollectorFolder& app) {
  // Reads the whole capture file; if the file cannot be opened, the result is an empty string
  // rather than an error.
  std::ifstream in(app.path() / "service.out", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A listening TCP socket on 127.0.0.1 that another program holds.
class HeldTcpPort {
 public:
  // Binding to loopback with port 0 lets the system pick a free port, which getsockname reads
  // back. If socket, bind, listen or getsockname fails, port_ stays 0, which the test asserts
  // against.
  HeldTcpPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The && chain stops at the first failing call, so port_ is set only when the socket is really
    // listening.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~HeldTcpPort() { Release(); }
  HeldTcpPort(const HeldTcpPort&) = delete;
  HeldTcpPort& operator=(const HeldTcpPort&) = delete;
  int port() const { return port_; }
  // Can be called more than once: fd_ becomes -1, so the destructor does not close the descriptor
  // a second time. Once released, the port is free for the service to bind.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Sends one datagram to a loopback port and checks no result, so whether it was received is judged
// only by what the service logs or stores.
void SendDatagram(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// The TCP port is held before the service starts, so its first start-up try fails. The test checks
// the failure line, that the UDP port is closed again, and that start-up succeeds once the port is
// released.
TEST(OstrelServiceListening, AHeldTcpPortLeavesNothingBoundAndIsNamedUntilItIsFree) {
  CollectorFolder app;
  HeldTcpPort held;
  ASSERT_NE(held.port(), 0);
  const int udp = test::FreePort(SOCK_DGRAM);
  WriteIni(app, {.udp_port = std::to_string(udp), .tcp_port = std::to_string(held.port())});
  ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());

  // The exact failure text, expected both in the system log (after "[ERROR] ") and as a line of
  // the captured output.
  const std::string failure = kSupport + "SysLog TCP Port " + std::to_string(held.port()) +
                              " : Socket Error # 10048 Address already in use.";
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[ERROR] " + failure); }))
      << ::testing::PrintToString(app.SystemLog());
  EXPECT_NE(Output(app).find(failure + "\n"), std::string::npos) << Output(app);
  // The UDP receiver of the failed start is closed again: nothing receives.
  ASSERT_TRUE(Eventually([&] { return BindsOnLoopback(udp, SOCK_DGRAM); }));
  // Sent while no receiver exists. The later wait for exactly two backup lines relies on this
  // datagram never being stored.
  SendDatagram(udp, "<13>Dec 12 12:00:00 host app: lost");
  EXPECT_FALSE(Has(app.SystemLog(), "[INFO] Ostrel starts."));

  // Frees the port; the service's repeated start-up step can now bind both ports.
  held.Release();
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[INFO] Ostrel starts."); }));
  // Accepting as soon as the line is written.
  ASSERT_EQ(test::Logger(true, held.port(), "demo", "over tcp\n"), 0);
  ASSERT_EQ(test::Logger(false, udp, "demo", "over udp\n"), 0);
  // Exactly two lines: one per transport, and none for the datagram sent before listening started.
  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() == 2; }));

  // A SIGTERM ends the service with exit code 0 and must leave both ports bindable again.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
  EXPECT_TRUE(BindsOnLoopback(udp, SOCK_DGRAM));
  EXPECT_TRUE(BindsOnLoopback(held.port(), SOCK_STREAM));
  EXPECT_EQ(app.SystemLog().back(), "[INFO] Application stops.");
}

// No later attempt could open such a port: the unit's restart policy and
// status must see a failure at once, with the key and the value named.
TEST(OstrelServiceListening, APortSettingThatCanNeverBeOpenedEndsWithAFailure) {
  struct Case {
    const char* key;
    const char* value;
    const char* why;
  } cases[] = {{"SysLogPort", "70000", "'70000' is not a port from 0 to 65535"},
               {"SysLogPort", "-1", "'-1' is not a port from 0 to 65535"},
               {"SysLogPort", "abc", "'abc' is not a valid integer value"},
               {"SysLogTCPPort", "70000", "'70000' is not a port from 0 to 65535"},
               {"SysLogTCPPort", "-1", "'-1' is not a port from 0 to 65535"},
               {"SysLogTCPPort", "abc", "'abc' is not a valid integer value"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    CollectorFolder app;
    // Only the key under test gets the bad value; the other key gets a free port, so any failure
    // can come only from the bad setting.
    const bool udp_key = std::string(c.key) == "SysLogPort";
    const int udp = test::FreePort(SOCK_DGRAM), tcp = test::FreePort(SOCK_STREAM);
    WriteIni(app, {.udp_port = udp_key ? c.value : std::to_string(udp),
                   .tcp_port = udp_key ? std::to_string(tcp) : c.value});
    ServiceProcess service(FAST_SERVICE, app.path());
    ASSERT_TRUE(service.Started());
    // The process did start, then ended with code 1.
    EXPECT_EQ(service.WaitExit(30s), 1);
    const std::string line =
        "Configuration error : [System] " + std::string(c.key) + "=" + c.value + " : " + c.why;
    const auto log = app.SystemLog();
    EXPECT_TRUE(Has(log, "[ERROR] " + line)) << ::testing::PrintToString(log);
    EXPECT_FALSE(Has(log, "[INFO] Ostrel starts."));
    EXPECT_NE(Output(app).find(line + "\n"), std::string::npos) << Output(app);
    // The other, valid port was never opened.
    EXPECT_TRUE(BindsOnLoopback(udp, SOCK_DGRAM));
    EXPECT_TRUE(BindsOnLoopback(tcp, SOCK_STREAM));
  }
}

// The port "SysLog <kind> Port 0 : listening on port N." names, or 0.
int ChosenPort(const std::vector<std::string>& log, const std::string& kind) {
  // For the line "[INFO] SysLog UDP Port 0 : listening on port 5140.", the text after the prefix
  // is "5140." and atoi stops at the dot, giving 5140.
  const std::string prefix = "[INFO] SysLog " + kind + " Port 0 : listening on port ";
  for (const auto& l : log) {
    if (l.rfind(prefix, 0) == 0) return std::atoi(l.c_str() + prefix.size());
  }
  return 0;
}

TEST(OstrelServiceListening, PortZeroLogsThePortTheSystemChose) {
  CollectorFolder app;
  // The IniValues defaults already set both ports to "0".
  WriteIni(app, {.ip_type = 0});  // both ports "0"
  ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[INFO] Ostrel starts."); }))
      << ::testing::PrintToString(app.SystemLog());
  const auto log = app.SystemLog();
  const int udp = ChosenPort(log, "UDP"), tcp = ChosenPort(log, "TCP");
  // A result of 0 means no such line was found.
  ASSERT_NE(udp, 0) << ::testing::PrintToString(log);
  ASSERT_NE(tcp, 0) << ::testing::PrintToString(log);
  // The ports named are the ones receiving.
  ASSERT_EQ(test::Logger(false, udp, "demo", "over udp\n"), 0);
  ASSERT_EQ(test::Logger(true, tcp, "demo", "over tcp\n"), 0);
  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() == 2; }));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
}

// SysInit.ini as many Windows editors save it, with a UTF-8 byte-order mark
// before [System]: the configured UDP port is the one that receives.
TEST(OstrelServiceListening, AByteOrderMarkedSysInitIniIsReadAsWithoutTheMark) {
  CollectorFolder app;
  const int udp = test::FreePort(SOCK_DGRAM);
  WriteIni(app, {.tcp = false, .udp_port = std::to_string(udp), .ip_type = 0});
  const auto ini = app.path() / "conf" / "SysInit.ini";
  std::stringstream text;
  text << std::ifstream(ini, std::ios::binary).rdbuf();
  // WriteIni must begin the file with the section header, so the mark ends up directly before
  // "[System]".
  ASSERT_EQ(text.str().rfind("[System]\r\n", 0), 0u);
  // The file is rewritten with the three mark bytes in front of the unchanged text.
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << text.str();
  ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[INFO] Ostrel starts."); }))
      << ::testing::PrintToString(app.SystemLog());
  ASSERT_EQ(test::Logger(false, udp, "demo", "over udp\n"), 0);
  // A stored line proves the UDP port was read correctly despite the leading mark.
  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() == 1; }))
      << ::testing::PrintToString(app.SystemLog());
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
}

// The query value of `name`, percent-decoded ("+" a blank).
std::string QueryValue(const std::string& query, const std::string& name) {
  const std::string key = name + "=";
  // The key matches either at the very start or right after an '&'. This way "text=" does not
  // match inside a longer name such as "xtext=".
  std::string::size_type at = query.rfind(key, 0) == 0 ? 0 : query.find("&" + key);
  if (at == std::string::npos) return {};
  // Skips the '&' so `at` points at the name itself.
  if (at != 0) ++at;
  // With no later '&', find returns npos and the huge length makes substr take the rest. For
  // example, in "to=0400&text=a+b" the key "text=" sits at 8, raw is "a+b", and the result is "a
  // b".
  const std::string raw = query.substr(at + key.size(), query.find('&', at) - at - key.size());
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// What a UDP message part becomes: the tag before the first colon is left
// out of the text, a colon that follows no tag keeps the whole part.
TEST(OstrelServiceListening, UdpTextLosesOnlyATagBeforeTheFirstColon) {
  struct Case {
    // Each part is sent after the same header, so only the tag handling differs between cases.
    std::string part;  // after "<13>Dec 12 12:00:00 host "
    std::string text;  // in the backup line and at the end of the alarm text
  } cases[] = {
      {"sshd: login ok", " login ok"},
      {"sshd[42]: login ok", " login ok"},
      {"postfix/smtpd[12]: connect from x", " connect from x"},
      {"%LINK-3-UPDOWN: Interface up", " Interface up"},
      {"the disk /dev/sda1 is 99% full, action required: replace it",
       "the disk /dev/sda1 is 99% full, action required: replace it"},
      {":colon first", ":colon first"},
      {"2026-12-12T12:00:00.123Z app: stamped", "2026-12-12T12:00:00.123Z app: stamped"},
  };
  CollectorFolder app;
  const std::string dir = t::MakeTempDir();
  // An HTTP peer that records each request it receives, one per line, in requests.txt.
  t::PeerProcess http{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/requests.txt"}};
  const int udp = test::FreePort(SOCK_DGRAM);
  // Turns on the HTTP-SMS alarm with a GET URL. $MESSAGE becomes the text parameter that the test
  // decodes; $MSISDN is filled from the MSISDN field value.
  WriteIni(app, {.tcp = false,
                 .udp_port = std::to_string(udp),
                 .ip_type = 0,
                 .extra = "[HTTP-SMS Alarm]\r\nEnable=1\r\nMethod=Get\r\nURL=http://127.0.0.1:" +
                          std::to_string(http.Port()) +
                          "/send?to=$MSISDN&text=$MESSAGE\r\nMSISDN FieldValue=0400\r\n"});
  ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[INFO] Ostrel starts."); }))
      << ::testing::PrintToString(app.SystemLog());
  // One at a time, so the alarms arrive in the order sent.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    SendDatagram(udp, "<13>Dec 12 12:00:00 host " + c.part);
    ++sent;
    // Waiting for the n-th request before sending the next one keeps backup lines and requests
    // paired by index.
    ASSERT_TRUE(Eventually([&] { return t::ReadLines(dir + "/requests.txt").size() == sent; }));
    const auto bodies = app.BackupBodies();
    ASSERT_EQ(bodies.size(), sent);
    // The backup body names the source address, then the facility and severity of <13> in
    // brackets, then the text.
    EXPECT_EQ(bodies.back(), "[127.0.0.1] [User Level] [Notice] " + c.text);
    // The third field of the last recorded request is read as a query string.
    const auto request = t::DecodeRecord(t::ReadLines(dir + "/requests.txt").back());
    // The alarm text carries the same fields without brackets, separated by single blanks.
    EXPECT_EQ(QueryValue(request[2], "text"), "127.0.0.1 User Level Notice " + c.text);
  }
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
}

TEST(OstrelServiceListening, CutDatagramsAreCountedInOneLine) {
  CollectorFolder app;
  const int udp = test::FreePort(SOCK_DGRAM);
  WriteIni(app, {.tcp = false, .udp_port = std::to_string(udp), .ip_type = 0});
  ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Has(app.SystemLog(), "[INFO] Ostrel starts."); }));
  // The header is 30 bytes, so the datagrams are 65000, 1025, 1024 and 3030 bytes long. Only the
  // 1024-byte one is not cut.
  const std::string head = "<13>Dec 12 12:00:00 host app: ";
  SendDatagram(udp, head + std::string(65000 - head.size(), 'x'));
  SendDatagram(udp, head + std::string(1025 - head.size(), 'y'));
  SendDatagram(udp, head + std::string(1024 - head.size(), 'z'));  // exactly the limit
  SendDatagram(udp, head + std::string(3000, 'w'));
  // Cut datagrams are still stored: four lines, one per datagram.
  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() == 4; }));
  // Each is kept to its first 1024 bytes: the message part after the tag.
  for (const auto& body : app.BackupBodies()) {
    // The double blank is the prefix's separator plus the blank that follows the removed "app:"
    // tag.
    const std::string prefix = "[127.0.0.1] [User Level] [Notice]  ";
    ASSERT_EQ(body.rfind(prefix, 0), 0u) << body.substr(0, 80);
    // 1024 bytes kept, minus the 30-byte header, leaves 994 bytes after the prefix. For example,
    // the 1024-byte datagram yields the same 994 bytes as the 65000-byte one.
    EXPECT_EQ(body.size() - prefix.size(), 1024 - head.size()) << body.substr(0, 80);
  }
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
  const auto log = app.SystemLog();
  // The log is read after the stop; the three cut datagrams must be reported in a single count
  // line, not one line each.
  int lines = 0;
  for (const auto& l : log) {
    if (l.find("longer than 1024 bytes") == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(l.rfind("[WARMING] UDP SysLog: 3 datagrams longer than 1024 bytes cut to their first "
                      "1024 bytes in the last ",
                      0),
              0u)
        << l;
  }
  // Exactly one line: the cuts are counted together, never logged one by one.
  EXPECT_EQ(lines, 1) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace ostrel::service
