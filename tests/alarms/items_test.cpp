/*
 * Runs the alarm work items of each channel against peers on this machine: Python peer processes
 * that write each mail or HTTP request they receive as one record line in a file, scripted TCP
 * servers, and a UDP receiver. Items are either built by the fan-out builders and run through a
 * thread pool, or built directly with MakeRunnable and run on the test thread. Each test then
 * checks the item's Succeeded, StatusText, ResultMessage and ResponseCode, and compares them with
 * what the peer recorded. Two tests take away every descriptor, either from the alarms' share or
 * from the whole process, and give them back before the results are read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "alarms/alarm_builders.h"
#include "alarms/thread_sms.h"
#include "alarms/thread_smtp.h"
#include "alarms/thread_snpp.h"
#include "alarms/thread_syslog.h"
#include "alarms/thread_url.h"
#include "platform/host/descriptor_share.h"
#include "platform/host/open_files.h"
#include "platform/net/socket_errors.h"
#include "tests/alarms/pool_runner.h"
#include "tests/alarms/run_item.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/support/descriptors_taken.h"

namespace ostrel::alarms {
namespace {

using ostrel::testing::PeerProcess;
using ostrel::testing::ScriptedServer;
using testing::MakeRunnable;
namespace t = ostrel::testing;

// The user and password given to the peer match SmtpSettings, so authentication fails only in a
// case that changes the item's password.
std::unique_ptr<PeerProcess> StartSmtp(const std::string& out) {
  return std::make_unique<PeerProcess>(std::vector<std::string>{
      "/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py", "--out", out, "--user",
      "alarm", "--password", "s3cret"});
}

// The peer records each request as a five-field line in `out`, and Requests reads these lines
// back.
std::unique_ptr<PeerProcess> StartHttp(const std::string& out) {
  return std::make_unique<PeerProcess>(std::vector<std::string>{
      "/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py", "--out", out});
}

foundation::Settings SmtpSettings(int port) {
  foundation::Settings s;
  s.SmtpIP = "127.0.0.1";
  s.SmtpPort = port;
  s.SmtpEmailAddress = "ops@x.test, duty@x.test";
  s.SmtpFromAddress = "ostrel@x.test";
  s.SmtpMailAgent = "Ostrel";
  s.SmtpAuthenticationType = 1;
  s.SmtpUsername = "alarm";
  s.SmtpPassword = "s3cret";
  s.SmtpTimeout = 5000;
  s.SmtpReadTimeout = 5000;
  return s;
}

TEST(ThreadSMTPTest, AlarmMailReachesTheServer) {
  std::string dir = t::MakeTempDir();
  auto peer = StartSmtp(dir + "/mail.txt");
  auto built = MakeSmtpAlarm(SmtpSettings(peer->Port()), "10.0.0.9 Kernel Emergency .disk full");
  // The built SMTP client and message are moved into an item built directly, so that Run executes
  // on this thread and its fields can be read as soon as it returns.
  auto item =
      MakeRunnable<ThreadSMTP>(std::move(built->SMTP), std::move(built->Message), "127.0.0.1",
                               peer->Port(), "Ostrel", "alarm", "s3cret", 1, 5000, 5000);
  item->Run();
  EXPECT_TRUE(item->Succeeded) << item->ResultMessage;
  EXPECT_EQ(item->StatusText, "Sent");
  EXPECT_EQ(item->ResultMessage, "[SMTP Alarm Sent Succeed]");
  // A finished run has released its client and its message, so both pointers are null whether or
  // not the mail was sent.
  EXPECT_EQ(item->SMTP, nullptr);
  EXPECT_EQ(item->Message, nullptr);
  auto lines = t::WaitForLines(dir + "/mail.txt", 1);
  ASSERT_EQ(lines.size(), 1u);
  // The record's field 0 is the sender, field 1 the recipient list and field 4 the whole message,
  // with the body after the first blank CRLF line; fields 2 and 3 are not checked here.
  auto r = t::DecodeRecord(lines[0]);
  EXPECT_EQ(r[0], "ostrel@x.test");
  EXPECT_EQ(r[1], "ops@x.test,duty@x.test");
  EXPECT_NE(r[4].find("Subject: Alarming Message\r\n"), std::string::npos);
  EXPECT_NE(r[4].find("Reply-To: ostrel@x.test\r\n"), std::string::npos);
  EXPECT_NE(r[4].find("X-Mailer: Ostrel\r\n"), std::string::npos);
  EXPECT_NE(r[4].find("\r\n\r\n10.0.0.9 Kernel Emergency .disk full\r\n"), std::string::npos);
}

TEST(ThreadSMTPTest, FailuresGiveTheirOwnTexts) {
  std::string dir = t::MakeTempDir();
  auto peer = StartSmtp(dir + "/mail.txt");
  std::string at = "127.0.0.1:" + std::to_string(peer->Port());
  // A free port with no listener refuses the connection, and that case is reported as ERR10003
  // Invalid Host/IP.
  int closed = t::PickFreePort();
  // A listener whose backlog is full never completes the connect, so with the 300 ms connect
  // time-out that case is reported as ERR10004 Invalid Port.
  t::FullBacklog full;
  struct Case {
    int port;
    std::string password;
    int connect_timeout;
    std::string result;
  } cases[] = {
      {peer->Port(), "wrong", 5000,
       "[SMTP Alarm Authentication Error:5.7.8 Authentication credentials invalid]"},
      {closed, "s3cret", 5000,
       "[127.0.0.1:" + std::to_string(closed) +
           " SMTP Alarm Connection Error:ERR10003 Invalid Host/IP]"},
      {full.Port(), "s3cret", 300,
       "[127.0.0.1:" + std::to_string(full.Port()) +
           " SMTP Alarm Connection Error:ERR10004 Invalid Port]"},
  };
  // Each case builds a fresh item from the fan-out, so a failure in one case leaves nothing behind
  // for the next.
  for (const Case& c : cases) {
    foundation::Settings s = SmtpSettings(c.port);
    auto built = MakeSmtpAlarm(s, "text");
    auto item =
        MakeRunnable<ThreadSMTP>(std::move(built->SMTP), std::move(built->Message), "127.0.0.1",
                                 c.port, "", "alarm", c.password, 1, c.connect_timeout, 5000);
    item->Run();
    EXPECT_FALSE(item->Succeeded);
    EXPECT_EQ(item->StatusText, "Error");
    EXPECT_EQ(item->ResultMessage, c.result);
  }
  // With no message and zero time-outs, both time-outs fall back to 5000 ms. The run fails before
  // anything is sent, which the empty mail file confirms.
  auto no_message = MakeRunnable<ThreadSMTP>(std::make_unique<platform::SmtpClient>(), nullptr,
                                             "127.0.0.1", peer->Port(), "", "", "", 0, 0, 0);
  EXPECT_EQ(no_message->ConnectTimeout, 5000);
  EXPECT_EQ(no_message->SMTP->ReadTimeout(), 5000);
  no_message->Run();
  EXPECT_EQ(no_message->ResultMessage, "[ERR01001 : SMTP Message required]");
  EXPECT_TRUE(t::ReadLines(dir + "/mail.txt").empty());
}

// Servers that accept and then never answer: with a read time-out of two
// minutes, only the pool's cancel can end these items. Each network channel
// comes back once, cancelled, with the interruption as its failure and no
// QUIT sent to a server that never answered.
TEST(AlarmCancelTest, CancelEndsTheNetworkWaitsOfRunningItems) {
  // The servers wait out these two minutes, and the items' read time-outs are set to the same
  // value, so neither side gives up before the cancel.
  constexpr int kLongTimeout = 120000;
  auto silent = [](ScriptedServer::Conn& c) { c.DrainUntilClosed(kLongTimeout); };
  ScriptedServer smtp(silent), snpp(silent), http(silent), smsc(silent);
  foundation::Settings s;
  s.SmtpIP = s.SnppIP = "127.0.0.1";
  s.SmtpPort = smtp.Port();
  s.SmtpEmailAddress = "ops@x.test";
  s.SmtpFromAddress = "ostrel@x.test";
  s.SnppPort = snpp.Port();
  s.SnppPagerID = "5550199";
  s.SmtpTimeout = s.SnppTimeout = s.HttpSmsTimeout = 5000;
  s.SmtpReadTimeout = s.SnppReadTimeout = s.HttpSmsReadTimeout = kLongTimeout;
  s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(http.Port()) + "/sms?text=$MESSAGE";
  s.HttpSmsMethod = "Get";

  concurrency::TZoThreadPoolManager pool;
  std::vector<testing::DoneItem> done;
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& w) {
    done.push_back(testing::Capture(w));
  };
  pool.Schedule(MakeSmtpAlarm(s, "text"));
  pool.Schedule(MakeSnppAlarm(s, "text"));
  pool.Schedule(MakeHttpSmsAlarm(s, "text"));
  // The SMS item is built directly with an SMPP relay, and its last argument is the same long
  // time-out.
  pool.Schedule(std::make_unique<ThreadSMS>(std::make_unique<smpp::TtcSMSCRelaySMPP>(), "127.0.0.1",
                                            smsc.Port(), false, "", "", "4470", "447700900123",
                                            "text", 0x34, "", 1, 1, 1, 1, 1, 1, kLongTimeout));
  // Polls up to 4000 times at 5 ms (20 s) until each server has one connection and all four items
  // are executing. This makes the cancel land on items blocked in network waits, not on items
  // still queued.
  for (int i = 0; i < 4000 &&
                  !(smtp.Connections() == 1 && snpp.Connections() == 1 && http.Connections() == 1 &&
                    smsc.Connections() == 1 && pool.ExecutingCount() == 4);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pool.ExecutingCount(), 4);
  pool.CancelAll();
  // A 30 s bound, well under the two-minute read time-out, shows that the cancel ended the waits
  // rather than a time-out.
  ASSERT_TRUE(pool.WaitUntilIdle(30000)) << "a cancelled item kept waiting";
  ASSERT_EQ(done.size(), 4u);
  for (const auto& d : done) {
    EXPECT_EQ(d.status, concurrency::wisCanceled) << d.result;
    EXPECT_FALSE(d.succeeded) << d.result;
  }
  for (const auto& d : done) {
    // The SMPP result is exempt from the interruption check; each other result must contain "10004
    // Interrupted".
    if (d.result.find("SMPP") == std::string::npos) {  // the relay reports a lost connection
      EXPECT_NE(d.result.find("10004 Interrupted"), std::string::npos) << d.result;
    }
  }
  // Only the SMTP and SNPP servers are checked for QUIT; the HTTP and SMPP servers' lines are not
  // examined.
  for (auto* server : {&smtp, &snpp}) {
    for (const auto& line : server->Received()) EXPECT_NE(line, "QUIT");
  }
}

// The template fills $MSISDN and $MESSAGE. The value "+61 400" arrives form-encoded as %2B61+400,
// and the text "h1 Kernel Emergency Hi there!" as h1+Kernel+Emergency+Hi+there%21.
foundation::Settings HttpSettings(int port) {
  foundation::Settings s;
  s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(port) + "/sms?to=$MSISDN&text=$MESSAGE";
  s.HttpSmsPort = 8080;
  s.HttpSmsMethod = "Get";
  s.HttpSmsMSISDNFieldName = "to";
  s.HttpSmsMSISDNFieldValue = "+61 400";
  s.HttpSmsMESSAGEFieldName = "text";
  s.HttpSmsUsername = "gw";
  s.HttpSmsPassword = "pw";
  s.HttpSmsTimeout = 5000;
  s.HttpSmsReadTimeout = 5000;
  return s;
}

// One request as the HTTP peer recorded it; headers are joined with "\n", as the header checks
// below expect.
struct Request {
  std::string method, path, query, headers, body;
};

std::vector<Request> Requests(const std::string& out) {
  std::vector<Request> all;
  for (const std::string& line : t::ReadLines(out)) {
    auto f = t::DecodeRecord(line);
    // Lines that do not decode into exactly five fields are skipped rather than counted as
    // requests.
    if (f.size() == 5) all.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return all;
}

TEST(ThreadURLTest, GetAndPostAsTheFanOutBuildsThem) {
  std::string dir = t::MakeTempDir();
  std::string out = dir + "/req.txt";
  auto peer = StartHttp(out);
  std::string base = "http://127.0.0.1:" + std::to_string(peer->Port());
  struct Case {
    std::string name;
    std::function<void(foundation::Settings&)> change;
    std::string method, path, query, body;
    bool auth;
  } cases[] = {
      {"GET", [](foundation::Settings&) {}, "GET", "/sms",
       "to=%2B61+400&text=h1+Kernel+Emergency+Hi+there%21", "", false},
      {"upper-case GET posts",
       [&](foundation::Settings& s) {
         // Only the mixed-case "Get" sends a GET: the exact text "GET" sends a POST, with the
         // parameters in the body and a trailing "&".
         s.HttpSmsMethod = "GET";
         s.HttpSmsURL = base + "/post";
       },
       "POST", "/post", "", "to=%2B61+400&text=h1+Kernel+Emergency+Hi+there%21&", false},
      {"POST with half an extra field and a full one",
       [&](foundation::Settings& s) {
         s.HttpSmsMethod = "Post";
         s.HttpSmsURL = base + "/post";
         // An extra field with a name and no value is left out. The full field's "a&b" is encoded
         // as a%26b and placed after the standard fields.
         s.HttpSmsExtraField1Name = "only-name";
         s.HttpSmsExtraField2Name = "user";
         s.HttpSmsExtraField2Value = "a&b";
       },
       "POST", "/post", "", "to=%2B61+400&text=h1+Kernel+Emergency+Hi+there%21&user=a%26b&", false},
      {"template without placeholders",
       [&](foundation::Settings& s) { s.HttpSmsURL = base + "/fixed?x=1"; }, "GET", "/fixed", "x=1",
       "", false},
      {"basic authentication when enabled",
       [](foundation::Settings& s) { s.HttpSmsAuthenticationEnable = true; }, "GET", "/sms",
       "to=%2B61+400&text=h1+Kernel+Emergency+Hi+there%21", "", true},
  };
  // Counts the requests expected in the peer's file so far; each case must add exactly one.
  size_t n = 0;
  for (const Case& c : cases) {
    foundation::Settings s = HttpSettings(peer->Port());
    c.change(s);
    // Each case runs through the pool, so the result, status and response code come from the
    // captured DoneItem.
    testing::DoneItem item =
        testing::RunOnPool(MakeHttpSmsAlarm(s, "h1 Kernel Emergency Hi there!"));
    EXPECT_TRUE(item.succeeded) << c.name << ": " << item.result << " status " << item.status << " "
                                << item.status_message;
    EXPECT_EQ(item.response_code, 200) << c.name;
    EXPECT_EQ(item.result, "[HTTP Alarm Sent Succeed]") << c.name;
    auto got = Requests(out);
    ASSERT_EQ(got.size(), ++n) << c.name;
    EXPECT_EQ(got.back().method, c.method) << c.name;
    EXPECT_EQ(got.back().path, c.path) << c.name;
    EXPECT_EQ(got.back().query, c.query) << c.name;
    EXPECT_EQ(got.back().body, c.body) << c.name;
    EXPECT_NE(got.back().headers.find("Accept: text/html, */*\n"), std::string::npos);
    EXPECT_NE(got.back().headers.find("Referer: Mozilla/3.0\n"), std::string::npos);
    // The Authorization header is present only when HttpSmsAuthenticationEnable is set, whatever
    // the username and password.
    bool has_auth = got.back().headers.find("Authorization: Basic") != std::string::npos;
    EXPECT_EQ(has_auth, c.auth) << c.name;
  }
}

