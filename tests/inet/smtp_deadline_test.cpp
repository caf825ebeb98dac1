// Hostile SMTP servers: whatever they send or drip, a whole exchange (connect,
// greeting, envelope, data) ends by the deadline fixed when it started, and a
// reply is never kept beyond a small fixed size.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>

#include "platform/inet/inet_errors.h"
#include "platform/inet/smtp_client.h"
#include "tests/inet/support/scripted_server.h"

namespace ostrel::platform {
namespace {

using testing::ScriptedServer;
using Conn = ScriptedServer::Conn;
using Clock = std::chrono::steady_clock;

constexpr int kConnectMs = 1000;
constexpr int kReadMs = 3000;  // the exchange's deadline: 1 s + 2 x 3 s

// Each reply a byte every 250 ms (2 s a reply): every one arrives well within
// the read time-out, but four of them take longer than the whole exchange may.
bool DripReply(Conn& c, const std::string& reply) {
  for (char byte : reply) {
    if (!c.Send(std::string(1, byte))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

void DrippingServer(Conn& c) {
  if (!DripReply(c, "220 hi\r\n")) return;
  while (auto line = c.ReadLine(10000)) {
    if (*line == "DATA") {
      if (!DripReply(c, "354 go\r\n") || !c.ReadUntilDot(10000)) return;
    }
    if (!DripReply(c, "250 ok\r\n")) return;
  }
}

struct Case {
  const char* name;
  std::function<void(Conn&)> script;
  const std::type_info& raises;
};

TEST(SmtpDeadlineTest, HostileServersEndWithinTheDeadline) {
  const Case cases[] = {
      {"silent", [](Conn& c) { c.PeerClosed(30000); }, typeid(EIdReadTimeout)},
      {"every reply dripped", DrippingServer, typeid(EIdReadTimeout)},
      // Each line and the line count are within their bounds, the whole is not.
      {"bloated EHLO reply",
       [](Conn& c) {
         c.Send("220 hi\r\n");
         c.ReadLine();
         for (int i = 0; i < 100; ++i) c.Send("250-" + std::string(8000, 'x') + "\r\n");
         c.Send("250 end\r\n");
         c.PeerClosed(30000);
       },
       typeid(EIdTooManyReplyLines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    SmtpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetReadTimeout(kReadMs);
    MailMessage m;
    m.from = {"", "ostrel@x.test"};
    m.SetRecipients("ops@x.test");
    m.body = {"disk full"};
    const Clock::time_point start = Clock::now();
    try {
      client.Connect(kConnectMs);
      client.Send(m);
      ADD_FAILURE() << "sent";
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), c.raises) << e.what();
    }
    EXPECT_FALSE(client.Connected());
    client.Disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(11));
  }
}

}  // namespace
}  // namespace ostrel::platform
