// util-linux logger as a real RFC 3164 client of the UDP server.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/local_host.h"
#include "syslog/udp_server.h"
#include "udp_test_util.h"

// Passed to posix_spawnp so that logger inherits this process's environment.
extern char** environ;

namespace ostrel::syslog {
namespace {

using testing::Collector;
using testing::Received;

// Runs logger with `args` and returns its exit status (-1 when it could not run).
int RunLogger(const std::vector<std::string>& args) {
  // posix_spawnp needs non-const char pointers, so `name` and a copy of `args` supply them. Both
  // must stay alive until the spawn returns.
  std::vector<char*> argv;
  std::string name = "logger";
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks logger up on PATH. A failure to start it is reported as -1, the same as an
  // abnormal end.
  if (posix_spawnp(&pid, "logger", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A logger killed by a signal also gives -1, so the test only passes on exit status 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host field is expected to equal the local host name cut at its first dot.
std::string ShortHostName() {
  const std::string name = platform::LocalHostName();
  return name.substr(0, name.find('.'));
}

// `pri` is facility times 8 plus severity. For example, local3.warning is 19 * 8 + 4 = 156, and
// mail.err is 2 * 8 + 3 = 19.
struct Case {
  std::string priority;  // logger -p
  std::string tag;
  std::string id;  // logger --id, empty: -i (its own PID)
  std::string text;
  int pri;
  TIdSyslogFacility facility;
  TIdSyslogSeverity severity;
};

TEST(LoggerPeer, Rfc3164DatagramsAreParsed) {
  Collector collector;
  TIdSyslogServer server;
  server.SetBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free port. BoundPort is read only after SetActive(true) has
  // bound the socket.
  server.SetDefaultPort(0);
  server.SetOnSyslog(collector.Handler());
  server.SetActive(true);
  const std::string port = std::to_string(server.BoundPort());

  // The cron case checks that "cron" maps to sfClockDaemonOne (code 9). The last case sends UTF-8
  // text and uses -i instead of a fixed id.
  const Case cases[] = {
      {"local3.warning", "myapp", "4242", "hello world", 156, sfLocalUseThree, slWarning},
      {"user.notice", "cron", "7", "job done", 13, sfUserLevel, slNotice},
      {"uucp.info", "uucico", "99", "call complete", 70, sfUUCP, slInformational},
      {"cron.debug", "crond", "1", "tick", 79, sfClockDaemonOne, slDebug},
      {"mail.err", "postfix", "", "caf\xC3\xA9 \xE2\x82\xAC ok", 19, sfMailSystem, slError},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--rfc3164", "-d", "-n",       "127.0.0.1", "-P",
                                     port,        "-p", c.priority, "-t",        c.tag};
    args.push_back(c.id.empty() ? std::string("-i") : "--id=" + c.id);
    args.push_back(c.text);
    // Each logger run ends before the next starts, so the datagrams are sent in table order.
    ASSERT_EQ(RunLogger(args), 0) << "logger (package bsdutils) did not run";
  }

  // got[i] is matched with cases[i], which relies on the collected results keeping the order in
  // which the datagrams were sent.
  const auto got = collector.WaitFor(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  // Taken after every datagram has arrived, so a stamp from logger's clock should not lie after
  // it, and the skew is never negative.
  const LocalDateTime now = LocalNow();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Received& r = got[i];
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(r.pri, c.pri);
    EXPECT_EQ(r.facility, c.facility);
    EXPECT_EQ(r.severity, c.severity);
    EXPECT_EQ(r.host, ShortHostName());
    EXPECT_EQ(r.process, c.tag);
    // With -i, logger sends its own PID, which cannot be known in advance, so only a positive
    // value is required.
    if (c.id.empty()) {
      EXPECT_GT(r.pid, 0);
    } else {
      EXPECT_EQ(r.pid, std::atoi(c.id.c_str()));
    }
    // The content keeps the blank that follows the tag's colon.
    EXPECT_EQ(r.content, " " + c.text);  // bytes pass through unchanged
    EXPECT_EQ(r.peer_ip, "127.0.0.1");
    // The header's time came from logger's clock, not from the fallback.
    EXPECT_EQ(r.stamp.millisecond, 0);
    const auto skew = ToMilliseconds(now) - ToMilliseconds(r.stamp);
    EXPECT_GE(skew, 0);
    EXPECT_LT(skew, 10 * 60 * 1000);
  }
}

}  // namespace
}  // namespace ostrel::syslog