TEST(ThreadURLTest, FailuresCarryTheUrlPortAndResponseCode) {
  std::string dir = t::MakeTempDir();
  auto peer = StartHttp(dir + "/req.txt");
  std::string base = "http://127.0.0.1:" + std::to_string(peer->Port());
  // A gateway whose headers never end: a protocol failure, not a bad address.
  ScriptedServer endless_headers([](ScriptedServer::Conn& c) {
    // Reads the request up to its blank line, then sends a status line and pads the headers until
    // Send fails. The client stops and reports "Reply headers too large." with code -1.
    for (auto line = c.ReadLine(); line && !line->empty(); line = c.ReadLine()) {
    }
    c.Send("HTTP/1.1 200 OK\r\n");
    while (c.Send("X-Pad: " + std::string(100, 'a') + "\r\n")) {
    }
  });
  // A code of -1 means no status code was parsed. The drip case does get 200, yet it still fails
  // because the deadline passes before the body ends.
  struct Case {
    std::string url;
    int code;
    std::string detail;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(endless_headers.Port()) + "/sms", -1,
       "Reply headers too large.]"},
      {base + "/status/404", 404, "HTTP/1.1 404 Not Found]"},
      {base + "/status/500", 500, "HTTP/1.1 500 Internal Server Error]"},
      {"https://127.0.0.1:" + std::to_string(peer->Port()) + "/s", -1,
       "Protocol https not supported.]"},
      {base + "/nostatus", -1, "Invalid reply: no status line.]"},
      // A byte every 300 ms never lets the read time-out run out; the deadline
      // (1 s + 2 x 1 s) ends the alarm.
      {base + "/drip/300", 200, "Read timed out.]"},
      {"http://127.0.0.1:" + std::to_string(t::PickFreePort()) + "/", -1,
       "ERR10003 Invalid Host/IP]"},
  };
  for (const Case& c : cases) {
    THttpAlarmRequest r;
    r.Method = "Get";
    r.URL = c.url;
    // The 8080 from r.Port appears after the URL in every failure text, even when the URL names
    // its own port.
    r.Port = 8080;
    r.ConnectTimeout = 1000;
    r.ReadTimeout = 1000;
    auto item = MakeRunnable<ThreadURL>(std::make_unique<platform::HttpClient>(), r);
    const auto start = std::chrono::steady_clock::now();
    item->Run();
    // An 8 s bound on each case shows that no failure waits beyond its time-outs and deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.url;
    EXPECT_FALSE(item->Succeeded) << c.url;
    EXPECT_EQ(item->StatusText, "Error");
    EXPECT_EQ(item->ResponseCode, c.code) << c.url;
    EXPECT_EQ(item->ResultMessage, "[" + c.url + ":8080 HTTP Alarm Connection Error:" + c.detail);
    EXPECT_EQ(item->HTTP, nullptr);
  }
  // A request with only its method set gets the defaults: MethodKind 2 for "Post", 5000 ms for
  // both time-outs, and at most 5 redirects.
  THttpAlarmRequest defaults;
  defaults.Method = "Post";
  auto zero = MakeRunnable<ThreadURL>(std::make_unique<platform::HttpClient>(), defaults);
  EXPECT_EQ(zero->MethodKind, 2);
  EXPECT_EQ(zero->ConnectTimeout, 5000);
  EXPECT_EQ(zero->HTTP->ReadTimeout(), 5000);
  EXPECT_EQ(zero->HTTP->RedirectMax(), 5);
  EXPECT_FALSE(zero->Succeeded);  // not run yet: no success claimed
}

