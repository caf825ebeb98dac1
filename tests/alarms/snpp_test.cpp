/*
 * Tests the SNPP client and the ThreadSNPP alarm item against a Perl SNPP server and against
 * scripted servers. SnppPeer starts the Perl server and reads back the pages it accepted from its
 * output file. Items run on the test's thread through MakeRunnable. Each case checks Succeeded,
 * StatusText and ResultMessage, and, for scripted servers, the exact command lines the server
 * read. Expected results use "%p" for the scripted server's port, which is filled in before
 * comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "alarms/id_snpp.h"
#include "alarms/thread_snpp.h"
#include "tests/alarms/run_item.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"

namespace ostrel::alarms {
namespace {

using ostrel::testing::PeerProcess;
using ostrel::testing::ScriptedServer;
using testing::MakeRunnable;

// Net::SNPP::Server on loopback; pager 999 is refused.
class SnppPeer {
 public:
  // dir_ is declared before out_, so it is already set when out_ is built from it.
  SnppPeer() : dir_(ostrel::testing::MakeTempDir()), out_(dir_ + "/pages.txt") {
    // The server refuses pager ID 999 and records every page it accepts in out_.
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/perl", ostrel::testing::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
        out_, "--refuse-page", "999"});
    port_ = peer_->Port();
  }
  int Port() const { return port_; }
  // (pager, message) of every page the server accepted.
  std::vector<std::pair<std::string, std::string>> Pages() const {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const std::string& line : ostrel::testing::ReadLines(out_)) {
      std::vector<std::string> f = ostrel::testing::DecodeRecord(line);
      // Lines that do not decode to exactly two fields are skipped.
      if (f.size() == 2) pages.emplace_back(f[0], f[1]);
    }
    return pages;
  }

 private:
  std::string dir_, out_;
  std::unique_ptr<PeerProcess> peer_;
  int port_;
};

TEST(TIdSNPPTest, FullDialogueWithARealServer) {
  SnppPeer peer;
  TIdSNPP snpp;
  // 7777 is the client's port before any SetPort.
  EXPECT_EQ(snpp.Port(), 7777);
  snpp.SetHost("127.0.0.1");
  snpp.SetPort(peer.Port());
  snpp.SetReadTimeout(5000);
  snpp.Connect(5000);
  ASSERT_TRUE(snpp.Connected());
  snpp.SendPage("5550100", "10.1.1.1 Kernel Emergency disk full");
  snpp.Disconnect();
  EXPECT_FALSE(snpp.Connected());
  // 221 is the server's answer to the QUIT sent by Disconnect.
  EXPECT_EQ(snpp.LastReply().code, 221);
  auto pages = peer.Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].first, "5550100");
  EXPECT_EQ(pages[0].second, "10.1.1.1 Kernel Emergency disk full");
}

// Both cases share one server; only the accepted page is recorded, so exactly one page is left
// afterwards.
TEST(ThreadSNPPTest, ItemSendsAPageAndRefusedPagerFails) {
  SnppPeer peer;
  struct Case {
    std::string pager;
    bool ok;
    std::string result_prefix;
  } cases[] = {
      {"5550101", true, "[SNPP Alarm Sent Succeed]"},
      {"999", false, "[SNPP Alarm Sent Error:"},
  };
  for (const Case& c : cases) {
    // Arguments: client, host, port, connect time-out, read time-out (ms), pager ID, text.
    auto item = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", peer.Port(),
                                         5000, 5000, c.pager, "host Kernel Emergency text");
    item->Run();
    EXPECT_EQ(item->Succeeded, c.ok) << c.pager;
    EXPECT_EQ(item->StatusText, c.ok ? "Sent" : "Error");
    EXPECT_EQ(item->ResultMessage.rfind(c.result_prefix, 0), 0u) << item->ResultMessage;
    // The item drops its client once Execute ends, whatever the outcome.
    EXPECT_EQ(item->SNPP, nullptr);  // freed at the end of the work
  }
  auto pages = peer.Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].first, "5550101");
}

// Scripted exchanges for what a real server will not do on request.
struct ScriptCase {
  std::string name;
  std::string greeting;
  std::string page_reply;  // empty: no PAGE expected
  std::string mess_reply;  // empty: no MESS expected
  std::string pager;
  std::string text;
  std::string result;  // "%p" stands for the server's port
  std::vector<std::string> received;
};

TEST(ThreadSNPPTest, ScriptedRefusalsAndChecks) {
  // Every case fails. The empty pager, empty text and multi-line text are refused before any PAGE,
  // so QUIT is the only command the server reads.
  std::vector<ScriptCase> cases = {
      {"greeting 421",
       "421 Too busy, try later\r\n",
       "",
       "",
       "5550102",
       "text",
       "[127.0.0.1:%p SNPP Alarm Connection Error:Too busy, try later]",
       {"QUIT"}},
      {"text with a line feed",
       "220 ready\r\n",
       "",
       "",
       "5550102",
       "text\n",
       "[SNPP Alarm Sent Error:TIdSNPP Mess command only supports single line Messages.]",
       {"QUIT"}},
      {"refused PAGE",
       "220 ready\r\n",
       "550 Invalid Pager ID\r\n",
       "",
       "5550102",
       "text",
       "[SNPP Alarm Sent Error:Invalid Pager ID]",
       {"PAGE 5550102", "QUIT"}},
      {"refused MESS",
       "220 ready\r\n",
       "250 Pager ID Accepted\r\n",
       "550 Message too long\r\n",
       "5550102",
       "text",
       "[SNPP Alarm Sent Error:Message too long]",
       {"PAGE 5550102", "MESS text", "QUIT"}},
      {"empty pager ID",
       "220 ready\r\n",
       "",
       "",
       "",
       "text",
       "[ERR00901 : SNPP Pager ID required]",
       {"QUIT"}},
      {"empty text",
       "220 ready\r\n",
       "",
       "",
       "5550102",
       "",
       "[ERR00902 : SNPP Message required]",
       {"QUIT"}},
  };
  for (const ScriptCase& c : cases) {
    // Answers by command: PAGE and MESS match by prefix because they carry arguments, while SEND
    // and QUIT must match the whole line. Other lines get no answer.
    ScriptedServer server([&c](ScriptedServer::Conn& conn) {
      conn.Send(c.greeting);
      for (;;) {
        std::optional<std::string> line = conn.ReadLine();
        if (!line) return;
        if (line->rfind("PAGE", 0) == 0) conn.Send(c.page_reply);
        if (line->rfind("MESS", 0) == 0) conn.Send(c.mess_reply);
        if (*line == "SEND") conn.Send("250 sent\r\n");
        if (*line == "QUIT") {
          conn.Send("221 bye\r\n");
          return;
        }
      }
    });
    // A read time-out far longer than the test: a refusal must not wait for it.
    auto item = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", server.Port(),
                                         5000, 60000, c.pager, c.text);
    item->Run();
    std::string want = c.result;
    size_t at = want.find("%p");
    // Only the first "%p" is replaced; each expected result holds at most one.
    if (at != std::string::npos) want.replace(at, 2, std::to_string(server.Port()));
    EXPECT_FALSE(item->Succeeded) << c.name;
    EXPECT_EQ(item->StatusText, "Error") << c.name;
    EXPECT_EQ(item->ResultMessage, want) << c.name;
    EXPECT_EQ(server.Received(), c.received) << c.name;
  }
}

// Pagers that drip or bloat their replies: the item ends by its exchange's
// deadline (connect time-out plus two read time-outs, 1 + 2 x 3 s here).
TEST(ThreadSNPPTest, HostileServersEndWithinTheDeadline) {
  using Conn = ScriptedServer::Conn;
  // A byte every 250 ms: each reply (2 s) well within the read time-out, the
  // four before QUIT (greeting, PAGE, MESS, SEND: 8 s) not within the deadline.
  auto drip = [](Conn& c, const std::string& reply) {
    // Stops with false once a send fails, so the script ends when the client has hung up.
    for (char byte : reply) {
      if (!c.Send(std::string(1, byte))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
  };
  struct Case {
    const char* name;
    std::function<void(Conn&)> script;
    std::string result;
  } cases[] = {
      {"every reply dripped",
       [&drip](Conn& c) {
         if (!drip(c, "220 hi\r\n")) return;
         // Waits up to 10 s for each command and answers it slowly; ends when no command comes or
         // the client is gone.
         while (c.ReadLine(10000) && drip(c, "250 OK\r\n")) {
         }
       },
       "[SNPP Alarm Sent Error:Read timed out.]"},
      {"endless greeting",
       [](Conn& c) {
         // An unending multi-line greeting of 8,000-byte "220-" continuation lines, until the
         // client disconnects.
         while (c.Send("220-" + std::string(8000, 'x') + "\r\n")) {
         }
       },
       "[127.0.0.1:%p SNPP Alarm Connection Error:Too many reply lines.]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    auto item = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", server.Port(),
                                         1000, 3000, "5550102", "disk full");
    const auto start = std::chrono::steady_clock::now();
    item->Run();
    // The deadline is 7 s (1 + 2 x 3); the extra 4 s is margin for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
    std::string want = c.result;
    size_t at = want.find("%p");
    if (at != std::string::npos) want.replace(at, 2, std::to_string(server.Port()));
    EXPECT_FALSE(item->Succeeded);
    EXPECT_EQ(item->ResultMessage, want);
  }
}

TEST(ThreadSNPPTest, ConnectionFailuresAndDefaults) {
  // A free port that nobody listens on, so the connection is refused.
  int closed = ostrel::testing::PickFreePort();
  // Zero for both time-outs gives the 5000 ms defaults checked below.
  auto refused = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", closed, 0, 0,
                                          "5550103", "text");
  EXPECT_EQ(refused->ConnectTimeout, 5000);
  EXPECT_EQ(refused->SNPP->ReadTimeout(), 5000);
  refused->Run();
  EXPECT_EQ(refused->ResultMessage, "[127.0.0.1:" + std::to_string(closed) +
                                        " SNPP Alarm Connection Error:ERR10003 Invalid Host/IP]");

  // Connecting here is expected to end by the 300 ms connect time-out; that case is reported as
  // ERR10004.
  ostrel::testing::FullBacklog full;
  auto slow = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", full.Port(), 300,
                                       0, "5550103", "text");
  slow->Run();
  EXPECT_EQ(slow->ResultMessage, "[127.0.0.1:" + std::to_string(full.Port()) +
                                     " SNPP Alarm Connection Error:ERR10004 Invalid Port]");

  // An empty host fails with ERR10001 before any connect, and the result shows ":7777".
  auto no_host = MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "", 7777, 300, 0, "1", "t");
  no_host->Run();
  EXPECT_EQ(no_host->ResultMessage,
            "[:7777 SNPP Alarm Connection Error:ERR10001 Host/IP required]");
}

// Succeeded, StatusText and ResultMessage start as a failure with no text, so an item cancelled
// before it runs claims no success.
TEST(ThreadSNPPTest, ItemNeverRunClaimsNoSuccessAndFreesItsClient) {
  auto item =
      MakeRunnable<ThreadSNPP>(std::make_unique<TIdSNPP>(), "127.0.0.1", 7777, 0, 0, "1", "t");
  EXPECT_FALSE(item->Succeeded);
  EXPECT_EQ(item->StatusText, "Error");
  EXPECT_TRUE(item->ResultMessage.empty());
  item.reset();  // the client goes with the item (checked by the leak checker)
}

}  // namespace
}  // namespace ostrel::alarms
