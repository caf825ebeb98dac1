// Hostile HTTP peers: whatever they send or drip, an exchange ends by its
// deadline and keeps no more than a small fixed part of the reply.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <typeinfo>

#include "platform/inet/http_client.h"
#include "platform/inet/inet_errors.h"
#include "tests/inet/support/scripted_server.h"

namespace ostrel::platform {
namespace {

using testing::ScriptedServer;
using Conn = ScriptedServer::Conn;
using Clock = std::chrono::steady_clock;

constexpr int kConnectMs = 1000;
constexpr int kReadMs = 2000;  // the exchange's deadline: 1 s + 2 x 2 s

// Reads the request up to its blank line.
void ReadRequest(Conn& c) {
  for (auto line = c.ReadLine(); line && !line->empty(); line = c.ReadLine()) {
  }
}

// Sends `piece` once a second (each one resets a silence time-out) until the
// client has gone.
void Drip(Conn& c, const std::string& piece) {
  while (c.Send(piece) && !c.PeerClosed(1000)) {
  }
}

// Sends `piece` as fast as the client takes it, until the client has gone.
void Flood(Conn& c, const std::string& piece) {
  while (c.Send(piece)) {
  }
}

const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Case {
  const char* name;
  std::function<void(Conn&)> script;
  const std::type_info* raises;  // null: the reply comes back
  const char* message;           // the failure's text, when it matters
};

TEST(HttpDeadlineTest, HostilePeersEndWithinTheDeadlineAndTheCaps) {
  const Case cases[] = {
      {"body dripped a byte a second",
       [](Conn& c) {
         ReadRequest(c);
         c.Send(kChunkedHead);
         Drip(c, "1\r\nx\r\n");
       },
       &typeid(EIdReadTimeout), nullptr},
      {"headers dripped a line a second",
       [](Conn& c) {
         ReadRequest(c);
         c.Send("HTTP/1.1 200 OK\r\n");
         Drip(c, "X-Drip: 1\r\n");
       },
       &typeid(EIdReadTimeout), nullptr},
      {"endless header lines",
       [](Conn& c) {
         ReadRequest(c);
         c.Send("HTTP/1.1 200 OK\r\n");
         Flood(c, "X-Pad: " + std::string(200, 'a') + "\r\n");
       },
       &typeid(EIdHTTPError), "Reply headers too large."},
      {"one endless header line",
       [](Conn& c) {
         ReadRequest(c);
         c.Send("HTTP/1.1 200 OK\r\nX-Pad: ");
         Flood(c, std::string(4096, 'a'));
       },
       &typeid(EIdHTTPError), "Reply headers too large."},
      {"endless body, fast",
       [](Conn& c) {
         ReadRequest(c);
         c.Send(kChunkedHead);
         Flood(c, "1000\r\n" + std::string(4096, 'b') + "\r\n");
       },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    HttpClient client;
    client.SetConnectTimeout(kConnectMs);
    client.SetReadTimeout(kReadMs);
    const Clock::time_point start = Clock::now();
    try {
      const std::string body = client.Get("http://127.0.0.1:" + std::to_string(server.Port()));
      EXPECT_EQ(c.raises, nullptr) << "the reply came back";
      EXPECT_EQ(client.ResponseCode(), 200);
      // Cut at the cap: the rest is never read.
      EXPECT_EQ(body.size(), HttpClient::kDefaultMaxReplyBytes);
      EXPECT_EQ(body.find_first_not_of('b'), std::string::npos);
    } catch (const std::exception& e) {
      ASSERT_NE(c.raises, nullptr) << e.what();
      if (*c.raises == typeid(EIdHTTPError)) {
        EXPECT_EQ(client.ResponseCode(), -1);  // no reply to speak of
      }
      EXPECT_EQ(typeid(e), *c.raises) << e.what();
      if (c.message != nullptr) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    // The deadline is 5 s; a dripping peer would hold the exchange for ever.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
  }
}

}  // namespace
}  // namespace ostrel::platform