// A gateway whose last answer is a redirect took no message: the alarm fails
// with the 3xx code and its status line, after the limit's requests at most.
TEST(ThreadURLTest, ARedirectThatEndsTheChainIsAFailure) {
  std::string dir = t::MakeTempDir();
  std::string out = dir + "/req.txt";
  auto peer = StartHttp(out);
  std::string base = "http://127.0.0.1:" + std::to_string(peer->Port());
  struct Case {
    std::string method, path;
    int code;
    std::string status;
    size_t requests;
  } cases[] = {
      {"Get", "/redirect/20", 302, "HTTP/1.1 302 Found", 11},   // a new Location each time
      {"Post", "/redirect/20", 302, "HTTP/1.1 302 Found", 11},  // followed as GETs
      {"Get", "/status/302", 302, "HTTP/1.1 302 Found", 1},     // no Location
      {"Post", "/status/301", 301, "HTTP/1.1 301 Moved Permanently", 1},
      {"Get", "/redirect/10", 200, "", 11},  // arrives at the limit
  };
  // Holds the request count after the previous case, so that each case's count is a difference
  // within one shared file.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    THttpAlarmRequest r;
    r.Method = c.method;
    r.URL = base + c.path;
    r.Port = 8080;
    // With a limit of 10, a chain of 20 stops after 11 requests, the first plus 10 follow-ups, and
    // its last answer is still a 302. A chain of 10 reaches the target in those same 11 requests
    // and succeeds with 200.
    r.RedirectMax = 10;
    r.PostParams = {"to=1", "text=t"};
    auto item = MakeRunnable<ThreadURL>(std::make_unique<platform::HttpClient>(), r);
    item->Run();
    EXPECT_EQ(item->ResponseCode, c.code);
    // An empty status marks the case that is expected to succeed.
    if (c.status.empty()) {
      EXPECT_TRUE(item->Succeeded) << item->ResultMessage;
      EXPECT_EQ(item->ResultMessage, "[HTTP Alarm Sent Succeed]");
    } else {
      EXPECT_FALSE(item->Succeeded);
      EXPECT_EQ(item->StatusText, "Error");
      EXPECT_EQ(item->ResultMessage,
                "[" + r.URL + ":8080 HTTP Alarm Connection Error:" + c.status + "]");
    }
    const size_t now = Requests(out).size();
    EXPECT_EQ(now - before, c.requests);
    before = now;
  }
}

