/*
 * Tests TcpLineClient's reply parsing, errors and limits against ScriptedServer scripts on
 * loopback. Each test starts a server whose script sends fixed replies, reading one client line
 * between them so each SendCmd meets its own reply. The test then sets host and port on a fresh
 * client and connects. The checks cover numbered single and multi-line replies, unnumbered text, a
 * refused command and connect failures by exception class. They also cover connect and read
 * time-outs, a peer closing mid-reply, limits on line length and line count, and writing to a
 * closed peer.
 */
#include "platform/inet/tcp_line_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <typeinfo>

#include "platform/inet/inet_errors.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"

namespace ostrel::platform {
namespace {

using testing::ScriptedServer;

// In the help reply the middle line has no code yet stays in lines; the unnumbered reply gets code
// 0 and keeps its text as is.
TEST(TcpLineClientTest, ReadsSingleAndMultiLineReplies) {
  ScriptedServer server([](ScriptedServer::Conn& c) {
    c.Send("220 ready here\r\n");
    c.ReadLine();
    c.Send("250-first\r\n250-second\r\n250 last\r\n");
    c.ReadLine();
    c.Send("not numbered at all\r\n");
    c.ReadLine();
    c.Send("214-help\r\nplain text line\r\n214 end\r\n");
    // Reading until the client closes keeps the connection open, so the client's Close is what
    // ends the script.
    c.DrainUntilClosed();
  });
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.Connect(2000);
  ASSERT_TRUE(client.Connected());
  TcpReply greeting = client.GetReply();
  EXPECT_EQ(greeting.code, 220);
  EXPECT_EQ(greeting.Text(), "ready here");
  TcpReply multi = client.SendCmd("EHLO me");
  EXPECT_EQ(multi.code, 250);
  EXPECT_EQ(multi.lines, (std::vector<std::string>{"first", "second", "last"}));
  EXPECT_EQ(multi.Text(), "first second last");
  TcpReply odd = client.SendCmd("ODD");
  EXPECT_EQ(odd.code, 0);
  EXPECT_EQ(odd.Text(), "not numbered at all");
  TcpReply help = client.SendCmd("HELP");
  EXPECT_EQ(help.code, 214);
  EXPECT_EQ(help.lines, (std::vector<std::string>{"help", "plain text line", "end"}));
  client.Close();
  EXPECT_FALSE(client.Connected());
}

TEST(TcpLineClientTest, RefusedCommandRaisesWithServerText) {
  ScriptedServer server([](ScriptedServer::Conn& c) {
    c.ReadLine();
    c.Send("550 5.1.1 no such user\r\n");
    c.DrainUntilClosed();
  });
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.Connect(2000);
  try {
    // Only 250 and 251 are accepted, so the 550 reply raises an exception carrying the code and
    // the text after it.
    client.SendCmd("RCPT TO:<x@y>", {250, 251});
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_STREQ(e.what(), "5.1.1 no such user");
  }
}

TEST(TcpLineClientTest, ConnectFailuresHaveTheirOwnClasses) {
  // A reserved port that nothing listens on, so connecting to it is refused.
  int closed_port = testing::PickFreePort();
  struct Case {
    std::string host;
    int port;
    const std::type_info& kind;
  } cases[] = {
      {"", 25, typeid(EIdHostRequired)},
      {"127.0.0.1", 0, typeid(EIdPortRequired)},
      {"127.0.0.1", closed_port, typeid(EIdSocketError)},
  };
  for (const Case& c : cases) {
    TcpLineClient client;
    client.SetHost(c.host);
    client.SetPort(c.port);
    try {
      client.Connect(2000);
      ADD_FAILURE() << "connected to " << c.host << ":" << c.port;
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), c.kind) << c.host << ":" << c.port << " gave " << e.what();
    }
    EXPECT_FALSE(client.Connected());
  }
  // The refused case runs again to check the error number carried by EIdSocketError.
  TcpLineClient refused;
  refused.SetHost("127.0.0.1");
  refused.SetPort(closed_port);
  try {
    refused.Connect(2000);
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
}

TEST(TcpLineClientTest, UnansweredConnectTimesOut) {
  // The listener's accept queue is already full, so the connect gets no answer and the 300 ms
  // limit expires.
  testing::FullBacklog full;
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(full.Port());
  try {
    client.Connect(300);
    FAIL() << "connected";
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(EIdConnectTimeout)) << e.what();
  }
  EXPECT_FALSE(client.Connected());
}

TEST(TcpLineClientTest, SilentServerGivesReadTimeout) {
  // The script only reads, so GetReply waits out the 200 ms read time-out, and the connection
  // stays open afterwards.
  ScriptedServer server([](ScriptedServer::Conn& c) { c.DrainUntilClosed(); });
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetReadTimeout(200);
  client.Connect(2000);
  EXPECT_THROW(client.GetReply(), EIdReadTimeout);
  EXPECT_TRUE(client.Connected());
}

TEST(TcpLineClientTest, ClosedPeerEndsTheConnection) {
  // The script returns after one continuation line and Run closes the socket, so the reply ends
  // before its final line.
  ScriptedServer server([](ScriptedServer::Conn& c) { c.Send("220-partial\r\n"); });
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.Connect(2000);
  EXPECT_THROW(client.GetReply(), EIdConnClosedGracefully);
  EXPECT_FALSE(client.Connected());
}

// The cases are a 100-character line over a 50 limit, 5000 bytes with no line end over the same
// limit, and 21 short lines against a 10-line limit. Every failure must also drop the connection.
TEST(TcpLineClientTest, RepliesAreBounded) {
  struct Case {
    std::string reply;
    size_t max_line;
    size_t max_lines;
    bool too_many;
  } cases[] = {
      {std::string(100, 'x') + "\r\n", 50, 10, false},
      {std::string(5000, 'y'), 50, 10, false},  // no line end at all
      {[] {
         std::string many;
         for (int i = 0; i < 20; ++i) many += "250-line\r\n";
         return many + "250 end\r\n";
       }(),
       1000, 10, true},
  };
  for (const Case& c : cases) {
    // The lambda holds c by reference; the server is destroyed at the end of each iteration,
    // before c moves on.
    ScriptedServer server([&c](ScriptedServer::Conn& conn) {
      conn.Send(c.reply);
      conn.DrainUntilClosed();
    });
    TcpLineClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetMaxLineLength(c.max_line);
    client.SetMaxReplyLines(c.max_lines);
    client.Connect(2000);
    if (c.too_many) {
      EXPECT_THROW(client.GetReply(), EIdTooManyReplyLines);
    } else {
      EXPECT_THROW(client.GetReply(), EIdMaxLineLengthExceeded);
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TcpLineClientTest, WritingToAGonePeerRaisesWithoutSigpipe) {
  // The server sends one reply and closes, so later writes go to a peer that is gone.
  ScriptedServer server([](ScriptedServer::Conn& c) { c.Send("220 bye\r\n"); });
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.Connect(2000);
  client.GetReply();
  // The 100 ms pause lets the close reach the client. The first writes may still be buffered
  // locally, and a later one fails once the peer's reset arrives. That failure would raise SIGPIPE
  // and kill the test unless the client suppresses it.
  usleep(100 * 1000);
  bool raised = false;
  for (int i = 0; i < 1000 && !raised; ++i) {
    try {
      client.WriteLine(std::string(1000, 'z'));
    } catch (const EIdSocketError& e) {
      raised = true;
    } catch (const EIdNotConnected&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace ostrel::platform