TEST(ThreadSysLogTest, ForwardedDatagramAndEmptyText) {
  t::UdpReceiver receiver;
  foundation::Settings s;
  s.SysLogAlarmIP = "127.0.0.1";
  s.SysLogAlarmPort = receiver.Port();
  // A zero time-out becomes a 5000 ms receive time-out, as the next checks show. The builder also
  // prefixes the text with ':'.
  s.SysLogAlarmTimeout = 0;
  auto built = MakeSysLogAlarm(s, "10.0.0.9 Kernel Emergency note: disk full");
  EXPECT_EQ(built->Text, ":10.0.0.9 Kernel Emergency note: disk full");
  EXPECT_EQ(built->SysLog->ReceiveTimeout(), 5000);
  EXPECT_FALSE(built->SysLog->Active());  // opened on the pool thread, not here
  testing::DoneItem item = testing::RunOnPool(std::move(built));
  EXPECT_TRUE(item.succeeded) << item.result;
  EXPECT_EQ(item.result, "[SysLog Alarm Sent Succeed]");
  const std::string tail = " :10.0.0.9 Kernel Emergency note: disk full";
  // Waits until a datagram ending with the tail arrives; the checks below show that the header
  // sits between "<0>" and the tail.
  std::string got = receiver.WaitFor(tail);
  // One datagram: PRI 0, the header, the text.
  EXPECT_EQ(got.rfind("<0>", 0), 0u) << got;
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;

  // An item built directly with empty text fails with ERR01101 and sends nothing, so the receiver
  // still holds only the first datagram.
  auto empty =
      MakeRunnable<ThreadSysLog>(std::make_unique<syslog::TIdSysLog>(), "127.0.0.1",
                                 receiver.Port(), 0, syslog::sfKernel, syslog::slEmergency, "");
  empty->Run();
  EXPECT_FALSE(empty->Succeeded);
  EXPECT_EQ(empty->ResultMessage, "[ERR01101 : SysLog Message required]");
  EXPECT_EQ(receiver.Contents(), got);
}

// The items of every channel as the fan-out builds them, aimed at `port` on
// this computer (the HTTP gateway's URL and the pager's too).
struct ChannelCase {
  const char* channel;
  // Builds a fresh item from the settings on each call. The SNMP builder is given nullptr in place
  // of a text.
  std::function<std::unique_ptr<TAlarmWorkItem>(const foundation::Settings&)> build;
};

// Six channels in a fixed order. Their names are the keys of the expected texts in
// ARunWithoutADescriptorNamesTheOpenFileLimit.
std::vector<ChannelCase> EveryChannel() {
  return {
      {"SMTP", [](const foundation::Settings& s) { return MakeSmtpAlarm(s, "text"); }},
      {"SMS", [](const foundation::Settings& s) { return MakeSmsAlarm(s, "text"); }},
      {"HTTP", [](const foundation::Settings& s) { return MakeHttpSmsAlarm(s, "text"); }},
      {"SysLog", [](const foundation::Settings& s) { return MakeSysLogAlarm(s, "text"); }},
      {"SNMP", [](const foundation::Settings& s) { return MakeSnmpAlarm(s, nullptr); }},
      {"SNPP", [](const foundation::Settings& s) { return MakeSnppAlarm(s, "text"); }},
  };
}

foundation::Settings EveryChannelAt(int port) {
  foundation::Settings s = SmtpSettings(port);
  s.SmsIP = s.SnppIP = s.SysLogAlarmIP = s.SnmpIP = "127.0.0.1";
  s.SmsPort = s.SnppPort = s.SysLogAlarmPort = s.SnmpTrapPort = port;
  s.SmsPhone = "447700900123";
  s.SmsTimeout = 2000;
  s.SnppPagerID = "5550199";
  s.SnppTimeout = s.SnppReadTimeout = 2000;
  s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(port) + "/sms?text=$MESSAGE";
  s.HttpSmsMethod = "Get";
  s.HttpSmsTimeout = s.HttpSmsReadTimeout = 2000;
  return s;
}

// Waiting alarms hold nothing: a descriptor is taken when a run starts.
TEST(AlarmDescriptors, ABuiltItemThatNeverRanHoldsNoDescriptor) {
  constexpr int kItems = 200;
  const foundation::Settings s = EveryChannelAt(t::PickFreePort());
  for (const ChannelCase& c : EveryChannel()) {
    SCOPED_TRACE(c.channel);
    c.build(s);  // whatever the process opens once for the channel's first item
    // Counted after the first build, so the 200 further items must not change the process's
    // open-descriptor count at all.
    const std::size_t before = platform::OpenDescriptorCount();
    std::vector<std::unique_ptr<TAlarmWorkItem>> built;
    // The items are kept alive in `built`, so a descriptor opened by any of them would still be
    // open when the count is taken.
    for (int i = 0; i < kItems; ++i) built.push_back(c.build(s));
    EXPECT_EQ(platform::OpenDescriptorCount(), before);
  }
}

// The alarms' share with no descriptor left for a while; the share's own
// state comes back after.
class ShareUsedUp {
 public:
  // Saves the limit, then lowers it to the number already held, so no descriptor is left in the
  // share. The destructor puts the saved limit back, and copying is deleted so that this happens
  // only once.
  ShareUsedUp() : limit_(platform::AlarmDescriptors().Limit()) {
    platform::AlarmDescriptors().SetLimit(platform::AlarmDescriptors().Held());
  }
  ~ShareUsedUp() { platform::AlarmDescriptors().SetLimit(limit_); }
  ShareUsedUp(const ShareUsedUp&) = delete;
  ShareUsedUp& operator=(const ShareUsedUp&) = delete;

 private:
  std::size_t limit_;
};

// On a thread of its own, as a pool thread that has sent nothing yet: the
// forward channel has no socket kept from an earlier send.
void RunOnNewThread(TAlarmWorkItem& item) {
  // The item is captured by reference; this is sound because join returns only after the run has
  // ended, and only then are the item's results read.
  std::thread([&item] { testing::RunExecute(item); }).join();
}

// An alarm that finds no descriptor, in the alarms' share or in the whole
// process, says so: never a wrong address or port. Nothing reaches the peer.
TEST(AlarmDescriptors, ARunWithoutADescriptorNamesTheOpenFileLimit) {
  // Every peer, except the UDP receiver for syslog, uses this one TCP port; a connection from any
  // run would show in Connections.
  ScriptedServer peer([](ScriptedServer::Conn& c) { c.DrainUntilClosed(2000); });
  t::UdpReceiver datagrams;
  foundation::Settings s = EveryChannelAt(peer.Port());
  s.SysLogAlarmPort = datagrams.Port();
  const std::string at = "127.0.0.1:" + std::to_string(peer.Port());
  const std::string shortage = platform::DescriptorShortageText() + "]";
  const std::map<std::string, std::string> want = {
      {"SMTP", "[" + at + " SMTP Alarm Connection Error:" + shortage},
      {"SMS", "[" + at + " SMPP Alarm Connection Error:" + shortage},
      {"HTTP",
       "[" + MakeHttpSmsAlarm(s, "text")->URL + ":0 HTTP Alarm Connection Error:" + shortage},
      {"SysLog", "[SysLog Alarm Sent Error:" + shortage},
      {"SNMP", "[127.0.0.1:0 SNMP Alarm Sent Error:" + shortage},
      {"SNPP", "[" + at + " SNPP Alarm Connection Error:" + shortage},
  };
  // Each channel runs twice: first refused by the alarms' share, then refused by the process with
  // no descriptor free.
  for (bool whole_process : {false, true}) {
    for (const ChannelCase& c : EveryChannel()) {
      // This program carries no trap engine: only the share can refuse a trap.
      if (whole_process && std::string(c.channel) == "SNMP") continue;
      SCOPED_TRACE(std::string(c.channel) + (whole_process ? ", process" : ", share"));
      std::unique_ptr<TAlarmWorkItem> item = c.build(s);
      {
        // Only one of the two is set in each pass. Both end at the close of the block, which gives
        // the descriptors back before the results are read.
        std::optional<ShareUsedUp> share;
        std::optional<test::DescriptorsTaken> process;
        if (whole_process) {
          process.emplace();
          ASSERT_TRUE(process->ok());
        } else {
          share.emplace();
        }
        RunOnNewThread(*item);
      }
      EXPECT_FALSE(item->Succeeded);
      EXPECT_EQ(item->StatusText, "Error");
      EXPECT_EQ(item->ResultMessage, want.at(c.channel));
      // Each expected text must also be recognised by NamesDescriptorShortage.
      EXPECT_TRUE(NamesDescriptorShortage(item->ResultMessage));
    }
  }
  // After both passes, no TCP connection was made and no datagram arrived.
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_EQ(datagrams.Contents(), "");
}

}  // namespace
}  // namespace ostrel::alarms
